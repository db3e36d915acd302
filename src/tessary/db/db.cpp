#include "tessary/db/db.h"

#include "tessary/buildconfig.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/db/search_index_sqlite.h"
#include "tessary/db/search_queue.h"
#include "tessary/platform/platform.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>

#include <cmath>

namespace tessary::db {

namespace {

Q_LOGGING_CATEGORY(lcDb, "tessary.db")

QString error_text(const QSqlError& e)
{
    // The engine's own message ("database is locked"); the driver text only when it has none.
    const QString engine = e.databaseText();
    return engine.isEmpty() ? e.driverText() : engine;
}

int g_busyTimeoutOverride = 0;

/// The calling thread's BackgroundThreadScope, if any.
struct BackgroundThread
{
    int engine_wait_ms = 0;
    std::function<bool()> stop;
};
thread_local BackgroundThread* t_background = nullptr;

int busy_timeout()
{
    const int wait = g_busyTimeoutOverride > 0 ? g_busyTimeoutOverride : BUSY_TIMEOUT_MS;
    return t_background ? std::min(wait, t_background->engine_wait_ms) : wait;
}

bool background_stopped()
{
    return t_background && t_background->stop && t_background->stop();
}

[[noreturn]] void raise(const QSqlError& e)
{
    throw DatabaseError(error_text(e), e.nativeErrorCode());
}

/// A CREATE TRIGGER statement not yet closed by its END: its body's semicolons belong to it.
bool inside_trigger_body(const QString& statement)
{
    static const QRegularExpression trigger(QStringLiteral(R"(^CREATE\s+(TEMP\s+|TEMPORARY\s+)?TRIGGER\b)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression end(QStringLiteral(R"(\bEND\s*$)"), QRegularExpression::CaseInsensitiveOption);
    const QString s = statement.trimmed();
    return trigger.match(s).hasMatch() && !end.match(s).hasMatch();
}

/// The length of the dollar-quote mark ($$ or $tag$) that starts at i, 0 when none does.
qsizetype dollar_tag_length(const QString& script, qsizetype i)
{
    if (script.at(i) != QLatin1Char('$') || (i > 0 && (script.at(i - 1).isLetterOrNumber() || script.at(i - 1) == u'_')))
        return 0;
    qsizetype k = i + 1;
    while (k < script.size() && (script.at(k).isLetter() || script.at(k) == QLatin1Char('_')))
        ++k;
    return k < script.size() && script.at(k) == QLatin1Char('$') ? k - i + 1 : 0;
}

} // namespace

void set_busy_timeout_for_tests(int milliseconds)
{
    g_busyTimeoutOverride = milliseconds;
}

BackgroundThreadScope::BackgroundThreadScope(int engine_wait_ms, std::function<bool()> stop)
{
    t_background = new BackgroundThread{engine_wait_ms, std::move(stop)};
}

BackgroundThreadScope::~BackgroundThreadScope()
{
    delete t_background;
    t_background = nullptr;
}

QString next_connection_name()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tessary_%1").arg(counter.fetchAndAddRelaxed(1));
}

Connection::Connection(const InboxConfig& cfg) : m_name(next_connection_name())
{
    if (backend_of(cfg) == Backend::PostgreSQL) {
        open_postgresql(parse_db_url(cfg.db_url));
        return;
    }
    const QString path = cfg.resolved_db_path();
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_timeout()));
    if (!m_db.open()) {
        const QSqlError err = m_db.lastError();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        raise(err);
    }
    register_search_functions(m_db);
}

Connection::Connection(const PgTarget& target) : m_name(next_connection_name())
{
    open_postgresql(target);
}

void Connection::open_postgresql(const PgTarget& target)
{
    m_backend = Backend::PostgreSQL;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
    if (!m_db.isValid()) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw DatabaseError(S::DB_PSQL_DRIVER_MISSING, QString());
    }
    // No password here: libpq takes it from PGPASSWORD or the pgpass file.
    if (!target.host.isEmpty())
        m_db.setHostName(target.host);
    if (target.port > 0)
        m_db.setPort(target.port);
    if (!target.user.isEmpty())
        m_db.setUserName(target.user);
    if (!target.dbname.isEmpty())
        m_db.setDatabaseName(target.dbname);
    m_db.setConnectOptions(target.connect_options());
    if (!m_db.open()) {
        const QSqlError err = m_db.lastError();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        const QString detail = err.databaseText().trimmed().isEmpty() ? err.driverText() : err.databaseText().trimmed();
        throw DatabaseError(S::fill(S::DB_SERVER_UNREACHABLE, {{"host", target.display()}, {"detail", detail}}),
                            err.nativeErrorCode());
    }
    // The program's statements are short reads and writes; compiling one to machine code (which
    // the server starts on a large estimated cost, e.g. a search's scan) takes longer than running
    // it. A server before version 11 has no such setting and refuses it: nothing to turn off.
    QSqlQuery(m_db).exec(QStringLiteral("SET jit = off"));
}

