#include "tessary/db/search_queue.h"

#include "tessary/core/logging.h"
#include "tessary/db/db.h"
#include "tessary/db/search_index_pg.h"

#include <QElapsedTimer>

#include <algorithm>

namespace tessary::db {

namespace {

Q_LOGGING_CATEGORY(lcSearchQueue, "tessary.db.search_index")

/// Queue entries per write transaction (an incident is queued once per changed row, so a
/// database filled at once queues each several times): progress every few thousand.
constexpr int REFRESH_BATCH = 5000;
/// The same within a budget: a batch of incidents with long documents takes a while.
constexpr int BUDGET_BATCH = 100;
/// PostgreSQL: incidents written in one refresh beyond which search_text's statistics are
/// renewed.
constexpr qint64 ANALYZE_AFTER = 10000;

qint64 write_queued(Connection& c, std::optional<qint64> incident, int limit)
{
    return c.backend() == Backend::PostgreSQL ? write_queued_search_text_pg(c, incident, limit)
                                              : write_queued_search_text_sqlite(c, incident, limit);
}

} // namespace

bool search_text_pending(Connection& c)
{
    return c.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM search_pending)")).toBool();
}

void write_search_text(Connection& c, qint64 incident_id)
{
    write_queued(c, incident_id, 0);
}

qint64 refresh_search_text(const InboxConfig& cfg, const IndexProgress& progress,
                           std::optional<std::chrono::milliseconds> budget)
{
    QElapsedTimer timer;
    timer.start();
    qint64 total = -1;
    qint64 done = 0;
    for (;;) {
        if (budget && timer.elapsed() >= budget->count()) {
            logging::info(lcSearchQueue(), QStringLiteral("検索用の正規化テキストの更新を次回に回します: 残り約 %1 件")
                                               .arg(std::max<qint64>(total - done, 0)));
            break;
        }
        const qint64 written = with_retry(cfg, [&](Connection& c) -> qint64 {
            if (total < 0) {
                total = c.scalar(QStringLiteral("SELECT COUNT(DISTINCT incident_id) FROM search_pending")).toLongLong();
                if (progress && total > 0)
                    progress(0, total);
            }
            return write_queued(c, std::nullopt, budget ? BUDGET_BATCH : REFRESH_BATCH);
        });
        if (written == 0)
            break;
        done += written;
        if (progress)
            progress(std::min(done, total), std::max(done, total));
    }
    // After a fill the planner's picture of the table is stale: without it the trigram index may
    // be passed over. (A login that does not own the table gets a warning, nothing more.)
    if (done >= ANALYZE_AFTER && backend_of(cfg) == Backend::PostgreSQL)
        readonly(cfg, [](Connection& c) { c.exec(QStringLiteral("ANALYZE search_text")); });
    if (done > 0)
        logging::info(lcSearchQueue(), QStringLiteral("検索用の正規化テキストを更新しました: %1 件").arg(done));
    return done;
}

} // namespace tessary::db
