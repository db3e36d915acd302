/*
 * Tests incident search on both database engines: how a query is split into parts and matched, how
 * query syntax is taken as plain text, which fields and excerpt a hit reports, and how ordering
 * and limits behave. SearchServiceTest registers four incidents a minute apart on a fixed clock,
 * so the order by last update is known. SearchIndexMigrationTest builds a tables-only database and
 * checks the start-up build, its interruption and the replacement of old triggers.
 * PostgresSearchTest captures the index module's warnings to check when the trigram index is used
 * and when search scans instead.
 */
#include "support/temp_data_root.h"

#include "tessary/core/clock.h"
#include "tessary/core/errors.h"
#include "tessary/db/db.h"
#include "tessary/db/search_index_pg.h"
#include "tessary/db/search_index_sqlite.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/repositories/search_repository.h"
#include "tessary/services/incident_service.h"
#include "tessary/services/search_service.h"

#include <QFile>
#include <QProcess>
#include <QCoreApplication>
#include <QSqlQuery>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

const QString ACTOR = QStringLiteral("山田 太郎");

/// Runs SQL with the engine's own shell (sqlite3 on the file, psql on the server), as a person
/// or a script outside the program would; returns its exit code and what it printed on error.
std::pair<int, QString> run_shell(const InboxConfig& cfg, const QString& sql)
{
    // -X skips psql's start-up file, and ON_ERROR_STOP makes the first failing statement end psql
    // with a nonzero code, as -bail does for sqlite3. The exit code therefore tells whether the
    // whole script ran.
    QProcess shell;
    if (db::backend_of(cfg) == db::Backend::PostgreSQL)
        shell.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                             QStringLiteral("ON_ERROR_STOP=1"), cfg.db_url});
    else
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), cfg.resolved_db_path()});
    // A shell program that is not installed fails here, and the message names the packages that
    // provide it.
    if (!shell.waitForStarted(10000))
        return {-1, QStringLiteral("shell not started (apt-get install sqlite3 postgresql-client)")};
    // The SQL goes in on standard input. Closing the channel ends that input; without it the shell
    // would keep waiting for more.
    shell.write(sql.toUtf8());
    shell.closeWriteChannel();
    // On a timeout the process is killed and then waited for, so no shell outlives the test.
    if (!shell.waitForFinished(30000)) {
        shell.kill();
        shell.waitForFinished();
        return {-1, QStringLiteral("shell timed out")};
    }
    // A crash gives -1, as a failed start does. Only a normal exit passes its own code through.
    return {shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1,
            QString::fromUtf8(shell.readAllStandardError())};
}

// Counts the rows in search_pending, the queue of changes not yet written to the index. The tests
// expect zero after the program's own writes, after a refresh and after a start.
qint64 queued(const InboxConfig& cfg)
{
    return db::readonly(cfg, [](db::Connection& c) {
        return c.scalar(QStringLiteral("SELECT COUNT(*) FROM search_pending")).toLongLong();
    });
}

/// Four incidents registered as a user would, one minute apart (the last one updated last).
class SearchServiceTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        TempDataRoot::SetUp();
        // Each incident is created one tick later than the one before, so the creation order is
        // outsourcing, nda, rules, minutes. Later writes within the same minute keep that order.
        tick();
        outsourcing = IncidentService::create_manual_incident(
            cfg, {.title = QStringLiteral("業務委託契約書のレビュー依頼"),
                  .actor = ACTOR,
                  .requester_name = QStringLiteral("佐藤 花子"),
                  .requester_email = QStringLiteral("hanako.sato@example.co.jp"),
                  .requester_department = QStringLiteral("営業部"),
                  .body_text = QStringLiteral("新規取引先との業務委託契約について、損害賠償条項を確認してください。")});
        tick();
        nda = IncidentService::create_manual_incident(
            cfg, {.title = QStringLiteral("NDA確認"),
                  .actor = ACTOR,
                  .requester_department = QStringLiteral("購買部"),
                  .body_text = QStringLiteral("秘密保持契約の雛形です。価格表 \"A*B\" (税込) を添付します。"),
                  .initial_note = QStringLiteral("先方の法務部と直接調整済み")});
        tick();
        rules = IncidentService::create_manual_incident(
            cfg, {.title = QStringLiteral("就業規則改定の相談"), .actor = ACTOR, .body_text = QStringLiteral("人事部より")});
        // The title and body of rules do not contain 契約. Only this file name does, and the
        // underscore in the name is what the "_" query finds.
        IncidentService::add_file(cfg, rules, write_file(QStringLiteral("in/雇用契約_ドラフト.docx"), "docx"),
                                  FileKind::RECEIVED, ACTOR);
        tick();
        minutes = IncidentService::create_manual_incident(
            cfg, {.title = QStringLiteral("取締役会議事録の確認"), .actor = ACTOR, .body_text = QStringLiteral("株主総会前")});
        // minutes is withdrawn so that the tests can show a withdrawn incident is still found.
        IncidentService::change_status(cfg, minutes, IncidentStatus::WITHDRAWN, ACTOR);
    }

    void tick()
    {
        // Each call moves the fixed clock on by 60 seconds from 9:00, so the first tick sets 9:01.
        m_now = m_now.addSecs(60);
        clock::set_fixed(m_now);
    }

    // Gives the hit ids in the service's order; the cases compare them with the expected order,
    // last update first.
    std::vector<qint64> ids(const QString& text, int limit = SearchService::DEFAULT_LIMIT)
    {
        std::vector<qint64> out;
        for (const SearchHit& hit : SearchService::search_incidents(cfg, text, limit).hits)
            out.push_back(hit.incident.id);
        return out;
    }

    SearchHit only_hit(const QString& text)
    {
        const SearchResult r = SearchService::search_incidents(cfg, text);
        EXPECT_EQ(r.hits.size(), 1u) << text.toStdString();
        // When the count is not one, a default hit is returned, so the caller's expectations fail
        // instead of reading an empty list.
        return r.hits.empty() ? SearchHit{} : r.hits.front();
    }

    QDateTime m_now{QDate(2026, 5, 1), QTime(9, 0)};
    qint64 outsourcing = 0, nda = 0, rules = 0, minutes = 0;
};

