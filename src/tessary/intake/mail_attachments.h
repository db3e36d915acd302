#pragma once

#include "tessary/intake/mail_models.h"

#include <QString>

#include <exception>
#include <functional>

// Attachments of a saved mail: safe file names, the checks that keep a name out, and writing
// a part's payload into the result's folder. The MIME walk that finds them is the parser's.

// GMime's own type, declared as GMime declares it, so this header needs no GMime include.
typedef struct _GMimePart GMimePart;

namespace tessary::msg {
struct MsgAttachment;
} // namespace tessary::msg

namespace tessary::detail {

/// A flat file name that is safe on every platform (a data root may be shared with Windows
/// PCs): no path or control characters, no direction marks, no trailing dots or blanks, no
/// device name, at most 255 bytes.
QString sanitize_filename(const QString& name);
/// Stem, suffix and extension within max_bytes of UTF-8: the stem is cut at a whole character,
/// the suffix (a collision number) always kept, and a short extension kept whole.
QString fit_file_name(const QString& stem, const QString& ext, const QString& suffix = {}, int max_bytes = 255);
/// The name without the trailing dots and blanks that Windows ignores.
QString strip_trailing_dots_and_blanks(QString name);

/// The message of a failure as the user reads it: ours carry Japanese text, others their what().
QString error_text(const std::exception& e);
/// Streams the payload of a part with its transfer encoding undone, chunk by chunk, so that a
/// large attachment never sits in memory whole. Returns false when the part carries no payload.
bool stream_payload(GMimePart* part, const std::function<bool(const char*, qsizetype)>& sink);

/// Saves one attachment part of a .eml (rawName as GMime already decoded it), or adds a warning
/// to r telling why not. A failure of the folder is thrown: it ends the whole extraction.
void _save_eml_attachment(MailParseResult& r, GMimePart* part, const QString& contentType,
                          const QString& rawName);
/// Saves one attachment of a .msg (position, from 1, numbers an unnamed one), or adds a warning
/// to r telling why not.
void save_msg_attachment(MailParseResult& r, const msg::MsgAttachment& att, int position);

} // namespace tessary::detail
