#include "tessary/intake/mail_attachments.h"

#include "tessary/core/strings.h"

#include "tessary/intake/dnd_utils.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/intake/msg_reader.h"
#include "tessary/intake/gobject_ptr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <gmime/gmime.h>

#include <memory>

namespace tessary {

namespace {

// The parser's category: a failed attachment is logged as part of the parse.
Q_LOGGING_CATEGORY(lcMailParser, "tessary.mail_parser")

QString three_digits(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

} // namespace

namespace detail {

QString error_text(const std::exception& e)
{
    if (const auto* err = dynamic_cast<const Error*>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

bool stream_payload(GMimePart* part, const std::function<bool(const char*, qsizetype)>& sink)
{
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return false;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
    if (!stream)
        return false;
    GPtr<GMimeFilter> filter;
    switch (g_mime_data_wrapper_get_encoding(wrapper)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
        filter.reset(g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(wrapper), FALSE));
        break;
    default:
        break;
    }
    // Small enough to stay in the heap and the cache: a megabyte-sized buffer was a fresh
    // mapping per attachment, zeroed and faulted in page by page.
    constexpr size_t CHUNK = 64 * 1024;
    // The sink answers false when it wants no more.
    const auto feed = [&](char* data, size_t n) {
        if (!filter)
            return sink(data, qsizetype(n));
        char* out = nullptr;
        size_t outLen = 0, outPrespace = 0;
        g_mime_filter_filter(filter.get(), data, n, 0, &out, &outLen, &outPrespace);
        return outLen == 0 || sink(out, qsizetype(outLen));
    };
    if (g_mime_stream_reset(stream) == -1)
        throw Error(QStringLiteral("添付データの位置を戻せませんでした"));
    const auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK);
    // A bounded file stream reports reading at its end as an error: ask for the end first.
    while (!g_mime_stream_eos(stream)) {
        const auto n = g_mime_stream_read(stream, buffer.get(), CHUNK);
        if (n < 0)
            throw Error(QStringLiteral("添付データを読み取れませんでした"));
        if (n == 0)
            break;
        if (!feed(buffer.get(), size_t(n)))
            return true;
    }
    if (filter) {
        char* out = nullptr;
        size_t outLen = 0, outPrespace = 0;
        char none = 0;
        g_mime_filter_complete(filter.get(), &none, 0, 0, &out, &outLen, &outPrespace);
        if (outLen)
            sink(out, qsizetype(outLen));
    }
    return true;
}

} // namespace detail

namespace {

/// Writes one attachment into the result's folder under a free name. The folder and the file
/// are made only with the first byte, and a failed write leaves no partial file behind.
class AttachmentWriter
{
public:
    AttachmentWriter(MailParseResult& result, const QString& name) : m_result(result), m_name(name) {}
    ~AttachmentWriter()
    {
        if (m_file.isOpen()) {
            m_file.close();
            m_file.remove();
        }
    }

    void write(const char* data, qsizetype n)
    {
        if (n <= 0)
            return;
        m_size += n;
        if (m_failed)
            return;
        if (!m_file.isOpen())
            open_target();
        if (!m_failed && m_file.write(data, n) != n) {
            m_failed = true;
            m_failure = m_file.errorString();
        }
    }

    /// Closes the file; on a failure removes what was written and returns the failure's text.
    QString finish()
    {
        if (m_file.isOpen() && !m_failed && !m_file.flush()) {
            m_failed = true;
            m_failure = m_file.errorString();
        }
        if (m_file.isOpen())
            m_file.close();
        if (m_failed) {
            m_file.remove();
            return m_failure.isEmpty() ? QStringLiteral("書き込みに失敗しました") : m_failure;
        }
        return {};
    }

    /// Bytes handed in (all of them written unless finish() reports a failure).
    qint64 size() const { return m_size; }
    QString path() const { return m_file.fileName(); }

private:
    void open_target()
    {
        // A folder failure propagates: it ends the whole extraction, not just this attachment.
        const QString folder = m_result.ensure_tmp_dir();
        const QDir dir(folder);
        const QString stem = stem_of(m_name);
        const QString ext = last_extension(m_name);
        QString candidate = m_name;
        if (QFileInfo::exists(dir.filePath(candidate))) {
            // Numbering goes on where the last attachment of this name stopped: thousands of
            // attachments of one name would otherwise probe from "__1" each time.
            int& next = m_result.next_collision_number(m_name);
            int i = std::max(next, 1);
            const auto numbered = [&](int n) {
                return detail::fit_file_name(stem, ext, QStringLiteral("__") + QString::number(n));
            };
            while (QFileInfo::exists(dir.filePath(numbered(i))))
                ++i;
            candidate = numbered(i);
            next = i + 1;
        }
        const QString target = QDir::cleanPath(dir.filePath(candidate));
        // Whatever name the mail carried, the file must land directly in our folder.
        if (candidate.contains(u'/') || candidate.contains(u'\\') || candidate == u"."
            || candidate == u".." || QFileInfo(target).absolutePath() != QFileInfo(folder).absoluteFilePath()) {
            m_failed = true;
            m_failure = QStringLiteral("保存先が一時フォルダの外になります");
            return;
        }
        m_file.setFileName(target);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_failed = true;
            m_failure = m_file.errorString();
        }
    }

