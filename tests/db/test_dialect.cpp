/*
 * Tests how the database engine is chosen and how PostgreSQL is reached. It covers parsing of
 * `db_url` and the refusals with their messages, the failure to connect to an absent server, and
 * the SQLite journal mode on a network share, using a detector the tests can replace. With a
 * server named by `TESSARY_TEST_PG_URL`, `BothEnginesTest` creates a schema named after the
 * process id in `SetUp`, points `target` at it through a `search_path` option, and drops it in
 * `TearDown`. Its tests copy a seeded SQLite file there and compare both sides. A final test
 * checks that both schema scripts declare the same names.
 */
#include "support/report_fixture.h"
#include "support/temp_data_root.h"

#include "tessary/core/clock.h"
#include "tessary/core/errors.h"
#include "tessary/db/copy_database.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_service.h"
#include "tessary/services/export_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

TEST(DbUrl, ReadsLibpqUrisAndNeverTakesAPassword)
{
    // `display` leaves out the user, and `connect_options` always begins with `connect_timeout=10`
    // and quotes the `sslmode` value.
    const PgTarget full = parse_db_url(QStringLiteral("postgresql://legal@db.example.jp:6543/inbox?sslmode=require"));
    EXPECT_EQ(full.host, QStringLiteral("db.example.jp"));
    EXPECT_EQ(full.port, 6543);
    EXPECT_EQ(full.user, QStringLiteral("legal"));
    EXPECT_EQ(full.dbname, QStringLiteral("inbox"));
    EXPECT_EQ(full.display(), QStringLiteral("db.example.jp:6543/inbox"));
    EXPECT_EQ(full.connect_options(), QStringLiteral("connect_timeout=10;sslmode='require'"));

    // A Unix-socket folder in the query part; a longer timeout than ours is cut to 10 seconds.
    const PgTarget socket = parse_db_url(QStringLiteral("postgres:///inbox?host=%2Fvar%2Frun%2Fpg&connect_timeout=60"));
    EXPECT_EQ(socket.host, QStringLiteral("/var/run/pg"));
    EXPECT_EQ(socket.connect_options(), QStringLiteral("connect_timeout=10"));

    const struct
    {
        const char* url;
        const char* why;
    } refused[] = {
        {"postgresql://legal:s3cret@db/inbox", "パスワード"},
        {"postgresql://db/inbox?password=s3cret", "パスワード"},
        {"mysql://db/inbox", "postgresql://"},
        {"postgresql://db/inbox?port=99999", "port"},
        {"postgresql://db/inbox?sslmode=require;x", ";"},
        {"postgresql://db/inbox?krbsrvname=x", "未対応"},
    };
    // Each refused URL must throw `InboxConfigError` whose message contains the reason fragment
    // but never the password. `ADD_FAILURE` rather than `FAIL` lets the loop go on to the
    // remaining cases.
    for (const auto& c : refused) {
        try {
            parse_db_url(QString::fromUtf8(c.url));
            ADD_FAILURE() << "accepted " << c.url;
        } catch (const InboxConfigError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.why))) << e.what();
            EXPECT_FALSE(e.message().contains(QStringLiteral("s3cret"))) << e.what();
        }
    }
}

// A password in `db_url` is refused while the configuration file is loaded, not later when a
// connection opens.
TEST(DbUrl, ConfigurationRefusesABadUrlAndKeepsSqliteWithoutOne)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tessary_config.yaml"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("data_root: %1\ndb_url: postgresql://u:pw@host/db\n").arg(dir.path()).toUtf8());
    f.close();
    EXPECT_THROW(load_config(file, true), InboxConfigError);
    clear_config_cache();

    // An empty `db_url` keeps SQLite; any postgresql URL selects PostgreSQL. `describe_target`
    // shows host and database without the user.
    InboxConfig plain;
    EXPECT_EQ(db::backend_of(plain), db::Backend::SQLite);
    plain.db_url = QStringLiteral("postgresql://u@host/db");
    EXPECT_EQ(db::backend_of(plain), db::Backend::PostgreSQL);
    EXPECT_EQ(db::describe_target(plain), QStringLiteral("PostgreSQL host/db"));
}

