#pragma once

#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/db/dialect.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessary::db {

inline constexpr int BUSY_TIMEOUT_MS = 10000;
/// Upper bound of a connection's page cache, in KiB.
inline constexpr int PAGE_CACHE_KIB = 65536;

/// Shortens the engine's wait for the write lock so lock tests finish in milliseconds; 0
/// restores BUSY_TIMEOUT_MS. Tests only.
void set_busy_timeout_for_tests(int milliseconds);

/// For a background thread (the document indexer), while it lives: the thread's connections wait
/// at most engine_wait_ms inside the engine for a lock, and the waits between attempts end as
/// soon as stop() says so (the lock's error then passes to the caller). The program's closing
/// then never waits out a retry.
class BackgroundThreadScope
{
public:
    BackgroundThreadScope(int engine_wait_ms, std::function<bool()> stop);
    ~BackgroundThreadScope();
    BackgroundThreadScope(const BackgroundThreadScope&) = delete;
    BackgroundThreadScope& operator=(const BackgroundThreadScope&) = delete;
};

/// One open connection to the database (the SQLite file or the PostgreSQL server), closed and
/// unregistered on destruction.
class Connection
{
public:
    explicit Connection(const InboxConfig& cfg);
    /// A connection to a PostgreSQL server other than the configured one (copying a database).
    explicit Connection(const PgTarget& target);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlDatabase& database() { return m_db; }
    Backend backend() const { return m_backend; }

    /// Prepares and runs a statement with positional ("?") parameters; throws DatabaseError.
    /// The query is forward-only: read each row once, by column name.
    QSqlQuery exec(const QString& sql, const QVariantList& params = {});
    /// Runs an INSERT and returns the id of the row it inserted (the table's "id" column).
    qint64 insert(const QString& sql, const QVariantList& params);
    /// First column of the first row, or an invalid QVariant when no row.
    QVariant scalar(const QString& sql, const QVariantList& params = {});

private:
    void open_postgresql(const PgTarget& target);

    QString m_name;
    QSqlDatabase m_db;
    Backend m_backend = Backend::SQLite;
};

/// The statements every SQLite connection runs after opening, in order: the journal mode (WAL,
/// or the rollback journal on a network share), foreign keys, busy timeout and the page cache.
/// Connections opened outside Qt (the export stream) run the same.
QStringList connection_settings(const InboxConfig& cfg);

/// Opens a connection with its settings (SQLite: the pragmas; PostgreSQL: the lock timeout).
/// Creates the SQLite file's folder when missing.
std::unique_ptr<Connection> get_connection(const InboxConfig& cfg);

struct RetryOptions
{
    int max_attempts = 0;    // 0: the configuration's retry_max_attempts
    double base_wait_sec = 0; // 0: the configuration's retry_base_wait_sec
    bool hand_to_next_read = false; // the committed connection serves the thread's next read
};

namespace detail {
/// Keeps conn, on either engine, for the thread's next read only (an SQLite connection is then
/// closed after that read): the start-up's schema check and its first read share one.
void hand_to_next_read(const InboxConfig& cfg, std::unique_ptr<Connection> conn);
/// Opens the write transaction with the write lock taken (BEGIN IMMEDIATE or its equivalent).
void begin_immediate(Connection& c);
void commit(Connection& c);
void rollback(Connection& c) noexcept;
/// Logs the retry warning and sleeps; throws DBRetryExhausted when no attempt is left (its text
/// names a read or a write), and e itself when the thread's BackgroundThreadScope stops.
void on_locked(const DatabaseError& e, int attempt, int attempts, double base_wait, bool reading = false);
/// Whether a failure is one that the retry rule waits out on this engine.
bool retries(const InboxConfig& cfg, const DatabaseError& e);
int attempts_for(const InboxConfig& cfg, const RetryOptions& o);
double base_wait_for(const InboxConfig& cfg, const RetryOptions& o);
} // namespace detail

