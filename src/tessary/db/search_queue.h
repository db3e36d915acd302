#pragma once

// The queue of incidents whose search normal forms are out of date, on either engine. The
// triggers on the searched tables only queue (search_pending), so any tool may write the
// database; the program writes the normal forms of what is queued: in the transaction of its
// own writes (write_search_text), at start and before it lists or searches
// (refresh_search_text).

#include "tessary/core/config.h"
#include "tessary/db/search_index_sqlite.h"

#include <chrono>
#include <optional>

namespace tessary::db {

class Connection;

/// Whether any incident waits for its normal forms. Cheap: one short read.
bool search_text_pending(Connection& c);

/// Inside the caller's write transaction, after its writes: the normal forms of the incident's
/// queued changes (the caller's own, and any another tool queued for it).
void write_search_text(Connection& c, qint64 incident_id);

/// Writes the normal forms of every queued incident in batches, each its own write transaction;
/// progress(done, total) after each batch. With a budget (a refresh on the window's thread),
/// batches are small and none starts once it is spent: what is left waits for the next refresh
/// or start, rather than a bulk change made with another tool freezing the window. Returns the
/// incidents written (removed ones included). Callers check search_text_pending first: this
/// takes the write lock.
qint64 refresh_search_text(const InboxConfig& cfg, const IndexProgress& progress = {},
                           std::optional<std::chrono::milliseconds> budget = std::nullopt);

/// The budget of a refresh before a list or a search.
inline constexpr std::chrono::milliseconds REFRESH_BUDGET{1000};

} // namespace tessary::db
