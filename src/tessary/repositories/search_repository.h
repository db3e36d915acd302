#pragma once

#include "tessary/core/config.h"
#include "tessary/core/models.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <utility>
#include <vector>

namespace tessary {

/// The indexed texts of one incident, in the order of SearchRepo::FIELD_COLUMNS.
inline constexpr int SEARCH_FIELD_COUNT = 7;
using SearchFieldTexts = std::array<QString, SEARCH_FIELD_COUNT>;

/// One incident that a search found, with the texts it was matched against.
struct SearchRow
{
    Incident incident;
    SearchFieldTexts fields;
};

/// A search as the repository runs it; every part must match (AND).
struct SearchQuery
{
    QStringList indexed_parts;   // three characters or more: looked up in the full-text index
    QStringList substring_parts; // one or two characters: substrings of the indexed texts
    QStringList numbers;         // an incident whose number is one of these comes first
    int limit = 200;
};

/// Reads of the searched texts: SQLite's full-text index (incident_search), on PostgreSQL the
/// trigram index of search_text where the server allows it, else a scan of search_text.
/// Stateless; each call opens its own connection.
namespace SearchRepo {
/// incident_no, title, requester, body, source, notes, files.
extern const std::array<QLatin1StringView, SEARCH_FIELD_COUNT> FIELD_COLUMNS;

/// Live incidents matching every part, last update first, at most limit rows; an incident whose
/// number is in query.numbers and matches comes first. Deleted incidents are never returned;
/// every status is. Changes queued by other tools are written first (as write_pending does).
std::vector<SearchRow> search(const InboxConfig& cfg, const SearchQuery& query);

/// Writes the search normal forms of the incidents that other tools changed (db/search_queue.h),
/// when any, for about a second at most (db::REFRESH_BUDGET; the rest at the next refresh or
/// start): before a list is shown. A failure is logged, not thrown: the list does not need
/// them, and search answers from the forms written before.
void write_pending(const InboxConfig& cfg);

/// The statement behind search() on SQLite without the number lookup, for the speed comparison.
std::pair<QString, QVariantList> search_sql(const SearchQuery& query);

namespace detail {
/// The full-text query for the parts: each one a quoted phrase (inner quotes doubled), so that
/// operators, prefixes and column filters typed by a user are matched as plain text.
QString fts_query(const QStringList& parts);
/// A LIKE pattern that finds text as a substring, its wildcards escaped with a backslash.
QString like_substring(const QString& text);
} // namespace detail
} // namespace SearchRepo

} // namespace tessary
