#pragma once

// The parser's helpers in detail (header decoding, attachment names) come with it.
#include "tessary/intake/mail_attachments.h"
#include "tessary/intake/mail_headers.h"
#include "tessary/intake/mail_models.h"
#include "tessary/core/config.h"

#include <QString>
#include <QStringList>

// Reads one saved mail file (.eml or .msg) into a MailParseResult. Shows nothing: every
// foreseeable problem ends up in the result's warnings or errors.
namespace tessary {

extern const QStringList EML_EXTS;
extern const QStringList MSG_EXTS;

/// True when the last extension, lower-cased, is ".eml" or ".msg".
bool is_mail_file(const QString& path);

/// Parses by extension; any other extension gives ok false and "対応外の形式です。". A mail
/// larger than max_file_size_mb is refused unread: ok false and the size limit's error.
MailParseResult parse_mail(const QString& path, int max_file_size_mb = InboxConfig().max_file_size_mb);

/// The text with noncharacters (U+FFFE, U+FFFF, U+FDD0..U+FDEF, ...) and lone surrogates
/// replaced by U+FFFD.
QString replace_noncharacters(QString text);

/// The stack of the thread parse_mail_on_worker runs on; the parsers' own bounds keep their
/// recursion far below it.
inline constexpr qsizetype MAIL_PARSE_STACK_BYTES = 8 * 1024 * 1024;

/// parse_mail on a thread of its own with a stack of the given size, so that no input can
/// overflow the caller's stack (1 MB for the main thread on Windows). Returns when it is done;
/// meanwhile an application's event loop keeps painting but takes no user input. An unforeseen
/// failure comes back as a result with ok false and an error.
MailParseResult parse_mail_on_worker(const QString& path, int max_file_size_mb = InboxConfig().max_file_size_mb,
                                     qsizetype stack_bytes = MAIL_PARSE_STACK_BYTES);

} // namespace tessary
