/*
 * Decides from the configuration which engine holds the data, and supplies the SQL pieces that
 * differ between SQLite and PostgreSQL. For an SQLite file, it picks the journal mode once per
 * resolved path and process. That choice is cached in one process-wide state guarded by a mutex.
 * The network-share probe is the platform's, unless a test replaces it; replacing it also empties
 * the cache.
 */
#include "tessary/db/dialect.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/platform/platform.h"

#include <QHash>
#include <QMutex>

namespace tessary::db {

namespace {

Q_LOGGING_CATEGORY(lcDialect, "tessary.db")

// The advisory lock every write transaction of the program takes on PostgreSQL: one lock for
// the whole database, as SQLite's write lock is. A department's writes are few and short.
constexpr const char* PG_WRITE_LOCK_KEY = "74657373617279"; // "tessary" in hex digits

} // namespace

Backend backend_of(const InboxConfig& cfg)
{
    // A db_url made only of whitespace counts as empty, so it still selects SQLite.
    return cfg.db_url.trimmed().isEmpty() ? Backend::SQLite : Backend::PostgreSQL;
}

QString describe_target(const InboxConfig& cfg)
{
    if (backend_of(cfg) == Backend::SQLite)
        return cfg.resolved_db_path();
    // A malformed db_url must not stop a log line or message from being built, so a parse Error
    // becomes a fixed text that leaves the URL out.
    try {
        return QStringLiteral("PostgreSQL %1").arg(parse_db_url(cfg.db_url).display());
    } catch (const Error&) {
        return QStringLiteral("PostgreSQL (db_url 不正)");
    }
}

namespace dialect {

QString schema_file(Backend b)
{
    return b == Backend::PostgreSQL ? QStringLiteral("schema_pg.sql") : QStringLiteral("schema.sql");
}

QStringList begin_write(Backend b)
{
    // pg_advisory_xact_lock waits until the lock is free and releases it at commit or rollback, so
    // the program's writers run one transaction at a time.
    if (b == Backend::PostgreSQL)
        return {QStringLiteral("BEGIN"),
                QStringLiteral("SELECT pg_advisory_xact_lock(x'%1'::bigint)").arg(QLatin1String(PG_WRITE_LOCK_KEY))};
    return {QStringLiteral("BEGIN IMMEDIATE")};
}

QString like_ascii_ci(Backend b)
{
    // The columns use the "C" collation on PostgreSQL, under which ILIKE folds ASCII letters only.
    return b == Backend::PostgreSQL ? QStringLiteral("ILIKE") : QStringLiteral("LIKE");
}

QString returning_id(Backend b)
{
    // Empty on SQLite, so the INSERT gets no suffix and the new id comes from the driver instead.
    return b == Backend::PostgreSQL ? QStringLiteral(" RETURNING id") : QString();
}

bool retries_busy(Backend b)
{
    return b == Backend::SQLite;
}

} // namespace dialect

// ---------------------------------------------------------------------------------------------

namespace {

struct ShareState
{
    QMutex mutex;
    std::function<QString(const QString&)> detector;
    QHash<QString, JournalChoice> choices;
};

ShareState& share_state()
{
    // Function-local static, so it is built on first use with thread-safe initialization.
    static ShareState state;
    return state;
}

} // namespace

void set_network_share_detector_for_tests(std::function<QString(const QString& path)> detector)
{
    ShareState& s = share_state();
    QMutexLocker lock(&s.mutex);
    s.detector = std::move(detector);
    // Choices made under the previous probe may no longer match, so all are dropped.
    s.choices.clear();
}

JournalChoice journal_choice(const InboxConfig& cfg)
{
    const QString path = cfg.resolved_db_path();
    ShareState& s = share_state();
    QMutexLocker lock(&s.mutex);
    // The lookup and insertion share one lock, so the log line below is written only on a path's
    // first call.
    if (const auto it = s.choices.constFind(path); it != s.choices.cend())
        return *it;
    JournalChoice choice;
    choice.filesystem = s.detector ? s.detector(path) : platform::network_filesystem(path);
    // A nonempty filesystem name from the probe means a share, giving "DELETE"; an empty one gives
    // "WAL".
    choice.mode = choice.on_network_share() ? QStringLiteral("DELETE") : QStringLiteral("WAL");
    s.choices.insert(path, choice);
    if (choice.on_network_share())
        logging::warning(lcDialect(), QStringLiteral("SQLite journal_mode=DELETE: %1 はネットワーク上のファイルシステム (%2) にあり、WAL は使えません")
                                          .arg(path, choice.filesystem));
    else
        logging::info(lcDialect(), QStringLiteral("SQLite journal_mode=WAL: %1 はローカルディスク上にあります").arg(path));
    return choice;
}

QString network_share_warning(const InboxConfig& cfg)
{
    // Checked first so that a PostgreSQL configuration never probes the file system or logs a
    // journal choice.
    if (backend_of(cfg) != Backend::SQLite)
        return {};
    const JournalChoice choice = journal_choice(cfg);
    if (!choice.on_network_share())
        return {};
    return S::fill(S::DB_NETWORK_SHARE_WARNING, {{"fs", choice.filesystem}, {"path", cfg.resolved_db_path()}});
}

} // namespace tessary::db
