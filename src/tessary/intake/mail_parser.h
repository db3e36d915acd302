#pragma once

// The parser's helpers in detail (header decoding, attachment names) come with it.
#include "tessary/intake/mail_attachments.h"
#include "tessary/intake/mail_headers.h"
#include "tessary/intake/mail_models.h"

#include <QString>
#include <QStringList>

// Reads one saved mail file (.eml or .msg) into a MailParseResult. Shows nothing: every
// foreseeable problem ends up in the result's warnings or errors.
namespace tessary {

extern const QStringList EML_EXTS;
extern const QStringList MSG_EXTS;

/// True when the last extension, lower-cased, is ".eml" or ".msg".
bool is_mail_file(const QString& path);

/// Parses by extension; any other extension gives ok false and "対応外の形式です。".
MailParseResult parse_mail(const QString& path);

} // namespace tessary
