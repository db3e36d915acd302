#pragma once

// SQLite only: the full-text index over incidents. The objects are declared in the section of
// schema.sql between SEARCH_SECTION_BEGIN and SEARCH_SECTION_END; this file applies that section
// and fills the index. Another engine skips the section and supplies its own search.

#include "tessary/core/config.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

/// Whether every object of the section (statements of split_sql_script) exists and no trigger
/// of an older program that calls a function of the program is left (detail::legacy_triggers).
bool search_index_complete(Connection& c, const QStringList& statements);

/// Makes the index whole: when any object of the section (statements of split_sql_script) is
/// missing, drops what exists of them, creates them all and indexes every incident, in one
/// write transaction; an interrupted build leaves the database as it was and runs again next
/// time. A database whose index an older program kept with triggers that call tessary_norm
/// (which no other tool has) keeps its index: those triggers give way to the queueing ones, in
/// one transaction, without indexing again. Returns true when it built the index, false when it
/// was already complete or only its triggers were replaced.
bool ensure_search_index(const InboxConfig& cfg, const QStringList& statements,
                         const IndexProgress& progress = {});

/// SQL function of the program's own statements, on every SQLite connection of the program:
/// tessary_norm(text), the search normal form (text_norm::normal_form). No trigger, view or
/// other stored object may call it: other tools that write the database do not have it.
void register_search_functions(QSqlDatabase& db);

/// Inside the caller's write transaction: writes the normal forms of the queued incidents
/// (search_pending) and takes them off the queue; only incident's when given, else the first
/// `limit` incidents in queue order. Returns the incidents written (removed ones included).
qint64 write_queued_search_text_sqlite(Connection& c, std::optional<qint64> incident, int limit);

namespace detail {
/// The (type, name) of every object that the section's statements create, in their order.
QList<std::pair<QString, QString>> search_objects(const QStringList& statements);
/// Incidents indexed per statement of a build: the unit of progress.
inline constexpr qint64 INDEX_BATCH = 2000;
/// Triggers whose text calls tessary_norm: an older program's, which break every other tool's
/// write to the searched tables ("no such function").
QStringList legacy_triggers(Connection& c);
} // namespace detail

} // namespace tessary::db
