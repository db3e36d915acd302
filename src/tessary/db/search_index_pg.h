#pragma once

// PostgreSQL only: the searched texts in their normal form (search_text in schema_pg.sql). The
// server has no function for the normal form, so its triggers (a PL/pgSQL function of the
// schema, nothing of the program's) queue the incidents whose texts changed (search_pending)
// and the program writes their rows (db/search_queue.h).

#include "tessary/core/config.h"
#include "tessary/db/search_index_sqlite.h"

#include <QString>

namespace tessary::db {

class Connection;

/// Inside the caller's write transaction: writes the search_text rows of the queued incidents
/// and takes them off the queue; only incident's when given, else the first `limit` entries'
/// incidents in queue order. Returns the incidents written (removed ones included).
qint64 write_queued_search_text_pg(Connection& c, std::optional<qint64> incident, int limit);

/// Whether a search may use the trigram index of search_text: pg_trgm installed, the index
/// there and the database's character type giving Japanese trigrams (show_trgm('契約書') not
/// empty). Asked of the server once per database and program run; when the answer is no, the
/// reason is logged, once, in Japanese.
bool trigram_index_usable(Connection& c, const QString& database);

namespace detail {
/// The searched fields (incident_search_source's columns after id) as search_text holds them.
QString search_content(const QStringList& fields);
/// Forgets the answers of trigram_index_usable (tests that change the server).
void forget_trigram_answers();
} // namespace detail

} // namespace tessary::db
