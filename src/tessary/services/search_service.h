#pragma once

#include "tessary/core/config.h"
#include "tessary/core/models.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tessary {

/// The indexed fields of an incident, in the index's column order.
enum class SearchField { Number, Title, Requester, Body, Source, Notes, Files, Document };

/// One incident found, with the fields that hold a searched part and a short passage around the
/// first match (line breaks as blanks), as written. Document: the text of a stored file, named
/// by matched_file; looked at only for a part that no other field holds.
struct SearchHit
{
    Incident incident;
    std::vector<SearchField> matched_fields;
    QString matched_file;
    QString excerpt;
};

struct SearchResult
{
    std::vector<SearchHit> hits;
    bool more = false; // further incidents match beyond the limit
};

/// Full-text search over incidents: number, title, requester, body, source mail, notes, file
/// names and the text of stored files, in every status (hidden files included, deleted incidents
/// never). Typed text and stored text are compared in one normal form (text_norm): ＮＤＡ finds
/// NDA, ｹｲﾔｸ finds ケイヤク.
namespace SearchService {
inline constexpr int DEFAULT_LIMIT = 200;
/// Parts beyond this many are ignored: each one adds a condition to the statement.
inline constexpr int MAX_PARTS = 16;

/// Splits the text at blanks (ideographic space included); every part must match. A part of
/// three characters or more is looked up in the index, a shorter one as a substring. Results
/// are last update first, an incident whose number is typed whole first of all. Empty text
/// finds nothing. Throws ValueError for a limit below 1, DatabaseError when the read fails.
SearchResult search_incidents(const InboxConfig& cfg, const QString& text, int limit = DEFAULT_LIMIT);

namespace detail {
/// The distinct parts of the typed text, in their order (case-insensitive duplicates dropped).
QStringList split_parts(const QString& text);
/// The passage of text as written around the first occurrence of needle, both compared in
/// their normal form.
QString excerpt(const QString& text, const QString& needle);
} // namespace detail
} // namespace SearchService

} // namespace tessary