    MailParseResult& m_result;
    QString m_name;
    QFile m_file;
    qint64 m_size = 0;
    bool m_failed = false;
    QString m_failure;
};

/// The dangerous and temporary-name checks shared by .eml and .msg; true when the name may be kept.
bool passes_name_checks(MailParseResult& r, const QString& filename)
{
    if (is_dangerous(filename)) {
        r.warnings << QStringLiteral("実行ファイル添付を除外しました：%1").arg(filename);
        return false;
    }
    if (is_office_temp(filename) || is_temp_ext(filename)) {
        r.warnings << QStringLiteral("一時ファイル添付を除外しました：%1").arg(filename);
        return false;
    }
    if (is_risky(filename))
        r.warnings << S::fill(S::MAIL_RISKY_ATTACHMENT, {{"name", filename}});
    return true;
}

QString extension_for_type(const QString& contentType)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(contentType);
    if (type.isValid() && !type.preferredSuffix().isEmpty())
        return QStringLiteral(".") + type.preferredSuffix();
    return QStringLiteral(".bin");
}

} // namespace

namespace detail {

void _save_eml_attachment(MailParseResult& r, GMimePart* part, const QString& contentType,
                          const QString& rawName)
{
    // GMime has already decoded the name: decoding again would turn a name whose text merely
    // looks like an encoded word into another name.
    QString name = rawName.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("attachment_") + three_digits(int(r.attachments.size()) + 1)
               + extension_for_type(contentType);
    const QString filename = detail::sanitize_filename(name);
    if (!passes_name_checks(r, filename))
        return;

    AttachmentWriter writer(r, filename);
    bool hadPayload = false;
    try {
        hadPayload = stream_payload(part, [&](const char* d, qsizetype n) {
            writer.write(d, n);
            return true;
        });
    } catch (const FileSystemError&) {
        throw;
    } catch (const std::exception& e) {
        writer.finish();
        r.warnings << QStringLiteral("添付の保存に失敗しました：%1：%2").arg(filename, error_text(e));
        logging::error(lcMailParser(), QStringLiteral("eml attachment save failed"), e);
        return;
    }
    if (!hadPayload) {
        r.warnings << QStringLiteral("添付の payload を取得できませんでした：%1").arg(filename);
        return;
    }
    if (writer.size() == 0) {
        r.warnings << QStringLiteral("0 バイト添付をスキップしました：%1").arg(filename);
        return;
    }
    const QString failure = writer.finish();
    if (!failure.isEmpty()) {
        r.warnings << QStringLiteral("添付の保存に失敗しました：%1：%2").arg(filename, failure);
        return;
    }
    // An image with a Content-ID is referenced from the HTML body; "inline" says the same.
    GMimeObject* object = GMIME_OBJECT(part);
    const char* disposition = g_mime_object_get_disposition(object);
    const bool inlineImage = contentType.startsWith(u"image/")
                             && (g_mime_object_get_content_id(object)
                                 || (disposition && g_ascii_strcasecmp(disposition, "inline") == 0));
    r.attachments << MailAttachment{filename, writer.path(), writer.size(), contentType, inlineImage};
}

void save_msg_attachment(MailParseResult& r, const msg::MsgAttachment& att, int position)
{
    QString filename;
    if (att.embedded_message) {
        // A forwarded mail inside the mail is kept as a .msg file of its own.
        QString raw = !att.long_filename.isEmpty() ? att.long_filename
                      : !att.display_name.isEmpty() ? att.display_name
                                                    : att.short_filename;
        filename = raw.isEmpty() ? QStringLiteral("attachment_") + three_digits(position) + QStringLiteral(".msg")
                                 : detail::sanitize_filename(raw);
        if (last_extension(filename).toLower() != u".msg")
            filename = detail::sanitize_filename(filename + QStringLiteral(".msg"));
    } else {
        const QString raw = !att.long_filename.isEmpty() ? att.long_filename
                            : !att.short_filename.isEmpty() ? att.short_filename
                                                            : att.display_name;
        filename = raw.isEmpty() ? QStringLiteral("attachment_") + three_digits(position) + QStringLiteral(".bin")
                                 : detail::sanitize_filename(raw);
    }
    if (!passes_name_checks(r, filename))
        return;
    if (!att.data || att.data->isEmpty()) {
        r.warnings << QStringLiteral("0 バイト/空添付をスキップしました：%1").arg(filename);
        return;
    }
    AttachmentWriter writer(r, filename);
    writer.write(att.data->constData(), att.data->size());
    const QString failure = writer.finish();
    if (!failure.isEmpty()) {
        r.warnings << QStringLiteral("添付の保存に失敗しました：%1：%2").arg(filename, failure);
        return;
    }
    QString type = att.mime_type;
    if (type.isEmpty() && att.embedded_message)
        type = QStringLiteral("application/vnd.ms-outlook");
    // Outlook gives a Content-ID to the pictures its HTML body shows; the type may be missing.
    const QString shownType = !type.isEmpty() ? type
                                              : QMimeDatabase().mimeTypeForFile(filename, QMimeDatabase::MatchExtension).name();
    const bool inlineImage = !att.content_id.isEmpty() && shownType.startsWith(u"image/");
    r.attachments << MailAttachment{filename, writer.path(), writer.size(), type, inlineImage};
}

QString fit_file_name(const QString& stem, const QString& ext, const QString& suffix, int max_bytes)
{
    // Most file systems count a name's bytes (255), Windows counts UTF-16 units (255); UTF-8
    // bytes are never fewer than either. A short extension stays whole so the file still opens
    // with its program; a long one is cut from the end like the rest of the name.
    constexpr int SHORT_EXT_BYTES = 32;
    const auto bytes = [](const QString& s) { return qsizetype(s.toUtf8().size()); };
    const qsizetype extBytes = bytes(ext);
    if (bytes(stem) + bytes(suffix) + extBytes <= max_bytes)
        return stem + suffix + ext;
    QString head = stem;
    QString tail = ext;
    if (extBytes > SHORT_EXT_BYTES) {
        head = stem + ext;
        tail.clear();
    }
    const qsizetype budget = max_bytes - bytes(suffix) - bytes(tail);
    // Cut at a whole code point: never half a surrogate pair.
    qsizetype used = 0;
    qsizetype keep = 0;
    while (keep < head.size()) {
        const bool pair = head.at(keep).isHighSurrogate() && keep + 1 < head.size()
                          && head.at(keep + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype n = bytes(head.mid(keep, units));
        if (used + n > budget)
            break;
        used += n;
        keep += units;
    }
    return head.left(keep) + suffix + tail;
}

namespace {

/// Characters a name must not carry: path and shell specials, control characters, and the
/// invisible direction marks that make "txt.exe" read as "exe.txt".
bool is_unsafe_name_char(char32_t c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        return true;
    switch (c) {
    case u'\\': case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
    case 0x061C: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:
    case 0x2066: case 0x2067: case 0x2068: case 0x2069: case 0xFEFF:
        return true;
    default:
        return false;
    }
}

/// Windows opens the device instead of a file for these names, with any extension after them.
bool is_device_name(const QString& name)
{
    QString base = name.section(u'.', 0, 0);
    while (base.endsWith(u' '))
        base.chop(1);
    base = base.toUpper();
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(u"COM") || base.startsWith(u"LPT"))) {
        const QChar d = base.at(3);
        return (d >= u'0' && d <= u'9') || d == QChar(0xB9) || d == QChar(0xB2) || d == QChar(0xB3);
    }
    return false;
}

} // namespace

