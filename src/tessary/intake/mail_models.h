#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What parsing one saved mail file yields. Knows neither widgets nor the parser.
namespace tessary {

/// One attachment written to a temporary file.
struct MailAttachment
{
    QString filename;      ///< sanitised name as shown; never carries a collision suffix
    QString temp_path;     ///< the written file inside the result's temporary folder
    qint64 size_bytes = 0;
    QString content_type;
    /// An image shown inside the body (a signature logo, a Content-ID picture): kept and stored
    /// like any attachment, but no sign that two mails are the same request.
    bool inline_image = false;

    /// True when temp_path names an existing regular file; false on any failure to ask.
    bool exists() const;
};

/// The outcome of parsing one mail file. Sole owner of the temporary folder that holds the
/// attachment files: move-only, and the folder goes when the result is cleaned up or destroyed.
class MailParseResult
{
public:
    bool ok = false;
    QString source_path;
    QString source_type = QStringLiteral("unknown");
    QString subject;
    QString from_name;
    QString from_email;
    QString to;
    QString cc;
    QString date;
    QString message_id; ///< the Message-ID header as written, blanks removed; empty when absent
    QString body_text;
    QString body_html;
    QList<MailAttachment> attachments;
    QStringList warnings;
    QStringList errors;

    MailParseResult() = default;
    ~MailParseResult();
    MailParseResult(const MailParseResult&) = delete;
    MailParseResult& operator=(const MailParseResult&) = delete;
    MailParseResult(MailParseResult&& other) noexcept;
    MailParseResult& operator=(MailParseResult&& other) noexcept;

    /// The temporary folder, created on the first call (name "tessary_mail_…", owner-only access).
    /// Throws FileSystemError when it cannot be created.
    QString ensure_tmp_dir();
    /// The folder if one was created, else empty text.
    QString tmp_dir() const { return m_tmpDir; }
    /// Removes the folder and everything in it, then forgets it. Never throws; safe to repeat.
    void cleanup() noexcept;

    /// The next collision number to try for an attachment name (keyed by the name as written):
    /// remembered so that many attachments of one name do not probe from "__1" every time.
    int& next_collision_number(const QString& name) { return m_nextNumber[name]; }

    /// The files that tell whether this mail was registered before: the mail file and the
    /// attachments that are not inline images (a logo in every signature of one company would
    /// make each of its mails look like a repeat).
    QStringList duplicate_check_paths() const;

    /// Always the seven keys title, requester_name, requester_email, source_subject,
    /// source_sender, source_received_at and body_text.
    QMap<QString, QString> to_prefill() const;

private:
    QString m_tmpDir;
    QHash<QString, int> m_nextNumber;
};

/// Reduces an HTML mail body to readable plain text (only what mail bodies need).
QString _strip_html(const QString& html);

} // namespace tessary
