#include "support/temp_data_root.h"
#include "tessary/db/db.h"
#include "tessary/core/logging.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <sqlite3.h>

#include <chrono>
#include <thread>

using namespace tessary;

namespace {

/// Holds the database's write lock from a second, independent connection.
class LockHolder
{
public:
    // `BEGIN IMMEDIATE` takes the write lock at once instead of at the first write. From then
    // until `release`, every write transaction on another connection finds the file busy.
    explicit LockHolder(const QString& path)
    {
        sqlite3_open(path.toUtf8().constData(), &m_db);
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~LockHolder() { release(); }
    // Checking `m_db` first makes `release` callable twice. The releaser thread in
    // `LockReleasedDuringBackOffLetsTheWorkRunOnce` calls it, and the destructor calls it again
    // later. `ROLLBACK` ends the open transaction before the handle is closed.
    void release()
    {
        if (!m_db)
            return;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    // Null means no lock is held, either because none was taken or because `release` has already
    // run.
    sqlite3* m_db = nullptr;
};

// Each test gets a fresh data root, so row counts start at zero.
class DbTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        TempDataRoot::SetUp();
        // The short busy timeout makes a locked file fail fast into `with_retry`'s own back-off,
        // so the logged attempts are counted by the retry loop rather than by SQLite waiting.
        db::set_busy_timeout_for_tests(20);
    }
    void TearDown() override
    {
        db::set_busy_timeout_for_tests(0);
        TempDataRoot::TearDown();
    }

    // The table name is spliced into the SQL text, so this is only called with fixed table names.
    int count(const QString& table)
    {
        return db::readonly(cfg, [&](db::Connection& c) {
            return c.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
        });
    }

