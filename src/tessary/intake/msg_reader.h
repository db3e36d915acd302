#pragma once

#include "tessary/core/errors.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>

#include <memory>
#include <optional>

// Our own reader of Outlook .msg files: MAPI properties out of the OLE2 compound file.
// Optional: without the quorin-inbox-msg module (libgsf) the reader reports itself unavailable.
namespace tessary::msg {

/// A .msg file could not be opened or read.
class MsgReaderError : public Error
{
public:
    explicit MsgReaderError(const QString& message) : Error(message, "MsgReaderError") {}
};

/// Whether .msg files can be read in this run (the first call loads the module, from any thread).
bool is_msg_reader_available();
/// Why the reader is unavailable (empty when it is available).
QString msg_reader_unavailable_reason();
/// The version of the library the reader stands on, e.g. "libgsf 1.14.50"; empty when unavailable.
QString msg_reader_version();
/// Tests switch the reader off to drive the path of a build without it.
void set_msg_reader_forced_unavailable(bool off);

/// One attachment as stored in the message.
struct MsgAttachment
{
    int method = 0;               ///< PR_ATTACH_METHOD (1 by value, 5 embedded message, ...)
    QString long_filename;
    QString short_filename;
    QString display_name;
    QString mime_type;            ///< PR_ATTACH_MIME_TAG as stored; empty when absent
    QString content_id;           ///< PR_ATTACH_CONTENT_ID: set for images the HTML body shows inline
    std::optional<QByteArray> data;  ///< absent when the attachment carries no data
    bool embedded_message = false;   ///< data is a standalone .msg built from an embedded message
};

/// One opened .msg file. Values are read when opened; close() releases the file.
class MsgMessage
{
public:
    /// Throws MsgReaderError when the file cannot be opened or is no .msg compound file.
    static std::unique_ptr<MsgMessage> open(const QString& path);
    virtual ~MsgMessage() = default;

    virtual QString subject() const = 0;
    /// "Name <address>", the name alone, or the address alone; empty when unknown.
    virtual QString sender() const = 0;
    /// The sender's SMTP address when the message has one.
    virtual QString sender_address() const = 0;
    /// Recipients of one kind as "Name <address>" joined by "; ".
    virtual QString to() const = 0;
    virtual QString cc() const = 0;
    /// Sending time as local ISO 8601 with offset ("2026-05-03T09:15:02+09:00"), empty when unknown.
    virtual QString date() const = 0;
    virtual QString body() const = 0;
    virtual QString html_body() const = 0;
    /// PR_RTF_COMPRESSED as stored; empty when the message has none.
    virtual QByteArray rtf_compressed() const { return {}; }
    /// Attachments in stored order. Throws MsgReaderError when one cannot be read.
    virtual MsgAttachment attachment(int index) const = 0;
    virtual int attachment_count() const = 0;
    /// Damage found in the file's structure that reading stepped over, for the user.
    virtual QStringList warnings() const { return {}; }
    virtual void close() = 0;
};

} // namespace tessary::msg