// The empty temporary folder is used as the socket path, so the connect attempt fails.
// `PGPASSWORD` is set only to check that the message never echoes it. The elapsed-time check
// allows the connect timeout plus 2 s.
TEST(PostgresqlConnection, AServerThatIsNotThereGivesAJapaneseMessageNamingTheHostQuickly)
{
    QTemporaryDir nowhere; // a socket folder with no server in it
    InboxConfig cfg;
    cfg.data_root = nowhere.path();
    cfg.db_url = QStringLiteral("postgresql://legal@/inbox?host=") + nowhere.path();
    qputenv("PGPASSWORD", "never-shown");
    QElapsedTimer timer;
    timer.start();
    try {
        db::readonly(cfg, [](db::Connection&) {});
        ADD_FAILURE() << "connected to nothing";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("データベースサーバー"))) << e.what();
        EXPECT_TRUE(e.message().contains(nowhere.path())) << e.what();
        EXPECT_FALSE(e.message().contains(QStringLiteral("never-shown"))) << e.what();
    }
    EXPECT_LT(timer.elapsed(), (PG_CONNECT_TIMEOUT_SEC + 2) * 1000);
    qunsetenv("PGPASSWORD");
}

class NetworkShareTest : public test::TempDataRoot
{
protected:
    // An empty detector is set so that later tests do not inherit the fake one.
    void TearDown() override
    {
        db::set_network_share_detector_for_tests({});
        TempDataRoot::TearDown();
    }
    QString journal_mode()
    {
        return db::readonly(cfg, [](db::Connection& c) { return c.scalar(QStringLiteral("PRAGMA journal_mode")).toString(); });
    }
};

// A detector reporting `"cifs"` must turn off WAL in favour of the `delete` journal. The warning
// must name the file system, PostgreSQL and the database path. `probes == 1` after several
// connections shows the answer is kept per file.
TEST_F(NetworkShareTest, ASharedFileUsesTheRollbackJournalAndWarnsOnceWithTheWayOut)
{
    if (on_postgresql())
        GTEST_SKIP() << "SQLite only";
    int probes = 0;
    db::set_network_share_detector_for_tests([&probes](const QString&) {
        ++probes;
        return QStringLiteral("cifs");
    });
    EXPECT_EQ(journal_mode(), QStringLiteral("delete"));
    const QString warning = db::network_share_warning(cfg);
    EXPECT_TRUE(warning.contains(QStringLiteral("cifs")));
    EXPECT_TRUE(warning.contains(QStringLiteral("PostgreSQL")));
    EXPECT_TRUE(warning.contains(cfg.resolved_db_path()));
    // Writes work in that mode, and the file system is asked once per file, not per connection.
    test::insert_incident(cfg, {});
    EXPECT_EQ(journal_mode(), QStringLiteral("delete"));
    EXPECT_EQ(probes, 1);
}

// An empty result from the detector means a local disk, which keeps WAL and gives an empty
// warning.
TEST_F(NetworkShareTest, ALocalFileKeepsWalAndNoWarning)
{
    if (on_postgresql())
        GTEST_SKIP() << "SQLite only";
    db::set_network_share_detector_for_tests([](const QString&) { return QString(); });
    EXPECT_EQ(journal_mode(), QStringLiteral("wal"));
    EXPECT_TRUE(db::network_share_warning(cfg).isEmpty());
    db::set_network_share_detector_for_tests({});
    // The real probe: the test's temporary folder is a local disk.
    EXPECT_TRUE(platform::network_filesystem(cfg.resolved_db_path()).isEmpty());
}

// --- Both engines side by side: needs the PostgreSQL server of scripts/test.sh ----------------