TEST_F(SearchServiceTest, QueryRules)
{
    using Ids = std::vector<qint64>;
    // 契約 is two characters, so it takes the substring path. It finds rules by its file name, nda
    // by 秘密保持契約 in its body, and outsourcing by its title.
    const struct
    {
        const char* text;
        Ids expected; // last update first
    } cases[] = {
        // Two characters: the substring fallback, across title, body and file name.
        {"契約", {rules, nda, outsourcing}},
        // Three characters inside a longer run of kanji, through the index.
        {"委託契約", {outsourcing}},
        {"nda", {nda}},
        // Every part must match; ASCII and ideographic blanks both separate parts.
        {"契約 営業部", {outsourcing}},
        {"  契約　損害賠償  ", {outsourcing}},
        {"契約 株主", {}},
        // A withdrawn incident is found like any other.
        {"議事録", {minutes}},
        // Requester e-mail and department.
        {"hanako", {outsourcing}},
        {"購買部", {nda}},
        // Nothing to search.
        {"", {}},
        {" 　 ", {}},
    };
    // The ids must equal the expected list exactly, order included.
    for (const auto& c : cases)
        EXPECT_EQ(ids(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST_F(SearchServiceTest, QuerySyntaxIsSearchedAsPlainText)
{
    // The literal text is found; operators, prefixes, column filters and stray quotes neither
    // fail nor widen the search.
    EXPECT_EQ(ids(QStringLiteral("\"A*B\"")), std::vector<qint64>{nda});
    // The parentheses match as plain characters in nda's body, which holds (税込).
    EXPECT_EQ(ids(QStringLiteral("(税込)")), std::vector<qint64>{nda});
    // Each part must appear literally. For example, "NDA*" needs NDA followed by an asterisk, and
    // "契約 OR 議事録" needs the part OR as well, so none of these texts matches any incident.
    for (const char* text : {"title:NDA", "NDA*", "NEAR(契約 依頼)", "契約 OR 議事録", "NOT 契約", "\"\"\"",
                             "契約書 AND", "' OR 1=1 --", "%", "\\", "{title}: 依頼", "^業務", "-契約"})
        EXPECT_TRUE(ids(QString::fromUtf8(text)).empty()) << text;
    // Wildcards and quotes of one or two characters are plain characters too.
    EXPECT_EQ(ids(QStringLiteral("_")), std::vector<qint64>{rules});
    // A lone double quote, and the quote followed by A, find nda through "A*B" in its body.
    EXPECT_EQ(ids(QStringLiteral("\"")), std::vector<qint64>{nda});
    EXPECT_EQ(ids(QStringLiteral("\"A")), std::vector<qint64>{nda});
}

TEST_F(SearchServiceTest, MatchedFieldsAndExcerpt)
{
    // ドラフト appears only in rules' file name, so Files is the only matched field and the excerpt is
    // the whole short name.
    const SearchHit file = only_hit(QStringLiteral("ドラフト"));
    EXPECT_EQ(file.incident.id, rules);
    EXPECT_EQ(file.matched_fields, std::vector<SearchField>{SearchField::Files});
    EXPECT_EQ(file.excerpt, QStringLiteral("雇用契約_ドラフト.docx"));

    // 直接調整 appears only in nda's initial note, so Notes is the only matched field.
    const SearchHit note = only_hit(QStringLiteral("直接調整"));
    EXPECT_EQ(note.incident.id, nda);
    EXPECT_EQ(note.matched_fields, std::vector<SearchField>{SearchField::Notes});

    // 業務委託 is in both the title and the body of outsourcing; the fields come back in the order
    // Title, Body.
    const SearchHit both = only_hit(QStringLiteral("業務委託"));
    EXPECT_EQ(both.matched_fields, (std::vector<SearchField>{SearchField::Title, SearchField::Body}));
    EXPECT_EQ(both.incident.status, IncidentStatus::NEW);
    // The hit carries the incident's current status, here WITHDRAWN.
    EXPECT_EQ(only_hit(QStringLiteral("議事録")).incident.status, IncidentStatus::WITHDRAWN);

    // A long field is cut around the match, on whole characters.
    EXPECT_EQ(SearchService::detail::excerpt(QStringLiteral("あ").repeated(40) + QStringLiteral("契約") +
                                                 QStringLiteral("い").repeated(60),
                                             QStringLiteral("契約")),
              QChar(0x2026) + QStringLiteral("あ").repeated(16) + QStringLiteral("契約") + QStringLiteral("い").repeated(48)
                  + QChar(0x2026));
}

TEST_F(SearchServiceTest, NumberTypedWholeComesFirst)
{
    // outsourcing's number is read from the repository rather than built by the test.
    const QString no = IncidentRepo::get(cfg, outsourcing)->incident_no;
    // Two later incidents mention the number; the incident itself still leads.
    tick();
    // The notes make nda and then rules the most recently updated, yet outsourcing stays first
    // because its own number is matched whole; the other two follow in last-update order.
    IncidentService::add_note(cfg, nda, QStringLiteral("関連: ") + no, ACTOR);
    tick();
    IncidentService::add_note(cfg, rules, no + QStringLiteral(" と同じ論点"), ACTOR);
    EXPECT_EQ(ids(no), (std::vector<qint64>{outsourcing, rules, nda}));
    // The lowercased number still matches, so the comparison ignores case.
    EXPECT_EQ(ids(no.toLower()), (std::vector<qint64>{outsourcing, rules, nda}));
    // Also within a tight limit.
    EXPECT_EQ(ids(no, 1), std::vector<qint64>{outsourcing});
}

TEST_F(SearchServiceTest, ChangesAreFoundAtOnce)
{
    // The new title is found and the old one is gone with no refresh between, because the
    // program's own writes reach the index at once.
    IncidentService::update_incident_info(cfg, minutes, {{QStringLiteral("title"), QStringLiteral("臨時株主総会の招集通知")}},
                                          {}, ACTOR);
    EXPECT_EQ(ids(QStringLiteral("招集通知")), std::vector<qint64>{minutes});
    EXPECT_TRUE(ids(QStringLiteral("取締役会")).empty());

    IncidentService::add_note(cfg, outsourcing, QStringLiteral("再委託の可否を確認"), ACTOR);
    EXPECT_EQ(ids(QStringLiteral("再委託の可否")), std::vector<qint64>{outsourcing});
    // The older note of that incident is still found too.
    IncidentService::add_note(cfg, nda, QStringLiteral("二件目のメモ"), ACTOR);
    // Both parts must match, and they come from two different notes of nda, so adding a note keeps
    // the older one in the index.
    EXPECT_EQ(ids(QStringLiteral("直接調整 二件目")), std::vector<qint64>{nda});

    const qint64 file = IncidentService::add_file(cfg, nda, write_file(QStringLiteral("in/署名済みNDA.pdf"), "pdf"),
                                                  FileKind::RECEIVED, ACTOR);
    EXPECT_EQ(ids(QStringLiteral("署名済み")), std::vector<qint64>{nda});
    // A hidden file keeps its incident findable.
    IncidentFileRepo::hide_file(cfg, file);
    // A hidden file's name still matches, and the hit is the incident.
    EXPECT_EQ(ids(QStringLiteral("署名済み")), std::vector<qint64>{nda});

    // A deleted incident is never found.
    db::with_retry(cfg, [&](db::Connection& c) {
        // Setting the flag directly is enough to drop nda from every result.
        c.exec(QStringLiteral("UPDATE incidents SET is_deleted = 1 WHERE id = ?"), {nda});
    });
    EXPECT_TRUE(ids(QStringLiteral("署名済み")).empty());
}

TEST_F(SearchServiceTest, OtherToolsWriteTheDatabaseAndSearchFollowsAtTheNextRefresh)
{
    // The program's own writes leave nothing queued: their normal forms commit with them.
    IncidentService::add_note(cfg, rules, QStringLiteral("就業時間の条項"), ACTOR);
    // The program's own note is indexed as it commits, so nothing waits in the queue.
    EXPECT_EQ(queued(cfg), 0);

    // The file of rules is looked up so that the shell can delete its row.
    const qint64 file = IncidentFileRepo::list_files(cfg, rules, true).front().id;
    // Three changes made outside the program: a title, nda's note, and the rules file. Triggers
    // queue them, so the queue grows.
    const auto [code, error] = run_shell(
        cfg, QStringLiteral("UPDATE incidents SET title = '臨時株主総会の招集通知' WHERE id = %1;\n"
                            "UPDATE incident_notes SET note_text = '相手方の法務と調整中' WHERE incident_id = %2;\n"
                            "DELETE FROM incident_files WHERE id = %3;\n")
                 .arg(minutes)
                 .arg(nda)
                 .arg(file));
    ASSERT_EQ(code, 0) << error.toStdString();
    EXPECT_GT(queued(cfg), 0);

    // The home list's refresh writes them; the old texts are gone from the index.
    SearchRepo::write_pending(cfg);
    // After write_pending the queue is empty, new texts are found, and old texts are not.
    EXPECT_EQ(queued(cfg), 0);
    EXPECT_EQ(ids(QStringLiteral("招集通知")), std::vector<qint64>{minutes});
    EXPECT_TRUE(ids(QStringLiteral("取締役会議事録")).empty());
    EXPECT_EQ(ids(QStringLiteral("相手方の法務")), std::vector<qint64>{nda});
    EXPECT_TRUE(ids(QStringLiteral("直接調整済み")).empty());
    EXPECT_TRUE(ids(QStringLiteral("雇用契約_ドラフト")).empty());
    // The note the program added to rules before the outside changes is still indexed.
    EXPECT_EQ(ids(QStringLiteral("就業時間")), std::vector<qint64>{rules});

    // A search writes what was queued before it looks, as does the next start; an incident
    // added or removed outside the program comes and goes too.
    ASSERT_EQ(run_shell(cfg, QStringLiteral("UPDATE incidents SET body_text = 'ＡＢＣ－１号の覚書' WHERE id = %1;\n"
                                            "INSERT INTO incidents (incident_no, title, source_type, received_at, "
                                            "registered_by, status, waiting_on, body_text, body_text_format, created_at, "
                                            "updated_at, is_deleted) VALUES ('INQ-2026-0900', '外部から登録した件', "
                                            "'manual', '2026-05-01T10:00:00', 'u', 'new', 'legal', '', 'plain', "
                                            "'2026-05-01T10:00:00', '2026-05-01T10:00:00', 0);\n"
                                            "DELETE FROM incident_notes WHERE incident_id = %2;\n"
                                            "DELETE FROM incident_status_logs WHERE incident_id = %2;\n"
                                            "DELETE FROM incident_timeline WHERE incident_id = %2;\n"
                                            "DELETE FROM incidents WHERE id = %2;\n")
                                 .arg(outsourcing)
                                 .arg(rules))
                  .first,
              0);
    // A search first writes what the script queued. The full-width ＡＢＣ－１号 in outsourcing's body is
    // found by abc-1号, the row inserted by SQL appears, and rules is gone after its row and
    // dependent rows were deleted.
    EXPECT_EQ(ids(QStringLiteral("abc-1号")), std::vector<qint64>{outsourcing});
    EXPECT_EQ(ids(QStringLiteral("外部から登録")).size(), 1u);
    EXPECT_TRUE(ids(QStringLiteral("就業規則")).empty());
    ASSERT_EQ(run_shell(cfg, QStringLiteral("UPDATE incidents SET title = '起動時に反映' WHERE id = %1;\n").arg(nda)).first, 0);
    // init_db, as at the next start, also writes the queue and leaves it empty.
    db::init_db(cfg);
    EXPECT_EQ(queued(cfg), 0);
    EXPECT_EQ(ids(QStringLiteral("起動時に反映")), std::vector<qint64>{nda});
}

TEST_F(SearchServiceTest, LimitAndMore)
{
    // Three incidents contain 契約. A limit of 2 returns two hits with more set, a limit of 3
    // returns all of them with more clear, and a limit of 0 throws ValueError.
    const SearchResult two = SearchService::search_incidents(cfg, QStringLiteral("契約"), 2);
    ASSERT_EQ(two.hits.size(), 2u);
    EXPECT_TRUE(two.more);
    EXPECT_FALSE(SearchService::search_incidents(cfg, QStringLiteral("契約"), 3).more);
    EXPECT_THROW(SearchService::search_incidents(cfg, QStringLiteral("契約"), 0), ValueError);
}

TEST_F(SearchServiceTest, CostlyQueriesAreCappedAndEngineErrorsSaidInJapanese)
{
    // Splitting is cut at 16 parts before any comparing, and at 256 characters of input.
    QString many;
    // 5000 parts w0 to w4999: w0 to w9 take 30 characters and w10 to w15 take 24, so 16 parts fit
    // within 256 characters and the cut at MAX_PARTS leaves w15 last.
    for (int i = 0; i < 5000; ++i)
        many += QStringLiteral("w%1 ").arg(i);
    const QStringList parts = SearchService::detail::split_parts(many);
    ASSERT_EQ(parts.size(), SearchService::MAX_PARTS);
    EXPECT_EQ(parts.last(), QStringLiteral("w15"));
    // A single part of 100000 characters is cut to MAX_QUERY_CHARS.
    EXPECT_EQ(SearchService::detail::split_parts(QString(100000, u'x')).first().size(), SearchService::MAX_QUERY_CHARS);

    // Runs count three in the index; long parts are looked up by their start.
    EXPECT_EQ(SearchService::detail::index_part(QStringLiteral("aaaaaab😀😀😀😀")), QStringLiteral("aaab😀😀😀"));
    // As with the six a's and four emoji just above (each emoji counts as one character though it
    // takes two UTF-16 units), a run of 1000 契 keeps three.
    EXPECT_EQ(SearchService::detail::index_part(QString(1000, u'契')), QString(3, u'契'));
    // A long part without runs is cut to MAX_INDEXED_CHARS characters.
    EXPECT_EQ(SearchService::detail::index_part(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789")).size(),
              SearchService::MAX_INDEXED_CHARS);

    // A long run in a body and in the query: the incident is found, with no engine failure.
    const qint64 run = IncidentService::create_manual_incident(
        cfg, {.title = QStringLiteral("連続"), .actor = ACTOR, .body_text = QString(1024 * 1024, u'a')});
    // Queries of 200, 1000 and 32767 a's each find the 1 MiB body.
    for (const int n : {200, 1000, 32767})
        EXPECT_EQ(ids(QString(n, u'a')), std::vector<qint64>{run}) << n;

    // An engine failure reaches the caller as the Japanese search error.
    if (on_postgresql())
        return;
    // Dropping the SQLite index table makes the next search fail inside the engine. The test
    // returned before this on PostgreSQL.
    db::with_retry(cfg, [&](db::Connection& c) {
        c.exec(QStringLiteral("DROP TABLE incident_search"));
        return 0;
    });
    try {
        // Four characters take the index path, which meets the dropped table.
        SearchService::search_incidents(cfg, QStringLiteral("委託契約"));
        FAIL() << "no error";
    } catch (const SearchService::SearchError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("検索できませんでした。検索語を短くするか、別の言葉でお試しください。"));
    }
}

// ---------------------------------------------------------------------------------------------
// A database from before the index gains it at start-up.

class SearchIndexMigrationTest : public test::TempDataRoot
{
protected:
    /// A database with the tables only, holding an incident with a note and a file.
    InboxConfig old_database()
    {
        // A copy of the config with its own data root, so that the old database sits apart from
        // the fixture's.
        InboxConfig old = cfg;
        old.data_root = path(QStringLiteral("old"));
        QFile script(db::find_schema_script());
        EXPECT_TRUE(script.open(QIODevice::ReadOnly));
        // Only the tables section of the schema script is run, without the search objects, as in a
        // database made before the index.
        const QStringList tables = db::split_sql_script(db::split_schema_sections(QString::fromUtf8(script.readAll())).tables);
        db::with_retry(old, [&](db::Connection& c) {
            for (const QString& s : tables)
                c.exec(s);
        });
        db::with_retry(old, [&](db::Connection& c) {
            // The recursive CTE counts k from 1 up to the bound value count and inserts one
            // incident for each k, numbered INQ-2025-0001 upward, all with one timestamp.
            c.exec(QStringLiteral(
                       "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
                       "INSERT INTO incidents (incident_no, title, source_type, received_at, registered_by, status, "
                       "waiting_on, body_text, body_text_format, created_at, updated_at, is_deleted) "
                       "SELECT printf('INQ-2025-%04d', k), '過去案件 ' || k, 'manual', '2025-04-01T09:00:00', 'u', 'new', "
                       "'legal', '', 'plain', '2025-04-01T09:00:00', '2025-04-01T09:00:00', 0 FROM n"),
                   {count});
        });
        NewIncident v;
        v.incident_no = QStringLiteral("INQ-2025-9999");
        v.title = QStringLiteral("古い売買契約の相談");
        v.received_at = QStringLiteral("2025-04-01T09:00:00");
        v.registered_by = ACTOR;
        // This row is number count + 1. Its title, note and file name are what the searches below
        // look for.
        last = IncidentRepo::create(old, v);
        IncidentNoteRepo::add_note(old, last, QStringLiteral("印紙税の扱いを確認"), ACTOR);
        IncidentFileRepo::add_file(old, {.incident_id = last, .original_filename = QStringLiteral("売買契約書_旧版.pdf")});
        return old;
    }

    bool index_exists(const InboxConfig& c)
    {
        // Any object in sqlite_master whose name starts incident_search counts as a sign that the
        // index is present.
        return db::readonly(c, [](db::Connection& conn) {
            return conn.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'incident_search%'"))
                       .toInt()
                > 0;
        });
    }

    const int count = static_cast<int>(db::detail::INDEX_BATCH) + 5; // two batches, one more row below
    qint64 last = 0;
};

TEST_F(SearchIndexMigrationTest, OldDatabaseIsIndexedAtStartAndSearchable)
{
    if (on_postgresql())
        GTEST_SKIP() << "SQLite's index (PostgreSQL's: PostgresSearchTest)";
    const InboxConfig old = old_database();
    EXPECT_FALSE(index_exists(old));

    std::vector<std::pair<qint64, qint64>> steps;
    // Progress comes as (done, total) pairs: it starts at (0, count + 1) and ends at (count + 1,
    // count + 1), with at least one step between them.
    db::init_db(old, {}, [&](qint64 done, qint64 total) { steps.emplace_back(done, total); });
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front(), std::make_pair(qint64{0}, qint64{count + 1}));
    EXPECT_EQ(steps.back(), std::make_pair(qint64{count + 1}, qint64{count + 1}));

    // INQ-2025-0001 and 過去案件 2005 show that rows from the bulk insert were indexed, not only the
    // last one.
    for (const char* text : {"売買契約", "印紙税", "旧版", "INQ-2025-0001", "過去案件 2005"})
        EXPECT_FALSE(SearchService::search_incidents(old, QString::fromUtf8(text)).hits.empty()) << text;
    EXPECT_EQ(SearchService::search_incidents(old, QStringLiteral("印紙税")).hits.front().incident.id, last);
    // A word in more incidents than the index lookup takes one by one: the list order still holds.
    const SearchResult wide = SearchService::search_incidents(old, QStringLiteral("過去案件"), 3);
    ASSERT_EQ(wide.hits.size(), 3u);
    EXPECT_TRUE(wide.more);
    EXPECT_EQ(wide.hits[0].incident.incident_no, QStringLiteral("INQ-2025-2005"));
    EXPECT_EQ(wide.hits[2].incident.incident_no, QStringLiteral("INQ-2025-2003"));
    // Every row is kept and indexed once; the next start builds nothing.
    EXPECT_EQ(IncidentRepo::list(old, {.include_completed = true}).size(), static_cast<size_t>(count + 1));
    // The index holds exactly one row for each incident.
    EXPECT_EQ(db::readonly(old, [](db::Connection& c) {
                  return c.scalar(QStringLiteral("SELECT COUNT(*) FROM incident_search")).toInt();
              }),
              count + 1);
    steps.clear();
    // A second start with the index complete reports no progress at all.
    db::init_db(old, {}, [&](qint64 done, qint64 total) { steps.emplace_back(done, total); });
    EXPECT_TRUE(steps.empty());
}

TEST_F(SearchIndexMigrationTest, InterruptedBuildLeavesTheDatabaseAsItWasAndRunsAgain)
{
    if (on_postgresql())
        GTEST_SKIP() << "SQLite's index";
    const InboxConfig old = old_database();
    // The callback throws at the first step past 0, in the middle of the build. The exception
    // reaches the caller, and the index objects are left absent.
    EXPECT_THROW(db::init_db(old, {},
                             [](qint64 done, qint64) {
                                 if (done > 0)
                                     throw std::runtime_error("interrupted");
                             }),
                 std::runtime_error);
    EXPECT_FALSE(index_exists(old));
    EXPECT_EQ(IncidentRepo::list(old, {.include_completed = true}).size(), static_cast<size_t>(count + 1));

    // A lost trigger (an object of the index missing) also makes the next start rebuild it.
    db::init_db(old);
    db::with_retry(old, [](db::Connection& c) { c.exec(QStringLiteral("DROP TRIGGER incident_search_note_insert")); });
    IncidentNoteRepo::add_note(old, last, QStringLiteral("索引に載らなかったメモ"), ACTOR);
    EXPECT_TRUE(SearchService::search_incidents(old, QStringLiteral("載らなかった")).hits.empty());
    // The start notices the missing trigger and rebuilds, and the note is then found.
    db::init_db(old);
    EXPECT_EQ(SearchService::search_incidents(old, QStringLiteral("載らなかった")).hits.size(), 1u);
}

TEST_F(SearchIndexMigrationTest, TriggersCallingTheProgramsFunctionAreReplacedWithoutIndexingAgain)
{
    if (on_postgresql())
        GTEST_SKIP() << "SQLite's triggers (PostgreSQL's never called a function of the program)";
    // A database as an older program left it: indexed, its triggers calling tessary_norm.
    const InboxConfig old = old_database();
    // After indexing, the triggers feeding search_pending and the queue table are dropped, and the
    // older triggers are installed from the test data script.
    db::init_db(old);
    QFile legacy(QStringLiteral(TESSARY_TEST_DATA_DIR "/schema/search_triggers_calling_tessary_norm.sql"));
    ASSERT_TRUE(legacy.open(QIODevice::ReadOnly));
    db::with_retry(old, [&](db::Connection& c) {
        // The names are collected and the query finished before any DROP, so no statement runs
        // while the SELECT is still open.
        QSqlQuery q = c.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%search_pending%'"));
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        q.finish();
        for (const QString& name : names)
            c.exec(QStringLiteral("DROP TRIGGER %1").arg(name));
        c.exec(QStringLiteral("DROP TABLE search_pending"));
        for (const QString& s : db::split_sql_script(QString::fromUtf8(legacy.readAll())))
            c.exec(s);
    });
    // The fault itself: the sqlite3 shell cannot change a title.
    const QString rename = QStringLiteral("UPDATE incidents SET title = '売買契約の再交渉' WHERE id = %1;\n").arg(last);
    // The sqlite3 shell has no tessary_norm function, so the old trigger makes the update fail.
    const auto [refused, error] = run_shell(old, rename);
    EXPECT_NE(refused, 0);
    EXPECT_TRUE(error.contains(QStringLiteral("no such function: tessary_norm"))) << error.toStdString();

    std::vector<std::pair<qint64, qint64>> steps;
    // The start replaces the triggers without progress steps, meaning without building the index
    // again, and legacy_triggers finds none left.
    db::init_db(old, {}, [&](qint64 done, qint64 total) { steps.emplace_back(done, total); });
    EXPECT_TRUE(steps.empty()) << "indexed again";
    EXPECT_TRUE(db::readonly(old, [](db::Connection& c) { return db::detail::legacy_triggers(c); }).isEmpty());
    EXPECT_EQ(SearchService::search_incidents(old, QStringLiteral("印紙税")).hits.size(), 1u);

    // With the new triggers the shell's update succeeds and is queued. write_pending then puts the
    // new title in the index and takes the old one out.
    const auto [code, after] = run_shell(old, rename);
    ASSERT_EQ(code, 0) << after.toStdString();
    SearchRepo::write_pending(old);
    EXPECT_EQ(SearchService::search_incidents(old, QStringLiteral("再交渉")).hits.size(), 1u);
    EXPECT_TRUE(SearchService::search_incidents(old, QStringLiteral("古い売買契約")).hits.empty());
    // The next start finds nothing to change.
    db::init_db(old, {}, [&](qint64 done, qint64 total) { steps.emplace_back(done, total); });
    EXPECT_TRUE(steps.empty());
}

TEST(SchemaSections, SearchSectionIsCutAtItsMarkers)
{
    // Text between the two marker comments goes to s.search and the rest to s.tables.
    // search_objects gives each created object as a kind and a name.
    const db::SchemaSections s = db::split_schema_sections(
        QStringLiteral("CREATE TABLE a (x);\n-- ==== SQLite only: full-text search ===\nCREATE VIEW IF NOT EXISTS v AS "
                       "SELECT 1;\n-- ==== end of SQLite only ===\nCREATE TABLE b (y);\n"));
    EXPECT_EQ(db::split_sql_script(s.tables), (QStringList{QStringLiteral("CREATE TABLE a (x)"), QStringLiteral("CREATE TABLE b (y)")}));
    EXPECT_EQ(db::detail::search_objects(db::split_sql_script(s.search)),
              (QList<std::pair<QString, QString>>{{QStringLiteral("view"), QStringLiteral("v")}}));
}

// ---------------------------------------------------------------------------------------------
// PostgreSQL: normal forms written by the program, a trigram index where the server allows it.

QStringList g_warnings;

// Keeps only warnings from the tessary.db.search_index category, so that a test can count why
// search fell back to a scan.
void keep_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && context.category && QLatin1String(context.category) == QLatin1String("tessary.db.search_index"))
        g_warnings << message;
}

class PostgresSearchTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        TempDataRoot::SetUp();
        if (!on_postgresql())
            GTEST_SKIP() << "PostgreSQL only";
        // Cached answers about the trigram index are cleared before and after each test, so one
        // test's answer does not carry into the next.
        db::detail::forget_trigram_answers();
        g_warnings.clear();
        m_previous = qInstallMessageHandler(keep_warnings);
    }
    void TearDown() override
    {
        // The handler was installed only when SetUp did not skip, so it is restored only then.
        if (on_postgresql())
            qInstallMessageHandler(m_previous);
        db::detail::forget_trigram_answers();
        TempDataRoot::TearDown();
    }
    qint64 incident(const InboxConfig& c, const QString& title, const QString& body)
    {
        return IncidentService::create_manual_incident(c, {.title = title, .actor = ACTOR, .body_text = body});
    }
    std::vector<qint64> ids(const InboxConfig& c, const QString& text)
    {
        std::vector<qint64> out;
        for (const SearchHit& hit : SearchService::search_incidents(c, text).hits)
            out.push_back(hit.incident.id);
        return out;
    }
    bool usable(const InboxConfig& c)
    {
        // Asks the index module whether the trigram index can serve queries on this database URL.
        return db::readonly(c, [&](db::Connection& conn) { return db::trigram_index_usable(conn, c.db_url); });
    }
    /// Finds Japanese and width-folded text by parts long and short, whatever the path.
    void finds_by_every_path(const InboxConfig& c)
    {
        // The full-width ＮＤＡ and the half-width ｹｲﾔｸ must be found by nda and ケイヤク. The second
        // incident shows that a query does not return everything.
        const qint64 id = incident(c, QStringLiteral("ＮＤＡの件"), QStringLiteral("ｹｲﾔｸ書と業務委託契約書"));
        incident(c, QStringLiteral("別件"), QStringLiteral("議事録"));
        for (const char* text : {"nda", "ケイヤク", "委託契約書", "契約書 nd", "ｹｲ"})
            EXPECT_EQ(ids(c, QString::fromUtf8(text)), std::vector<qint64>{id}) << text;
        EXPECT_TRUE(ids(c, QStringLiteral("存在しない語")).empty());
    }
    QtMessageHandler m_previous = nullptr;
};