    // Fills every column of `users`, and uses `login` as both `login_id` and `display_name`.
    // Inserting the same login twice is how the tests below raise a unique-key violation inside
    // work.
    qint64 insert_user(db::Connection& c, const QString& login)
    {
        return c.insert(QStringLiteral("INSERT INTO users (login_id, display_name, role, password_hash, password_salt, "
                                       "password_iterations, is_active, created_at, updated_at, last_login_at) "
                                       "VALUES (?, ?, 'admin', 'h', 's', 1, 1, ?, ?, NULL)"),
                        {login, login, QStringLiteral("2026-05-03T09:00:00"), QStringLiteral("2026-05-03T09:00:00")});
    }
};

TEST_F(DbTest, ConnectionSettings)
{
    db::readonly(cfg, [](db::Connection& c) {
        EXPECT_EQ(c.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        EXPECT_EQ(c.scalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
        // A negative `cache_size` is SQLite's way of giving the cache in KiB rather than in pages,
        // hence the minus sign.
        EXPECT_EQ(c.scalar(QStringLiteral("PRAGMA cache_size")).toInt(), -db::PAGE_CACHE_KIB);
    });
    // With the test override reset to 0, a fresh connection shows the production busy timeout.
    db::set_busy_timeout_for_tests(0);
    db::readonly(cfg, [](db::Connection& c) {
        EXPECT_EQ(c.scalar(QStringLiteral("PRAGMA busy_timeout")).toInt(), 10000);
    });
}

// The `ESCAPE` clause makes the underscore in `incident_search` literal; unescaped, `_` would
// match any one character in `LIKE`.
TEST_F(DbTest, SchemaCreatesItsTablesAndIsIdempotent)
{
    const QStringList tables = db::readonly(cfg, [](db::Connection& c) {
        QStringList names;
        // The full-text index, its shadow tables, its texts and its queue are checked with search.
        QSqlQuery q = c.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' "
                                            "AND name NOT LIKE 'incident\\_search%' ESCAPE '\\' "
                                            "AND name NOT IN ('search_text', 'search_pending') ORDER BY name"));
        while (q.next())
            names << q.value(0).toString();
        return names;
    });
    EXPECT_EQ(tables, (QStringList{QStringLiteral("backup_lease"), QStringLiteral("file_texts"), QStringLiteral("incident_files"), QStringLiteral("incident_notes"),
                                   QStringLiteral("incident_status_logs"), QStringLiteral("incident_timeline"),
                                   QStringLiteral("incidents"), QStringLiteral("login_throttle"), QStringLiteral("users")}));
    db::with_retry(cfg, [&](db::Connection& c) { insert_user(c, QStringLiteral("keep")); });
    // Running `init_db` a second time must keep the row inserted above; that is the idempotence
    // being checked.
    db::init_db(cfg);
    EXPECT_EQ(count(QStringLiteral("users")), 1);

    // A database that lost a table gains it back; the others keep their rows.
    db::with_retry(cfg, [](db::Connection& c) { c.exec(QStringLiteral("DROP TABLE incident_notes")); });
    db::init_db(cfg);
    EXPECT_EQ(count(QStringLiteral("incident_notes")), 0);
    EXPECT_EQ(count(QStringLiteral("users")), 1);
}

// At start the schema's connection serves the first read and is closed after it; other reads
// on SQLite open and close their own, so no connection outlives its work.
TEST_F(DbTest, StartHandsTheSchemaConnectionToTheFirstReadOnly)
{
    // Counts open Qt connection names. After `init_db` with its last argument true, one connection
    // stays open (`before + 1`). The first read uses it and closes it, and later reads leave the
    // count at `before`.
    const auto open_connections = [] { return QSqlDatabase::connectionNames().size(); };
    const int before = open_connections();
    db::init_db(cfg, {}, {}, true);
    EXPECT_EQ(open_connections(), before + 1);
    db::with_retry(cfg, [&](db::Connection& c) { insert_user(c, QStringLiteral("first")); });
    EXPECT_EQ(count(QStringLiteral("users")), 1); // the handed connection sees the later write
    EXPECT_EQ(open_connections(), before);
    // A second read shows that reads on SQLite keep no connection of their own.
    EXPECT_EQ(count(QStringLiteral("users")), 1);
    EXPECT_EQ(open_connections(), before);
    db::init_db(cfg);
    EXPECT_EQ(open_connections(), before);
}

// Only `CREATE ... IF NOT EXISTS` statements are allowed, so rerunning `init_db` over an existing
// database never changes data or connection settings.
TEST_F(DbTest, SchemaScriptHasNoDataOrPragmaStatements)
{
    QFile f(db::find_schema_script());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QString& statement : db::split_sql_script(QString::fromUtf8(f.readAll()))) {
        const QString head = statement.simplified().toUpper();
        // Trigger bodies write, but only when the data they watch changes.
        EXPECT_TRUE(head.startsWith(QStringLiteral("CREATE TABLE IF NOT EXISTS"))
                    || head.startsWith(QStringLiteral("CREATE INDEX IF NOT EXISTS"))
                    || head.startsWith(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS"))
                    || head.startsWith(QStringLiteral("CREATE VIEW IF NOT EXISTS"))
                    || head.startsWith(QStringLiteral("CREATE TRIGGER IF NOT EXISTS")))
            << statement.toStdString();
    }
}

// Covers both unique keys, `incident_no` and `login_id`, and the foreign keys of the four child
// tables. Each child row points at incident 999, which has no parent row, so every insert must
// throw.
TEST_F(DbTest, KeysAreEnforced)
{
    auto insertIncident = [](db::Connection& c, const QString& no) {
        c.exec(QStringLiteral("INSERT INTO incidents (incident_no, title, source_type, received_at, registered_by, "
                              "status, waiting_on, body_text, body_text_format, created_at, updated_at, is_deleted) "
                              "VALUES (?, 't', 'manual', 'x', 'u', 'new', 'legal', '', 'plain', 'x', 'x', 0)"),
               {no});
    };
    db::with_retry(cfg, [&](db::Connection& c) { insertIncident(c, QStringLiteral("INQ-2026-0001")); });
    EXPECT_THROW(db::with_retry(cfg, [&](db::Connection& c) { insertIncident(c, QStringLiteral("INQ-2026-0001")); }),
                 DatabaseError);
    db::with_retry(cfg, [&](db::Connection& c) { insert_user(c, QStringLiteral("a")); });
    EXPECT_THROW(db::with_retry(cfg, [&](db::Connection& c) { insert_user(c, QStringLiteral("a")); }), DatabaseError);

    const QStringList children = {
        QStringLiteral("INSERT INTO incident_notes (incident_id, note_type, note_text, created_by, created_at, "
                       "is_deleted) VALUES (999, 'internal', 'n', 'u', 'x', 0)"),
        QStringLiteral("INSERT INTO incident_timeline (incident_id, event_type, event_text, actor, occurred_at, "
                       "meta_json) VALUES (999, 'created', 't', 'u', 'x', NULL)"),
        QStringLiteral("INSERT INTO incident_status_logs (incident_id, old_status, new_status, old_waiting_on, "
                       "new_waiting_on, changed_by, changed_at, comment) VALUES (999, 'new', 'checking', 'legal', "
                       "'legal', 'u', 'x', '')"),
        QStringLiteral("INSERT INTO incident_files (incident_id, file_kind, original_filename, stored_filename, "
                       "stored_path, file_ext, mime_type, size_bytes, sha256, uploaded_by, uploaded_at, note, "
                       "is_hidden) VALUES (999, 'received', 'a', 'a', 'a', '', '', 0, '', 'u', 'x', '', 0)"),
    };
    // Each child insert runs as its own `with_retry` call, so one failure cannot hide another. The
    // streamed SQL names the statement that failed to throw.
    for (const QString& sql : children)
        EXPECT_THROW(db::with_retry(cfg, [&](db::Connection& c) { c.exec(sql); }), DatabaseError) << sql.toStdString();
}

// A constraint error inside the work is not a lock, so it runs once and is not retried. The row
// inserted just before the error is rolled back too, leaving `users` empty.
TEST_F(DbTest, FailedWorkLeavesNothingAndIsNotRetried)
{
    int runs = 0;
    logging::LogCapture log;
    EXPECT_THROW(db::with_retry(cfg,
                                [&](db::Connection& c) {
                                    ++runs;
                                    insert_user(c, QStringLiteral("first"));
                                    insert_user(c, QStringLiteral("first")); // unique violation
                                }),
                 DatabaseError);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(count(QStringLiteral("users")), 0);

    // A non-database exception leaves `with_retry` unchanged, as `std::runtime_error`. It also
    // rolls back the insert before it and logs no lock warning.
    runs = 0;
    EXPECT_THROW(db::with_retry(cfg,
                                [&](db::Connection& c) {
                                    ++runs;
                                    insert_user(c, QStringLiteral("second"));
                                    throw std::runtime_error("work failed");
                                }),
                 std::runtime_error);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(count(QStringLiteral("users")), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("DB locked")));
}

