#pragma once

#include "tessary/core/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Our own reader of TNEF streams (winmail.dat, application/ms-tnef): the attachments and the
// body that Outlook packs into one part when it sends "rich text" mail. Every length in the
// stream is checked against what remains; a damaged tail ends the read with a warning and
// keeps what came before it.
namespace tessary::tnef {

/// The stream is no TNEF at all, or nothing could be read from it.
class TnefError : public Error
{
public:
    explicit TnefError(const QString& message) : Error(message, "TnefError") {}
};

struct TnefAttachment
{
    QString long_filename; ///< PR_ATTACH_LONG_FILENAME
    QString title;         ///< attAttachTitle (the short name Outlook shows)
    QString display_name;  ///< PR_DISPLAY_NAME
    QString mime_type;     ///< PR_ATTACH_MIME_TAG
    QByteArray data;       ///< attAttachData, else PR_ATTACH_DATA_BIN / _OBJ
    bool embedded_message = false; ///< data is a message attached to the message (itself TNEF)
};

struct TnefMessage
{
    QString subject;
    QString body_text;         ///< PR_BODY or attBody
    QString body_html;         ///< PR_BODY_HTML / PR_HTML
    QByteArray rtf_compressed; ///< PR_RTF_COMPRESSED as stored
    QList<TnefAttachment> attachments;
    QStringList warnings;      ///< why the read ended early or left something out
    /// The stream read: attachment data refers into it instead of copying it.
    QByteArray source;
};

/// The most attachments read from one stream; the rest are left out with a warning.
inline constexpr int MAX_ATTACHMENTS = 10000;

/// Reads one stream. Throws TnefError when it does not start as TNEF.
TnefMessage read_tnef(const QByteArray& bytes);

/// Whether a part is a TNEF stream by its type or its name.
bool is_tnef_part(const QString& contentType, const QString& filename);

} // namespace tessary::tnef