class BothEnginesTest : public test::TempDataRoot
{
protected:
    // The test skips before `TempDataRoot::SetUp` when no server URL is given, and skips again on
    // the PostgreSQL pass. The clock is fixed, so exported timestamps match on both sides. The
    // process id in the schema name keeps concurrent runs apart. `%3D` is `=`, and `&` or `?` is
    // chosen by whether `base` already has a query.
    void SetUp() override
    {
        base = test::postgresql_test_url();
        if (base.isEmpty())
            GTEST_SKIP() << "no PostgreSQL server (TESSARY_TEST_PG_URL)";
        TempDataRoot::SetUp();
        if (on_postgresql())
            GTEST_SKIP() << "compares the SQLite file with a server: runs in the SQLite pass";
        clock::set_fixed(QDateTime(QDate(2026, 5, 13), QTime(10, 0, 30)));
        schema = QStringLiteral("copy_%1").arg(QCoreApplication::applicationPid());
        db::Connection admin(parse_db_url(base));
        admin.exec(QStringLiteral("SET client_min_messages = warning"));
        admin.exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema));
        admin.exec(QStringLiteral("CREATE SCHEMA %1").arg(schema));
        target = base + (base.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?"))
            + QStringLiteral("options=-csearch_path%3D") + schema;
    }
    // `schema` is empty when `SetUp` skipped before creating it, so there is nothing on the server
    // to drop.
    void TearDown() override
    {
        if (!schema.isEmpty()) {
            db::Connection admin(parse_db_url(base));
            admin.exec(QStringLiteral("SET client_min_messages = warning"));
            admin.exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema));
        }
        TempDataRoot::TearDown();
    }
    // Seeds eight incidents: one marked deleted, one whose text holds quotes, commas and CRLF, and
    // one with accented names and null fields. The others have `assigned_to` differing only in
    // case and `received_at` cycling over days 10 to 12. Two visible files plus one hidden file
    // make three `incident_files` rows.
    void seed()
    {
        test::IncidentSeed a;
        a.title = QStringLiteral("Re: \"至急\" 契約書, 確認");
        a.body_text = QStringLiteral("一行目\r\n二行目");
        a.visible_files = 2;
        a.hidden_files = 1;
        test::insert_incident(cfg, a);
        test::IncidentSeed b;
        b.requester_name.reset();
        b.category.reset();
        b.assigned_to = QStringLiteral("Émile 佐藤");
        b.status = QStringLiteral("completed");
        b.completed_at = QStringLiteral("2026-05-12T17:00:00");
        b.due_date = QStringLiteral("2026-05-01");
        test::insert_incident(cfg, b);
        test::IncidentSeed deleted;
        deleted.is_deleted = 1;
        test::insert_incident(cfg, deleted);
        for (int i = 0; i < 5; ++i) {
            test::IncidentSeed more;
            more.received_at = QStringLiteral("2026-05-%1T08:00:00").arg(10 + i % 3);
            more.assigned_to = i % 2 ? QStringLiteral("b") : QStringLiteral("B");
            test::insert_incident(cfg, more);
        }
    }
    // Returns empty when the file cannot be opened, which the `ASSERT_FALSE` below turns into a
    // failure.
    static QByteArray read_all(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString base, schema, target;
};

