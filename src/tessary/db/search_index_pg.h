#pragma once

// PostgreSQL only: the searched texts in their normal form (search_text in schema_pg.sql). The
// server has no function for the normal form, so its triggers queue the incidents whose texts
// changed (search_pending) and the program writes their rows before it searches.

#include "tessary/core/config.h"
#include "tessary/db/search_index_sqlite.h"

#include <QString>

namespace tessary::db {

class Connection;

/// Whether any incident waits for its search_text row. Cheap: one short read.
bool search_text_pending(Connection& c);

/// Writes the rows of every queued incident in batches, each its own write transaction;
/// progress(done, total) after each. Returns the incidents written (removed ones included).
qint64 refresh_search_text(const InboxConfig& cfg, const IndexProgress& progress = {});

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