QString strip_trailing_dots_and_blanks(QString name)
{
    // Windows drops these when it opens a file, so "evil.exe ." is "evil.exe" there.
    while (!name.isEmpty() && (name.endsWith(u'.') || name.back().isSpace()))
        name.chop(1);
    return name;
}

QString sanitize_filename(const QString& name)
{
    QString s;
    s.reserve(name.size());
    bool inRun = false;
    for (const char32_t c : QStringView(name).toUcs4()) {
        if (is_unsafe_name_char(c)) {
            if (!inRun)
                s += u'_';
            inRun = true;
            continue;
        }
        inRun = false;
        s += QString::fromUcs4(&c, 1);
    }
    s = s.trimmed();
    qsizetype dots = 0;
    while (dots < s.size() && s.at(dots) == u'.')
        ++dots;
    s.remove(0, dots);
    s = strip_trailing_dots_and_blanks(s);
    if (s.isEmpty())
        return QStringLiteral("attachment.bin");
    if (is_device_name(s))
        s.prepend(u'_');
    const QList<uint> points = s.toUcs4();
    if (points.size() > 200) {
        const QString ext = last_extension(s);
        const QList<uint> stem = stem_of(s).toUcs4();
        s = QString::fromUcs4(reinterpret_cast<const char32_t*>(stem.constData()), std::min<qsizetype>(stem.size(), 180)) + ext;
    }
    s = fit_file_name(stem_of(s), last_extension(s));
    // A cut can end the name in a dot or blank again.
    s = strip_trailing_dots_and_blanks(s);
    return s.isEmpty() ? QStringLiteral("attachment.bin") : s;
}

} // namespace detail

} // namespace tessary