Connection::~Connection()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QSqlQuery Connection::exec(const QString& sql, const QVariantList& params)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // The server prepares only queries and data changes (no BEGIN, SET or CREATE): statements
    // without parameters run as they are.
    if (m_backend == Backend::PostgreSQL && params.isEmpty()) {
        if (!q.exec(sql))
            raise(q.lastError());
        return q;
    }
    if (!q.prepare(sql))
        raise(q.lastError());
    for (const QVariant& p : params)
        q.addBindValue(p);
    if (!q.exec())
        raise(q.lastError());
    return q;
}

qint64 Connection::insert(const QString& sql, const QVariantList& params)
{
    const QString returning = dialect::returning_id(m_backend);
    if (returning.isEmpty())
        return exec(sql, params).lastInsertId().toLongLong();
    QSqlQuery q = exec(sql + returning, params);
    return q.next() ? q.value(0).toLongLong() : 0;
}

QVariant Connection::scalar(const QString& sql, const QVariantList& params)
{
    QSqlQuery q = exec(sql, params);
    return q.next() ? q.value(0) : QVariant();
}

QStringList connection_settings(const InboxConfig& cfg)
{
    return {
        // First: the journal mode's statement reads the file, and a connection closing at that
        // moment (the last one checkpoints) holds it for a while.
        QStringLiteral("PRAGMA busy_timeout = %1").arg(busy_timeout()),
        // WAL needs shared memory between the processes, which a network share does not give.
        QStringLiteral("PRAGMA journal_mode = %1").arg(journal_choice(cfg).mode),
        QStringLiteral("PRAGMA foreign_keys = ON"),
        // Lists read incidents in time order, which visits table pages out of file order and each
        // page once per incident on it; a page cache of up to 64 MB (filled only as far as pages
        // are read, freed with the connection) keeps each page to one read.
        QStringLiteral("PRAGMA cache_size = -%1").arg(PAGE_CACHE_KIB),
    };
}

std::unique_ptr<Connection> get_connection(const InboxConfig& cfg)
{
    auto conn = std::make_unique<Connection>(cfg);
    if (conn->backend() == Backend::PostgreSQL) {
        // A writer waits for the write lock as long as SQLite would wait on a busy file.
        conn->exec(QStringLiteral("SET lock_timeout = %1").arg(busy_timeout()));
        // The schema's "already exists, skipping" notices are no news.
        conn->exec(QStringLiteral("SET client_min_messages = warning"));
        return conn;
    }
    for (const QString& setting : connection_settings(cfg))
        conn->exec(setting);
    return conn;
}

namespace {

/// The thread's kept read connection, for one configured database: a PostgreSQL one between
/// reads, an SQLite one handed from the start-up's schema check to its first read.
struct KeptRead
{
    QString target; // kept_target: the server's whole address or the file
    qint64 pid = 0;
    std::unique_ptr<Connection> conn;

    /// Whether closing is safe: not in a child process that inherited the socket from a fork
    /// (closing there would end the parent's session), and not after the application object
    /// (the driver's plug-in may be gone); then the process's end closes the socket.
    bool closable() const { return pid == QCoreApplication::applicationPid() && QCoreApplication::instance(); }
    void drop()
    {
        if (conn && !closable())
            (void)conn.release();
        conn.reset();
    }
    ~KeptRead() { drop(); }
};

thread_local KeptRead t_kept;

/// What a kept connection is for: the whole server address (its options name the schema too),
/// or the database file.
QString kept_target(const InboxConfig& cfg)
{
    return backend_of(cfg) == Backend::PostgreSQL ? cfg.db_url : cfg.resolved_db_path();
}

} // namespace

void close_kept_connections()
{
    t_kept.drop();
}