/// The write scope: runs work(Connection&) inside BEGIN IMMEDIATE ... COMMIT (on PostgreSQL a
/// transaction holding the program's write lock) on a fresh connection. A locked or busy SQLite
/// database is retried with waits b x 2^(n-1); every other error is rolled back and passed on
/// unchanged. The work may run more than once, so it must hold
/// nothing but database statements.
template <typename Work>
auto with_retry(const InboxConfig& cfg, Work&& work, RetryOptions options = {})
    -> std::invoke_result_t<Work&, Connection&>
{
    const int attempts = detail::attempts_for(cfg, options);
    const double base_wait = detail::base_wait_for(cfg, options);
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<Connection> conn;
        try {
            conn = get_connection(cfg);
            detail::begin_immediate(*conn);
            if constexpr (std::is_void_v<std::invoke_result_t<Work&, Connection&>>) {
                work(*conn);
                detail::commit(*conn);
                if (options.hand_to_next_read)
                    detail::hand_to_next_read(cfg, std::move(conn));
                return;
            } else {
                auto result = work(*conn);
                detail::commit(*conn);
                if (options.hand_to_next_read)
                    detail::hand_to_next_read(cfg, std::move(conn));
                return result;
            }
        } catch (const DatabaseError& e) {
            if (conn)
                detail::rollback(*conn);
            conn.reset();
            if (!detail::retries(cfg, e))
                throw;
            detail::on_locked(e, attempt, attempts, base_wait);
        } catch (...) {
            if (conn)
                detail::rollback(*conn);
            throw;
        }
    }
}

namespace detail {
/// A connection for a read: the calling thread's kept one (on PostgreSQL when it still answers),
/// else a new one (see keep_read_connection and hand_to_next_read).
std::unique_ptr<Connection> take_read_connection(const InboxConfig& cfg);
/// Keeps a PostgreSQL connection whose read went well for the thread's next read: a new server
/// connection costs a login and a cold catalogue cache, ten milliseconds and more per read (far
/// more over a network with TLS). Closes anything else.
void keep_read_connection(const InboxConfig& cfg, std::unique_ptr<Connection> conn);
} // namespace detail

/// Closes the calling thread's kept read connection. The program calls it before its
/// application object ends; a thread's own ends with the thread.
void close_kept_connections();

/// Runs work() again from its start under the write scope's retry rule (attempts, waits, the
/// warning) while it fails on a locked or busy database: a read must not fail because a writer
/// is busy. For a read that cannot be resumed part-way (an export writing its file) the whole
/// read is the work. Ends in DBRetryExhausted when every attempt met the lock.
template <typename Work>
auto retry_read(const InboxConfig& cfg, Work&& work) -> std::invoke_result_t<Work&>
{
    const int attempts = detail::attempts_for(cfg, {});
    const double base_wait = detail::base_wait_for(cfg, {});
    for (int attempt = 1;; ++attempt) {
        try {
            return work();
        } catch (const DatabaseError& e) {
            if (!detail::retries(cfg, e))
                throw;
            detail::on_locked(e, attempt, attempts, base_wait, true);
        }
    }
}

/// The read scope: a connection for the caller's queries, no explicit transaction, retried as
/// retry_read does (the work may run more than once: it holds nothing but reads). A connection
/// whose work failed is closed, never kept.
template <typename Work>
auto readonly(const InboxConfig& cfg, Work&& work) -> std::invoke_result_t<Work&, Connection&>
{
    return retry_read(cfg, [&]() -> std::invoke_result_t<Work&, Connection&> {
        auto conn = detail::take_read_connection(cfg);
        if constexpr (std::is_void_v<std::invoke_result_t<Work&, Connection&>>) {
            work(*conn);
            detail::keep_read_connection(cfg, std::move(conn));
        } else {
            decltype(auto) result = work(*conn);
            detail::keep_read_connection(cfg, std::move(conn));
            return result;
        }
    });
}

/// Applies the engine's schema script: explicit path, else "tessary/<name>" and "<name>" in the
/// program directory, else the source folder (<name>: schema.sql or schema_pg.sql). Throws when
/// missing, unreadable or failing. On SQLite the script's full-text section follows in a
/// transaction of its own, which also builds the index when the database lacks it
/// (search_index_sqlite.h); index_progress reports that build.
/// With hand_over, the schema's connection serves the thread's next read (the start-up's: an
/// SQLite connection reads the whole schema when it opens, a few milliseconds each time).
void init_db(const InboxConfig& cfg, const QString& script_path = {},
             const std::function<void(qint64 done, qint64 total)>& index_progress = {}, bool hand_over = false);

/// The schema script that init_db would apply for the engine, or empty when none is found.
QString find_schema_script(Backend backend = Backend::SQLite);

/// Runs a schema script's statements on an open connection inside the caller's transaction.
void apply_schema(Connection& c, const QString& script_path = {});

/// Splits a script into statements at semicolons outside quotes, comments removed; a CREATE
/// TRIGGER statement runs to its END.
QStringList split_sql_script(const QString& script);

} // namespace tessary::db