TEST_F(PostgresSearchTest, NormalFormsAreWrittenAndTheTrigramIndexIsUsed)
{
    EXPECT_TRUE(usable(cfg)) << g_warnings.join(u'\n').toStdString();
    finds_by_every_path(cfg);
    // What the server holds is the normal form; a change is found at once.
    const qint64 id = ids(cfg, QStringLiteral("nda")).front();
    // The full-width note must reach search_text folded as abc-1条項, as the content check below
    // shows.
    IncidentService::add_note(cfg, id, QStringLiteral("ＡＢＣ－１条項"), ACTOR);
    EXPECT_EQ(ids(cfg, QStringLiteral("abc-1")), std::vector<qint64>{id});
    // A word on more incidents than the page holds fills it from the top of the list.
    const qint64 later = incident(cfg, QStringLiteral("契約書の再確認"), QStringLiteral("委託契約書の件"));
    // later also contains 委託契約書 and is the newer incident, so with a limit of 1 it fills the page
    // and more is set.
    const SearchResult page = SearchService::search_incidents(cfg, QStringLiteral("委託契約書"), 1);
    ASSERT_EQ(page.hits.size(), 1u);
    EXPECT_EQ(page.hits[0].incident.id, later);
    EXPECT_TRUE(page.more);
    const QString content = db::readonly(cfg, [&](db::Connection& c) {
        return c.scalar(QStringLiteral("SELECT content FROM search_text WHERE id = ?"), {id}).toString();
    });
    EXPECT_TRUE(content.contains(QStringLiteral("nda")) && content.contains(QStringLiteral("abc-1条項")))
        << content.toStdString();
    // The index answers a Japanese word (a scan ruled out, so the plan says whether it can).
    const QString plan = db::with_retry(cfg, [&](db::Connection& c) {
        // SET LOCAL lasts only for this transaction. With sequential scans off, the plan names the
        // trigram index if the index can answer a Japanese LIKE.
        c.exec(QStringLiteral("SET LOCAL enable_seqscan = off"));
        QSqlQuery q = c.exec(QStringLiteral("EXPLAIN SELECT id FROM search_text WHERE content LIKE '%委託契約%'"));
        QString out;
        while (q.next())
            out += q.value(0).toString() + u'\n';
        return out;
    });
    EXPECT_TRUE(plan.contains(QStringLiteral("Bitmap Index Scan on idx_search_text_trgm"))) << plan.toStdString();
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(u'\n').toStdString();
}

