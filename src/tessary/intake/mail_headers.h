#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <utility>

// Header fields of a saved mail: the raw top-level block read into fields, and the decoding of
// what they hold (encoded words, charsets, dates, mailboxes).
namespace tessary::detail {

/// Sets GMime up once per process; every GMime call goes after it.
void ensure_gmime();

/// Offset of the first header line: past an mbox "From " separator line and past blanks that
/// some writers put before the first header.
qsizetype header_start(const char* data, qsizetype size);
/// The top-level header fields, read from the raw bytes: first occurrence per lower-cased name,
/// unfolded. Lines without a field name are taken as a broken fold of the field before them
/// (senders that forget the leading blank), and blanks before the colon are allowed.
QHash<QByteArray, QByteArray> read_top_headers(const char* data, qsizetype size);

/// Decodes RFC 2047 encoded words (adjacent words of one charset are joined before decoding)
/// and trims the result.
QString decode_header(const QString& value);
QString decode_header(const QByteArray& value);
/// RFC 5322 date-time as "YYYY-MM-DDTHH:MM:SS" plus "+HH:MM" when the field names a zone;
/// unparsable text comes back trimmed.
QString format_date(const QString& value);
/// One RFC 5322 mailbox split into (display name, address).
std::pair<QString, QString> split_sender(const QString& text);
/// Address-list text with group nesting flattened: a group inside a group (never legitimate)
/// loses its colon, so no parser recurses once per level.
QByteArray flatten_address_groups(const QByteArray& value);
/// Decodes bytes in a charset with U+FFFD for bad bytes; an unknown charset decodes as UTF-8.
QString decode_charset(const QByteArray& bytes, const QString& charset);
/// The charset name for a Windows code page (932 is Windows-31J, not plain Shift_JIS); an
/// unknown code page gives windows-1252, Outlook's own fallback.
QString codepage_charset(int codepage);

} // namespace tessary::detail
