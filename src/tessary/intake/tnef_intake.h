#pragma once

#include "tessary/intake/mail_models.h"

#include <QByteArray>
#include <QString>

// A winmail.dat part of a mail, unpacked: its attachments become the mail's received files and
// its body stands by in case the mail has none of its own. Glue between the TNEF reader and the
// parser; the parser decides where the body goes.
namespace tessary::detail {

/// The body a TNEF stream or a compressed-RTF value gave.
struct PackedBody
{
    QString text;
    QString html;
    bool cut = false; ///< longer than the limit; the rest was left out
};

/// Unpacks one TNEF stream: saves its attachments into r under the usual naming and checks,
/// and gives its body (at most limit characters per kind). Returns false, having added a
/// warning and saved nothing, when the stream cannot be read; the caller then keeps it as an
/// attachment.
bool unpack_tnef(MailParseResult& r, const QByteArray& bytes, qsizetype limit, PackedBody* body);

/// The body held in a compressed-RTF value (PR_RTF_COMPRESSED). A damaged value adds a warning
/// and gives no body.
PackedBody body_from_compressed_rtf(MailParseResult& r, const QByteArray& value, qsizetype limit);

/// The largest TNEF stream read into memory; a larger one stays an attachment with a warning.
inline constexpr qsizetype TNEF_READ_LIMIT = qsizetype(512) * 1024 * 1024;

} // namespace tessary::detail
