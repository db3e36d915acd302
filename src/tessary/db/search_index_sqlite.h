#pragma once

// SQLite only: the full-text index over incidents. The objects are declared in the section of
// schema.sql between SEARCH_SECTION_BEGIN and SEARCH_SECTION_END; this file applies that section
// and fills the index. Another engine skips the section and supplies its own search.

#include "tessary/core/config.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessary::db {

class Connection;

inline constexpr QLatin1StringView SEARCH_SECTION_BEGIN{"-- ==== SQLite only: full-text search"};
inline constexpr QLatin1StringView SEARCH_SECTION_END{"-- ==== end of SQLite only"};

/// Progress of an index build: incidents done of total. Called at the start (0 of total), after
/// every batch and at the end; may run more than once per batch when a locked database is retried.
using IndexProgress = std::function<void(qint64 done, qint64 total)>;

/// The schema script cut at the marker lines: the tables part (everything outside the section)
/// and the full-text section. A script without the markers has an empty section.
struct SchemaSections
{
    QString tables;
    QString search;
};
SchemaSections split_schema_sections(const QString& script);

/// Whether every object of the section (statements of split_sql_script) exists.
bool search_index_complete(Connection& c, const QStringList& statements);

/// Makes the index whole: when any object of the section (statements of split_sql_script) is
/// missing, drops what exists of them, creates them all and indexes every incident, in one
/// write transaction; an interrupted build leaves the database as it was and runs again next
/// time. Returns true when it built the index, false when it was already complete.
bool ensure_search_index(const InboxConfig& cfg, const QStringList& statements,
                         const IndexProgress& progress = {});

/// SQL function of the index, on every SQLite connection of the program: tessary_norm(text),
/// the search normal form (text_norm::normal_form). The index's triggers call it, so a write
/// to the searched tables needs it; the sqlite3 shell can read those tables but not change them.
void register_search_functions(QSqlDatabase& db);

namespace detail {
/// The (type, name) of every object that the section's statements create, in their order.
QList<std::pair<QString, QString>> search_objects(const QStringList& statements);
/// Incidents indexed per statement of a build: the unit of progress.
inline constexpr qint64 INDEX_BATCH = 2000;
} // namespace detail

} // namespace tessary::db
