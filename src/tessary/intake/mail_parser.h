#pragma once

#include "tessary/intake/mail_models.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

// Reads one saved mail file (.eml or .msg) into a MailParseResult. Shows nothing: every
// foreseeable problem ends up in the result's warnings or errors.
namespace tessary {

extern const QStringList EML_EXTS;
extern const QStringList MSG_EXTS;

/// True when the last extension, lower-cased, is ".eml" or ".msg".
bool is_mail_file(const QString& path);

/// Parses by extension; any other extension gives ok false and "対応外の形式です。".
MailParseResult parse_mail(const QString& path);

namespace detail {

/// Decodes RFC 2047 encoded words (adjacent words of one charset are joined before decoding)
/// and trims the result.
QString decode_header(const QString& value);
QString decode_header(const QByteArray& value);
/// RFC 5322 date-time as "YYYY-MM-DDTHH:MM:SS" plus "+HH:MM" when the field names a zone;
/// unparsable text comes back trimmed.
QString format_date(const QString& value);
/// One RFC 5322 mailbox split into (display name, address).
std::pair<QString, QString> split_sender(const QString& text);
/// A flat file name that is safe on every platform (a data root may be shared with Windows
/// PCs): no path or control characters, no direction marks, no trailing dots or blanks, no
/// device name, at most 255 bytes.
QString sanitize_filename(const QString& name);
/// Stem, suffix and extension within max_bytes of UTF-8: the stem is cut at a whole character,
/// the suffix (a collision number) always kept, and a short extension kept whole.
QString fit_file_name(const QString& stem, const QString& ext, const QString& suffix = {}, int max_bytes = 255);
/// The name without the trailing dots and blanks that Windows ignores.
QString strip_trailing_dots_and_blanks(QString name);
/// Address-list text with group nesting flattened: a group inside a group (never legitimate)
/// loses its colon, so no parser recurses once per level.
QByteArray flatten_address_groups(const QByteArray& value);
/// Decodes bytes in a charset with U+FFFD for bad bytes; an unknown charset decodes as UTF-8.
QString decode_charset(const QByteArray& bytes, const QString& charset);

} // namespace detail

} // namespace tessary