// Four attempts give three warnings, because there is no wait after the last attempt. The waits
// double from `base_wait_sec`: 0.01, 0.02, 0.04 s. The final error carries the attempt count and
// SQLite's last message.
TEST_F(DbTest, LockedBeyondAllAttemptsWarnsThenGivesUp)
{
    LockHolder lock(cfg.resolved_db_path());
    logging::LogCapture log;
    int runs = 0;
    try {
        db::with_retry(cfg, [&](db::Connection&) { ++runs; }, {.max_attempts = 4, .base_wait_sec = 0.01});
        FAIL() << "no DBRetryExhausted";
    } catch (const DBRetryExhausted& e) {
        EXPECT_EQ(e.message(), QStringLiteral("DB 書き込みに 4 回失敗しました。最後のエラー: database is locked"));
    }
    EXPECT_EQ(runs, 0) << "the work never ran without the lock";
    QStringList warnings;
    // Keeps only the `tessary.db` warnings and strips the logger prefix, so the comparison covers
    // the message text alone.
    for (const QString& line : log.lines())
        if (line.contains(QStringLiteral("[WARNING] tessary.db:")))
            warnings << line.section(QStringLiteral("tessary.db: "), 1);
    EXPECT_EQ(warnings, (QStringList{QStringLiteral("DB locked (attempt 1/4). retrying in 0.01s"),
                                     QStringLiteral("DB locked (attempt 2/4). retrying in 0.02s"),
                                     QStringLiteral("DB locked (attempt 3/4). retrying in 0.04s")}));
}

// The lock is dropped after 150 ms, while `with_retry` is waiting. With a base wait of 0.05 s the
// doubling waits are 0.05, 0.1 and 0.2 s, which pass 150 ms well inside eight attempts. The work
// must then run exactly once and return its new id.
TEST_F(DbTest, LockReleasedDuringBackOffLetsTheWorkRunOnce)
{
    auto lock = std::make_unique<LockHolder>(cfg.resolved_db_path());
    std::thread releaser([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        lock->release();
    });
    int runs = 0;
    const qint64 id = db::with_retry(
        cfg,
        [&](db::Connection& c) {
            ++runs;
            return insert_user(c, QStringLiteral("after_lock"));
        },
        {.max_attempts = 8, .base_wait_sec = 0.05});
    // Joining before the checks ensures the lock is gone and the thread no longer touches `lock`.
    releaser.join();
    EXPECT_GT(id, 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(count(QStringLiteral("users")), 1);
}

// 4096 bytes of `'x'` do not form a SQLite file header, so opening or creating the schema must
// fail as a `DatabaseError`.
TEST_F(DbTest, NotADatabaseFails)
{
    write_file(QStringLiteral("bogus.db"), QByteArray(4096, 'x'));
    cfg.db_path = path(QStringLiteral("bogus.db"));
    EXPECT_THROW(db::init_db(cfg), DatabaseError);
}

// The comment line holding a semicolon and the trailing comment are dropped. The `';'` inside
// quotes does not split a statement.
TEST(SqlScript, SplitsAtSemicolonsOutsideQuotesAndDropsComments)
{
    const QStringList parts =
        db::split_sql_script(QStringLiteral("-- head; comment\nCREATE TABLE a (x TEXT DEFAULT ';');\n\n"
                                            "CREATE INDEX i ON a (x); -- tail\n"));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0], QStringLiteral("CREATE TABLE a (x TEXT DEFAULT ';')"));
    EXPECT_EQ(parts[1], QStringLiteral("CREATE INDEX i ON a (x)"));

    // A trigger's body keeps its semicolons.
    const QStringList trigger = db::split_sql_script(
        QStringLiteral("CREATE TRIGGER t AFTER INSERT ON a BEGIN\n  DELETE FROM b;\n  INSERT INTO b VALUES (';');\nEND;\n"
                       "CREATE INDEX j ON a (x);"));
    ASSERT_EQ(trigger.size(), 2);
    EXPECT_TRUE(trigger[0].endsWith(QStringLiteral("END")));
    EXPECT_EQ(trigger[1], QStringLiteral("CREATE INDEX j ON a (x)"));
}

} // namespace