TEST_F(BothEnginesTest, CopyKeepsIdsAndCountsAndTheCsvIsTheSameBytes)
{
    seed();
    // A user in the middle of a lock, and the counters of an ID nobody has.
    db::with_retry(cfg, [](db::Connection& c) {
        c.exec(QStringLiteral("INSERT INTO users (login_id, display_name, role, password_hash, password_salt,"
                              " password_iterations, created_at, updated_at, failed_logins, locked_until)"
                              " VALUES ('sato', 'S', 'legal', 'h', 's', 1000, 'x', 'x', 10, '2026-05-01T09:15:00')"));
        c.exec(QStringLiteral("INSERT INTO login_throttle VALUES ('ghost', 7, '2026-05-01T09:00:08')"));
    });
    QStringList lines;
    // Each table's row count is also reported through the callback as a text line, which the
    // `contains` check below reads.
    const auto counts = db::copy_database_to(cfg, target, [&lines](const QString& l) { lines << l; });
    ASSERT_EQ(counts.size(), 8); // the six tables, the stored files' text and the sign-in counters
    // All eight seeded incidents are copied, the deleted one included.
    EXPECT_EQ(counts[1], (QPair<QString, qint64>(QStringLiteral("incidents"), 8)));
    EXPECT_EQ(counts[2], (QPair<QString, qint64>(QStringLiteral("incident_files"), 3)));
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("incidents: 8 行")));

    InboxConfig on_server = cfg;
    on_server.db_url = target;
    db::readonly(on_server, [](db::Connection& c) {
        QSqlQuery q = c.exec(QStringLiteral("SELECT u.failed_logins, u.locked_until, t.failed_logins, t.locked_until"
                                            " FROM users u, login_throttle t WHERE u.login_id = 'sato' AND t.login_key = 'ghost'"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 10);
        EXPECT_EQ(q.value(1).toString(), QStringLiteral("2026-05-01T09:15:00"));
        EXPECT_EQ(q.value(2).toInt(), 7);
        EXPECT_EQ(q.value(3).toString(), QStringLiteral("2026-05-01T09:00:08"));
    });
    // The same export run against the file and against the server must give identical bytes,
    // including order, quoting and line ends.
    const QByteArray from_file = read_all(export_incidents_csv(cfg, true, path(QStringLiteral("a"))));
    const QByteArray from_server = read_all(export_incidents_csv(on_server, true, path(QStringLiteral("b"))));
    ASSERT_FALSE(from_file.isEmpty());
    EXPECT_EQ(from_file, from_server);

    // The sequences continue after the copied ids.
    const qint64 next = IncidentRepo::create(on_server, {.incident_no = QStringLiteral("INQ-2026-9000"),
                                                         .title = QStringLiteral("t"),
                                                         .source_type = QStringLiteral("manual"),
                                                         .received_at = QStringLiteral("2026-05-13T10:00:00"),
                                                         .registered_by = QStringLiteral("x")});
    EXPECT_EQ(next, 9);
}

// The first copy fills the target, so the second must be refused. The listing then shows seven
// incidents: the eight copied less the one marked deleted.
TEST_F(BothEnginesTest, ATargetWithRowsIsRefusedAndLeftAsItWas)
{
    seed();
    db::copy_database_to(cfg, target);
    try {
        db::copy_database_to(cfg, target);
        ADD_FAILURE() << "copied into a database that has rows";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("空ではありません"))) << e.what();
    }
    InboxConfig on_server = cfg;
    on_server.db_url = target;
    EXPECT_EQ(IncidentRepo::list(on_server, {.include_completed = true}).size(), 7u);
}

// Reads on one thread share a server connection; one whose work failed, or that the server
// ended (a restart, an idle timeout), is replaced without the reader noticing.
TEST_F(BothEnginesTest, ReadsReuseTheThreadsServerConnectionAndReplaceABrokenOne)
{
    // Two reads returning the same backend pid show that the thread reuses one server session.
    InboxConfig on_server = cfg;
    on_server.db_url = target;
    const auto backend_pid = [&] {
        return db::readonly(on_server, [](db::Connection& c) {
            return c.scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong();
        });
    };
    const qint64 first = backend_pid();
    EXPECT_EQ(backend_pid(), first);

    // After work that failed, the next read must come from a different backend.
    EXPECT_THROW(db::readonly(on_server, [](db::Connection& c) { c.exec(QStringLiteral("SELECT no_such_column")); }),
                 DatabaseError);
    const qint64 after_failure = backend_pid();
    EXPECT_NE(after_failure, first);

    // Terminates the kept session from outside and then polls `pg_stat_activity` for up to 5 s
    // until it is gone. The next read must notice the dead session and open a new one.
    db::Connection admin(parse_db_url(base));
    admin.exec(QStringLiteral("SELECT pg_terminate_backend(?)"), {after_failure});
    QElapsedTimer waited;
    waited.start();
    while (admin.scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = ?"), {after_failure}).toInt() > 0
           && waited.elapsed() < 5000)
        QThread::msleep(20);
    const qint64 replaced = backend_pid();
    EXPECT_NE(replaced, after_failure);
    EXPECT_EQ(backend_pid(), replaced);
    // Closes the kept session so that it does not hold the schema while `TearDown` drops it.
    db::close_kept_connections();
}

