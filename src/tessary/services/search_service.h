#pragma once

#include "tessary/core/config.h"
#include "tessary/core/models.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tessary {

/// The indexed fields of an incident, in the index's column order.
enum class SearchField { Number, Title, Requester, Body, Source, Notes, Files };

/// One incident found, with the fields that hold a searched part and a short passage around the
/// first match (line breaks as blanks).
struct SearchHit
{
    Incident incident;
    std::vector<SearchField> matched_fields;
    QString excerpt;
};

struct SearchResult
{
    std::vector<SearchHit> hits;
    bool more = false; // further incidents match beyond the limit
};

/// Full-text search over incidents: number, title, requester, body, source mail, notes and file
/// names, in every status (hidden files included, deleted incidents never).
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
/// The passage of text around its first occurrence of needle (case-insensitive).
QString excerpt(const QString& text, const QString& needle);
} // namespace detail
} // namespace SearchService

} // namespace tessary