TEST_F(PostgresSearchTest, DatabaseFromBeforeTheNormalFormsIsFilledAtStart)
{
    const qint64 id = incident(cfg, QStringLiteral("ＮＤＡの件"), QStringLiteral("業務委託契約書"));
    incident(cfg, QStringLiteral("別件"), QStringLiteral("議事録"));
    // As a database from before: no search_text, no queue.
    db::with_retry(cfg, [](db::Connection& c) {
        c.exec(QStringLiteral("DROP TABLE search_text"));
        c.exec(QStringLiteral("DELETE FROM search_pending"));
    });
    std::vector<std::pair<qint64, qint64>> steps;
    db::init_db(cfg, {}, [&](qint64 done, qint64 total) { steps.emplace_back(done, total); });
    ASSERT_FALSE(steps.empty());
    // Two incidents, so progress runs from (0, 2) to (2, 2).
    EXPECT_EQ(steps.front(), std::make_pair(qint64{0}, qint64{2}));
    EXPECT_EQ(steps.back(), std::make_pair(qint64{2}, qint64{2}));
    // The cached answer is cleared so that usability is checked against the rebuilt table.
    db::detail::forget_trigram_answers();
    EXPECT_TRUE(usable(cfg)) << g_warnings.join(u'\n').toStdString();
    EXPECT_EQ(ids(cfg, QStringLiteral("nda 委託契約")), std::vector<qint64>{id});
    // Nothing queued: a start writes nothing.
    steps.clear();
    db::init_db(cfg, {}, [&](qint64 done, qint64 total) { steps.emplace_back(done, total); });
    EXPECT_TRUE(steps.empty());
}