// The tables are made once by an owner; the everyday login only reads and writes rows.
TEST_F(BothEnginesTest, ALoginWithOnlyRowRightsStartsAndRegisters)
{
    // The owner's copy creates the tables, so the clerk role below needs only row rights and
    // sequence usage, never create rights.
    db::copy_database_to(cfg, target);
    const QString role = QStringLiteral("clerk_%1").arg(QCoreApplication::applicationPid());
    db::Connection admin(parse_db_url(base));
    admin.exec(QStringLiteral("SET client_min_messages = warning"));
    admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    admin.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
    admin.exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, role));
    admin.exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA %1 TO %2").arg(schema, role));
    admin.exec(QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA %1 TO %2").arg(schema, role));

    InboxConfig clerk = cfg;
    clerk.db_url = QString(target).replace(QRegularExpression(QStringLiteral("^(postgres(?:ql)?://)(?:[^@/]*@)?")),
                                           QStringLiteral("\\1") + role + QLatin1Char('@'));
    EXPECT_NO_THROW(db::init_db(clerk));
    EXPECT_NO_THROW(IncidentService::create_manual_incident(
        clerk, {.title = QStringLiteral("権限の少ない利用者"), .actor = QStringLiteral("clerk")}));

    // `DROP OWNED` removes the clerk's grants first, because `DROP ROLE` fails while objects still
    // refer to the role.
    db::close_kept_connections(); // the clerk's reads kept a session open
    admin.exec(QStringLiteral("DROP OWNED BY %1").arg(role));
    admin.exec(QStringLiteral("DROP ROLE %1").arg(role));
}

} // namespace

namespace {

/// Table, column and index names a schema script declares (the tables part only: each engine's
/// own search section left out).
QStringList declared_names(const QString& file)
{
    // An unreadable file yields a marker entry naming the file, so two missing scripts cannot
    // compare equal as two empty lists.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("unreadable ") + file};
    QString tables;
    bool inside = false;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        // Lines between a `-- ==== SQLite only` or `-- ==== PostgreSQL only` marker and `-- ====
        // end of ` are skipped, because each engine writes its search section its own way.
        if (line.startsWith(QLatin1String("-- ==== SQLite only")) || line.startsWith(QLatin1String("-- ==== PostgreSQL only")))
            inside = true;
        else if (line.startsWith(QLatin1String("-- ==== end of ")))
            inside = false;
        else if (!inside)
            tables += line + QLatin1Char('\n');
    }
    QStringList names;
    for (const QString& statement : db::split_sql_script(tables)) {
        const QStringList words = statement.simplified().split(QLatin1Char(' '));
        // `CREATE TABLE IF NOT EXISTS name` is six words, so a shorter statement has no name to
        // compare.
        if (words.size() < 6)
            continue;
        names << words.mid(0, 6).join(QLatin1Char(' ')); // CREATE TABLE IF NOT EXISTS name
        if (words.at(1) == QLatin1String("TABLE")) {
            // Everything after the first `(` is split at commas, and the first word of each piece
            // is kept. Constraint lines yield words too, but both scripts are cut the same way, so
            // they still compare.
            const QString body = statement.mid(statement.indexOf(QLatin1Char('(')) + 1);
            for (const QString& column : body.split(QLatin1Char(',')))
                names << QStringLiteral("  ") + column.simplified().section(QLatin1Char(' '), 0, 0);
        }
    }
    return names;
}

// Both scripts are read from the build folder. More than 40 names proves the parser found real
// declarations rather than two equally empty lists.
TEST(Schemas, BothEnginesDeclareTheSameTablesColumnsAndIndexes)
{
    const QString sqlite = QStringLiteral(TESSARY_BIN_DIR "/schema.sql");
    const QString pg = QStringLiteral(TESSARY_BIN_DIR "/schema_pg.sql");
    EXPECT_EQ(declared_names(sqlite), declared_names(pg));
    EXPECT_GT(declared_names(pg).size(), 40);
}

} // namespace