namespace detail {

std::unique_ptr<Connection> take_read_connection(const InboxConfig& cfg)
{
    if (t_kept.conn && t_kept.pid == QCoreApplication::applicationPid() && t_kept.target == kept_target(cfg)) {
        std::unique_ptr<Connection> conn = std::move(t_kept.conn);
        // A server restart or an idle timeout leaves a dead socket: one round trip tells.
        if (conn->backend() == Backend::SQLite || QSqlQuery(conn->database()).exec(QStringLiteral("SELECT 1")))
            return conn;
    }
    t_kept.drop();
    return get_connection(cfg);
}

void keep_read_connection(const InboxConfig& cfg, std::unique_ptr<Connection> conn)
{
    if (!conn || conn->backend() != Backend::PostgreSQL)
        return;
    hand_to_next_read(cfg, std::move(conn));
}

void hand_to_next_read(const InboxConfig& cfg, std::unique_ptr<Connection> conn)
{
    t_kept.drop();
    if (!conn)
        return;
    t_kept.target = kept_target(cfg);
    t_kept.pid = QCoreApplication::applicationPid();
    t_kept.conn = std::move(conn);
}

void begin_immediate(Connection& c)
{
    for (const QString& statement : dialect::begin_write(c.backend()))
        c.exec(statement);
}

void commit(Connection& c)
{
    c.exec(QStringLiteral("COMMIT"));
}

void rollback(Connection& c) noexcept
{
    QSqlQuery q(c.database());
    q.exec(QStringLiteral("ROLLBACK")); // fails harmlessly when no transaction is open
}

int attempts_for(const InboxConfig& cfg, const RetryOptions& o)
{
    return o.max_attempts > 0 ? o.max_attempts : cfg.retry_max_attempts;
}

double base_wait_for(const InboxConfig& cfg, const RetryOptions& o)
{
    return o.base_wait_sec > 0 ? o.base_wait_sec : cfg.retry_base_wait_sec;
}

bool retries(const InboxConfig& cfg, const DatabaseError& e)
{
    return e.is_locked_or_busy() && dialect::retries_busy(backend_of(cfg));
}

void on_locked(const DatabaseError& e, int attempt, int attempts, double base_wait, bool reading)
{
    if (background_stopped())
        throw e;
    if (attempt >= attempts) {
        if (reading)
            throw DBRetryExhausted(S::fill(S::DB_READ_RETRY_EXHAUSTED,
                                           {{"attempts", QString::number(attempts)}, {"error", e.message()}}));
        throw DBRetryExhausted(QStringLiteral("DB 書き込みに %1 回失敗しました。最後のエラー: %2")
                                   .arg(attempts)
                                   .arg(e.message()));
    }
    const double wait = std::min(base_wait * std::pow(2.0, attempt - 1), RETRY_WAIT_MAX_SEC);
    logging::warning(lcDb(), QStringLiteral("DB locked (attempt %1/%2). retrying in %3s")
                                 .arg(attempt)
                                 .arg(attempts)
                                 .arg(wait, 0, 'f', 2));
    // In slices, so that a background thread asked to stop does not sleep on.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    const Clock::duration slice = std::chrono::milliseconds(t_background ? 20 : 1000);
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        if (background_stopped())
            throw e;
        std::this_thread::sleep_for(std::min(until - now, slice));
    }
}

} // namespace detail

QStringList split_sql_script(const QString& script)
{
    QStringList statements;
    QString current;
    QChar quote;
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script.at(i);
        if (!quote.isNull()) {
            current += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            current += c;
        } else if (const qsizetype tag = dollar_tag_length(script, i); tag > 0) {
            // A dollar-quoted body (PostgreSQL functions and DO blocks) is taken whole.
            const QString mark = script.mid(i, tag);
            const qsizetype close = script.indexOf(mark, i + tag);
            const qsizetype end = close < 0 ? script.size() : close + tag;
            current += script.mid(i, end - i);
            i = end - 1;
        } else if (c == QLatin1Char('-') && i + 1 < script.size() && script.at(i + 1) == QLatin1Char('-')) {
            while (i < script.size() && script.at(i) != QLatin1Char('\n'))
                ++i;
            current += QLatin1Char('\n');
        } else if (c == QLatin1Char(';')) {
            if (inside_trigger_body(current)) {
                current += c;
                continue;
            }
            if (!current.trimmed().isEmpty())
                statements << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    return statements;
}

QString find_schema_script(Backend backend)
{
    const QString name = dialect::schema_file(backend);
    const QString base = platform::program_dir();
    const QStringList candidates = {
        QDir(base).filePath(QStringLiteral("tessary/") + name),
        asset_path(name),
        QStringLiteral(TESSARY_SOURCE_DIR "/db/") + name,
    };
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile())
            return c;
    return {};
}