TEST_F(PostgresSearchTest, WithoutTheExtensionSearchScansAndSaysWhyOnce)
{
    // CASCADE also drops the trigram index that depends on the extension. Search still finds
    // everything by scanning, and warns once although many queries run.
    db::with_retry(cfg, [](db::Connection& c) { c.exec(QStringLiteral("DROP EXTENSION IF EXISTS pg_trgm CASCADE")); });
    EXPECT_FALSE(usable(cfg));
    finds_by_every_path(cfg);
    ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join(u'\n').toStdString();
    EXPECT_TRUE(g_warnings.front().startsWith(QStringLiteral("PostgreSQL に拡張 pg_trgm がないため"))) << g_warnings.front().toStdString();
}

TEST_F(PostgresSearchTest, UnderCharacterTypeCJapaneseIsScanned)
{
    // A database whose character type gives Japanese no trigrams: the extension and index are
    // made, but search does not rely on them.
    QUrl url(test::postgresql_test_url());
    // The process id in the name keeps concurrent test runs from sharing one database.
    const QString name = QStringLiteral("tessary_ctype_c_%1").arg(QCoreApplication::applicationPid());
    {
        db::Connection admin(parse_db_url(test::postgresql_test_url()));
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
        // PostgreSQL requires template0 for a database whose LC_CTYPE differs from that of the
        // default template.
        admin.exec(QStringLiteral("CREATE DATABASE %1 LC_CTYPE 'C' TEMPLATE template0").arg(name));
    }
    url.setPath(QLatin1Char('/') + name);
    InboxConfig c = cfg;
    c.db_url = url.toString();
    db::init_db(c);
    EXPECT_FALSE(usable(c));
    finds_by_every_path(c);
    ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join(u'\n').toStdString();
    EXPECT_TRUE(g_warnings.front().contains(QStringLiteral("LC_CTYPE=C"))) << g_warnings.front().toStdString();
    // Kept connections are closed first, and FORCE ends any still open, so that the drop can go
    // ahead.
    db::close_kept_connections();
    db::Connection admin(parse_db_url(test::postgresql_test_url()));
    admin.exec(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));
}

} // namespace
