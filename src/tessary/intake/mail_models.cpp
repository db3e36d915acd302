/*
 * Implements the attachment file check, the single ownership of a parse result's temporary folder,
 * the prefill map and the reduction of HTML to text. ensure_tmp_dir creates the folder on first
 * use, and cleanup removes it. The destructor and move assignment both call cleanup. Moves hand
 * the folder path and the collision counters to the target and leave the source empty, so the
 * source's later destructor finds nothing to delete. to_prefill falls back to _strip_html when the
 * mail has no plain body.
 */
#include "tessary/intake/mail_models.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <utility>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcMailModels, "tessary.mail_models")

} // namespace

bool MailAttachment::exists() const
{
    // An empty path means no file was written, so the answer is false without touching the file
    // system.
    if (temp_path.isEmpty())
        return false;
    try {
        const QFileInfo info(temp_path);
        return info.exists() && info.isFile();
    } catch (...) {
        return false;
    }
}

MailParseResult::~MailParseResult()
{
    cleanup();
}

// std::exchange leaves other.m_tmpDir empty, so when other is destroyed its cleanup finds no
// folder and the files live on under this object.
MailParseResult::MailParseResult(MailParseResult&& other) noexcept
    : ok(other.ok),
      source_path(std::move(other.source_path)),
      source_type(std::move(other.source_type)),
      subject(std::move(other.subject)),
      from_name(std::move(other.from_name)),
      from_email(std::move(other.from_email)),
      to(std::move(other.to)),
      cc(std::move(other.cc)),
      date(std::move(other.date)),
      message_id(std::move(other.message_id)),
      body_text(std::move(other.body_text)),
      body_html(std::move(other.body_html)),
      attachments(std::move(other.attachments)),
      warnings(std::move(other.warnings)),
      errors(std::move(other.errors)),
      m_tmpDir(std::exchange(other.m_tmpDir, QString())),
      m_nextNumber(std::exchange(other.m_nextNumber, {}))
{
}

MailParseResult& MailParseResult::operator=(MailParseResult&& other) noexcept
{
    if (this != &other) {
        // This object's own folder is removed first; otherwise it would be orphaned once m_tmpDir
        // is overwritten below.
        cleanup();
        ok = other.ok;
        source_path = std::move(other.source_path);
        source_type = std::move(other.source_type);
        subject = std::move(other.subject);
        from_name = std::move(other.from_name);
        from_email = std::move(other.from_email);
        to = std::move(other.to);
        cc = std::move(other.cc);
        date = std::move(other.date);
        message_id = std::move(other.message_id);
        body_text = std::move(other.body_text);
        body_html = std::move(other.body_html);
        attachments = std::move(other.attachments);
        warnings = std::move(other.warnings);
        errors = std::move(other.errors);
        m_tmpDir = std::exchange(other.m_tmpDir, QString());
        m_nextNumber = std::exchange(other.m_nextNumber, {});
    }
    return *this;
}

QString MailParseResult::ensure_tmp_dir()
{
    if (!m_tmpDir.isEmpty())
        return m_tmpDir;
    // QTemporaryDir creates the folder atomically with owner-only access (0700 on POSIX; the
    // per-user temporary directory on Windows).
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("tessary_mail_XXXXXX")));
    if (!dir.isValid()) {
        throw FileSystemError(QStringLiteral("一時フォルダを作成できませんでした: %1")
                                  .arg(dir.errorString()));
    }
    // The QTemporaryDir is local and would delete the folder when it goes out of scope on return;
    // from here on, removal belongs to cleanup alone.
    dir.setAutoRemove(false);
    m_tmpDir = QDir::cleanPath(dir.path());
    return m_tmpDir;
}

void MailParseResult::cleanup() noexcept
{
    // The folder is forgotten before removal is tried, so a repeated call or a failure midway
    // never retries the same path. The collision counters are reset because the files they counted
    // go with the folder.
    const QString folder = std::exchange(m_tmpDir, QString());
    m_nextNumber.clear();
    if (folder.isEmpty())
        return;
    try {
        // removeRecursively goes on past files it cannot delete; only a folder that is still
        // there afterwards counts as a failure.
        QDir dir(folder);
        if (!dir.removeRecursively() && QFileInfo::exists(folder)) {
            throw FileSystemError(QStringLiteral("フォルダを削除できませんでした"));
        }
    } catch (const std::exception& e) {
        try {
            logging::error(lcMailModels(), QStringLiteral("mail tmp cleanup failed: %1").arg(folder), e);
        } catch (...) {
        }
    } catch (...) {
    }
}

QStringList MailParseResult::duplicate_check_paths() const
{
    QStringList paths;
    if (!source_path.isEmpty())
        paths << source_path;
    for (const MailAttachment& a : attachments)
        if (!a.inline_image)
            paths << a.temp_path;
    return paths;
}

QMap<QString, QString> MailParseResult::to_prefill() const
{
    return {
        {QStringLiteral("title"), subject},
        {QStringLiteral("requester_name"), from_name},
        {QStringLiteral("requester_email"), from_email},
        {QStringLiteral("source_subject"), subject},
        {QStringLiteral("source_sender"), from_email.isEmpty() ? from_name : from_email},
        {QStringLiteral("source_received_at"), date},
        {QStringLiteral("body_text"), body_text.isEmpty() ? _strip_html(body_html) : body_text},
    };
}

QString _strip_html(const QString& html)
{
    if (html.isEmpty())
        return {};
    using RE = QRegularExpression;
    // The lazy .*? stops at the first closing tag, so two scripts are removed one by one and the
    // text between them stays. The patterns are static, so each is compiled only once.
    static const RE script(QStringLiteral("<script.*?</script>"),
                           RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    static const RE style(QStringLiteral("<style.*?</style>"),
                          RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    static const RE br(QStringLiteral("<\\s*br\\s*/?>"), RE::CaseInsensitiveOption);
    static const RE blockEnd(QStringLiteral("</\\s*(?:p|div|li|tr|h[1-6])\\s*>"), RE::CaseInsensitiveOption);
    static const RE tag(QStringLiteral("<[^>]+>"));
    static const RE blanksAfterLf(QStringLiteral("\\n[ \\t]+"));
    static const RE manyLf(QStringLiteral("\\n{3,}"));

    QString s = html;
    s.replace(script, QString());
    s.replace(style, QString());
    // Breaks and block ends become newlines before the catch-all tag pattern runs; once that
    // pattern has removed them, the line structure could not be recovered.
    s.replace(br, QStringLiteral("\n"));
    s.replace(blockEnd, QStringLiteral("\n"));
    s.replace(tag, QString());
    // Only these six entities are decoded; any other entity stays as written.
    s.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // For example, "a\n  \n\n\n\nb" becomes "a\n\n\n\n\nb" after blanks are dropped, then "a\n\nb"
    // once runs of three or more newlines are folded.
    s.replace(blanksAfterLf, QStringLiteral("\n"));
    s.replace(manyLf, QStringLiteral("\n\n"));
    return s.trimmed();
}

} // namespace tessary