namespace {

/// The engine's schema script cut into its tables part and its SQLite-only search section.
SchemaSections schema_sections(Backend backend, const QString& script_path)
{
    const QString path = script_path.isEmpty() ? find_schema_script(backend) : script_path;
    if (path.isEmpty())
        throw FileSystemError(QStringLiteral("%1 が見つかりません。").arg(dialect::schema_file(backend)),
                              std::make_error_code(std::errc::no_such_file_or_directory));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return split_schema_sections(QString::fromUtf8(file.readAll()));
}

/// The statements whose object is not there yet. On PostgreSQL even CREATE ... IF NOT EXISTS
/// needs the right to create in the schema, which a department's everyday login need not have
/// once the tables exist; SQLite has no such rights, and its statements cost nothing when done.
QStringList missing_objects_only(Connection& c, const QStringList& statements)
{
    if (c.backend() != Backend::PostgreSQL)
        return statements;
    static const QRegularExpression creates(QStringLiteral(R"(^\s*CREATE\s+(?:TABLE|INDEX)\s+IF\s+NOT\s+EXISTS\s+(\w+))"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The object each statement creates, empty for any other statement (always run).
    QStringList names;
    QStringList marks;
    QVariantList params;
    for (const QString& s : statements) {
        names << creates.match(s).captured(1);
        if (!names.last().isEmpty()) {
            marks << QStringLiteral("to_regclass(?) IS NOT NULL");
            params << names.last();
        }
    }
    if (marks.isEmpty())
        return statements;
    QSqlQuery q = c.exec(QStringLiteral("SELECT ") + marks.join(QStringLiteral(", ")), params);
    const bool answered = q.next();
    QStringList out;
    int k = 0;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        const bool exists = !names.at(i).isEmpty() && answered && q.value(k++).toBool();
        if (!exists)
            out << statements.at(i);
    }
    return out;
}

/// Columns added after databases were first made: CREATE TABLE IF NOT EXISTS leaves an older
/// table as it is, so each is added once where it is missing (a table that is not there at all
/// is left alone).
struct AddedColumn
{
    const char* table;
    const char* column;
    const char* sqlite_type;
    const char* pg_type;
};
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"users", "failed_logins", "INTEGER NOT NULL DEFAULT 0", "INTEGER NOT NULL DEFAULT 0"},
    {"users", "locked_until", "TEXT", "TEXT COLLATE \"C\""},
};

void add_missing_columns(Connection& c)
{
    const bool pg = c.backend() == Backend::PostgreSQL;
    for (const AddedColumn& a : ADDED_COLUMNS) {
        const QString table = QString::fromLatin1(a.table);
        const QString column = QString::fromLatin1(a.column);
        const QString count_sql = pg ? QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN column_name = ? THEN 1 ELSE 0 END), 0)"
                                                      " FROM information_schema.columns"
                                                      " WHERE table_schema = current_schema() AND table_name = ?")
                                     : QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN name = ? THEN 1 ELSE 0 END), 0)"
                                                      " FROM pragma_table_info(?)");
        QSqlQuery q = c.exec(count_sql, {column, table});
        if (!q.next() || q.value(0).toLongLong() == 0 || q.value(1).toLongLong() > 0)
            continue;
        c.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                   .arg(table, column, QString::fromLatin1(pg ? a.pg_type : a.sqlite_type)));
        logging::info(lcDb(), QStringLiteral("列を追加: %1.%2").arg(table, column));
    }
}

} // namespace

void apply_schema(Connection& c, const QString& script_path)
{
    for (const QString& s : split_sql_script(schema_sections(c.backend(), script_path).tables))
        c.exec(s);
}

void init_db(const InboxConfig& cfg, const QString& script_path,
             const std::function<void(qint64 done, qint64 total)>& index_progress, bool hand_over)
{
    const SchemaSections sections = schema_sections(backend_of(cfg), script_path);
    const QStringList statements = split_sql_script(sections.tables);
    const QStringList search = backend_of(cfg) == Backend::SQLite ? split_sql_script(sections.search) : QStringList();
    // The index's check rides on the schema's transaction: one connection fewer at each start.
    bool search_complete = false;
    bool pending = false;
    with_retry(cfg, [&](Connection& c) {
        for (const QString& s : missing_objects_only(c, statements))
            c.exec(s);
        add_missing_columns(c);
        search_complete = c.backend() == Backend::PostgreSQL || (!search.isEmpty() && search_index_complete(c, search));
        // Changes another tool made since the program last wrote (on PostgreSQL also a
        // database from before search_text).
        pending = search_complete && search_text_pending(c);
    }, {.hand_to_next_read = hand_over});
    // (A script without the full-text section has no index to keep.)
    if (!search_complete && !search.isEmpty())
        ensure_search_index(cfg, search, index_progress);
    // A build or a change of triggers leaves nothing queued.
    if (pending)
        refresh_search_text(cfg, index_progress);
    logging::info(lcDb(), QStringLiteral("Quorin Inbox DB 初期化完了: %1").arg(describe_target(cfg)));
}

} // namespace tessary::db
