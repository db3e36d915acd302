// bench_search seed <data_root> <N> [--no-documents]
//                                        fills an empty data root with N incidents with Japanese
//                                        bodies, notes and file names (and, unless told not to,
//                                        the stored files' extracted text), stored as a database
//                                        from before the search index, then builds the index as
//                                        the start-up does; prints "build_seconds=<s>"
// bench_search query <data_root> <runs> <text>...
//                                        times SearchService::search_incidents per text (default
//                                        limit); prints "<text>\t<median ms>\t<hits>" per text;
//                                        reads TESSARY_BENCH_DB_URL's server when it is set
// bench_search like <text>               prints the peer's statement for one text: LIKE '%text%'
//                                        over the same columns of the base tables, same order/limit
// bench_search size <data_root>          prints "index_bytes=<n> file_bytes=<n>" (needs dbstat); on
//                                        TESSARY_BENCH_DB_URL's server the trigram index and the
//                                        database
// bench_search refresh <data_root>       on TESSARY_BENCH_DB_URL's server: the start-up's writing
//                                        of the normal forms; prints "refresh_seconds=<s>"
//
// The seeding writes in one transaction with prepared statements, like seed_incidents, but with
// the varied text a search needs (seed_incidents' bodies repeat six subjects).

#include "bench_config.h"

#include "tessary/core/clock.h"
#include "tessary/core/config.h"
#include "tessary/core/models.h"
#include "tessary/db/db.h"
#include "tessary/db/search_index_sqlite.h"
#include "tessary/platform/platform.h"
#include "tessary/services/search_service.h"
#include "bench_args.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace tessary;

namespace {

// Any failed step prints the query's last driver error and exits with status 1, so the open
// seeding transaction is never committed.
[[noreturn]] void fail(const char* what, const QSqlQuery& q)
{
    std::fprintf(stderr, "bench_search: %s: %s\n", what, qPrintable(q.lastError().text()));
    std::exit(1);
}

// exec consumes the values bound so far with addBindValue in placeholder order, so each row's
// values must be bound in exactly the column order of its statement.
void run(QSqlQuery& q, const char* what)
{
    if (!q.exec())
        fail(what, q);
}

// Word pools whose random combinations make titles, bodies, notes and file names vary from
// incident to incident, unlike seed_incidents' repeated subjects.
const QStringList SURNAMES = {"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村", "小林", "加藤",
                              "吉田", "山田", "佐々木", "山口", "松本", "井上", "木村", "林", "斎藤", "清水"};
const QStringList GIVEN = {"花子", "一郎", "美咲", "健", "真理", "翔", "葵", "大輔", "由美", "拓也", "さくら", "蓮"};
const QStringList DEPARTMENTS = {"営業部", "購買部", "人事部", "開発本部", "経理部", "経営企画部", "海外事業部",
                                 "情報システム部", "総務部", "知財部"};
const QStringList COMPANIES = {"東和商事", "北辰精機", "みらい物流", "青葉システムズ", "さくら不動産", "Global Trade Inc.",
                               "日本テクノ", "大和化成", "ひかり電機", "Acme Corp."};
const QStringList TOPICS = {"業務委託契約", "秘密保持契約", "売買基本契約", "ライセンス契約", "共同開発契約", "賃貸借契約",
                            "就業規則", "取締役会議事録", "下請法", "個人情報保護", "反社会的勢力の排除", "株主総会",
                            "景品表示法", "労働者派遣契約", "保守契約", "SaaS 利用規約", "NDA", "MOU", "代理店契約",
                            "債権回収", "商標出願", "輸出管理", "内部通報", "贈収賄防止"};
const QStringList CLAUSES = {"損害賠償条項", "準拠法", "管轄裁判所", "再委託", "知的財産権の帰属", "秘密情報の定義",
                             "契約期間と自動更新", "解除事由", "支払条件", "検収", "瑕疵担保", "競業避止", "表明保証",
                             "責任制限", "個人情報の取扱い", "反社条項", "印紙税", "電子署名"};
const QStringList ASKS = {"について確認をお願いします。", "の修正案を添付します。", "に問題がないかご相談させてください。",
                          "の扱いについて先方から質問が来ています。", "は当社の標準と異なるようです。",
                          "を今週中にレビューいただけますか。", "について過去の事例があれば教えてください。"};
const QStringList NOTES = {"先方の法務部と電話で調整済み", "営業担当に論点を共有", "前回版との差分を確認",
                           "上長の承認待ち", "英文版も必要とのこと", "期限を延長してもらった", "ドラフトを返送",
                           "外部弁護士に意見照会中", "押印手続へ回付", "類似案件を参照"};
const QStringList FILES = {"契約書ドラフト", "修正履歴付き", "見積書", "発注書", "覚書", "議事録", "規程改定案", "意見書",
                           "Agreement_draft", "NDA_signed", "Terms_of_Use", "価格表"};

// Creates only the tables and then writes all n incidents with their notes, files and optionally
// file texts in one transaction. Afterwards init_db is timed, because it finds no search index and
// builds one over the seeded rows.
int seed(const QString& root, long long n, bool documents)
{
    InboxConfig cfg;
    cfg.data_root = root;
    QDir().mkpath(cfg.resolved_files_root());
    // If the schema script cannot be opened, seeding stops with status 1 before any table exists.
    QFile script(db::find_schema_script());
    if (!script.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_search: schema.sql not found\n");
        return 1;
    }
    const QString text = QString::fromUtf8(script.readAll());
    // The tables only: the database as it was before the index, so the build below is the
    // start-up's own.
    const QStringList tables = db::split_sql_script(db::split_schema_sections(text).tables);
    db::with_retry(cfg, [&](db::Connection& c) {
        for (const QString& s : tables)
            c.exec(s);
    });

    // A fixed seed makes every seeding with the same n and flag write the same text, so index
    // builds and query timings are comparable between runs.
    std::mt19937_64 rng(20261215);
    // pick uses rng() modulo the list's length, e.g. a 12-entry list gets rng() % 12.
    const auto pick = [&rng](const QStringList& list) { return list.at(static_cast<qsizetype>(rng() % list.size())); };
    const QDateTime now = clock::now();
    const auto stamp = [](const QDateTime& dt) { return format_timestamp(dt); };

    // One connection carries the whole transaction; every prepared statement below is bound to it,
    // so all inserts join the same BEGIN ... COMMIT.
    auto conn = db::get_connection(cfg);
    QSqlDatabase& database = conn->database();
    QSqlQuery begin(database);
    // BEGIN IMMEDIATE takes SQLite's write lock at the start rather than at the first insert, and
    // one transaction avoids a commit per row.
    begin.prepare(QStringLiteral("BEGIN IMMEDIATE"));
    run(begin, "begin");
    QSqlQuery incident(database);
    incident.prepare(QStringLiteral(
        "INSERT INTO incidents (incident_no, title, source_type, requester_name, requester_email, "
        "requester_department, received_at, registered_by, assigned_to, category, priority, due_date, status, "
        "waiting_on, body_text, body_text_format, source_message_id, source_subject, source_sender, "
        "source_received_at, created_at, updated_at, completed_at, is_deleted) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'その他', 'normal', NULL, ?, ?, ?, 'plain', NULL, ?, ?, NULL, ?, ?, NULL, 0)"));
    QSqlQuery note(database);
    note.prepare(QStringLiteral("INSERT INTO incident_notes (incident_id, note_type, note_text, created_by, created_at, "
                                "is_deleted) VALUES (?, 'internal', ?, ?, ?, 0)"));
    QSqlQuery file(database);
    file.prepare(QStringLiteral(
        "INSERT INTO incident_files (incident_id, file_kind, original_filename, stored_filename, stored_path, "
        "file_ext, mime_type, size_bytes, sha256, uploaded_by, uploaded_at, note, is_hidden) "
        "VALUES (?, 'received', ?, ?, ?, 'pdf', 'application/pdf', 1000, ?, ?, ?, '', ?)"));
    const QString sha = QStringLiteral("0").repeated(64);
    // Each file's extracted text, as the indexer records it: a page or so of contract clauses.
    QSqlQuery fileText(database);
    fileText.prepare(QStringLiteral("INSERT INTO file_texts (file_id, state, reason, text, extracted_at) "
                                "VALUES (?, 'done', '', ?, ?)"));

    for (long long i = 1; i <= n; ++i) {
        // Received times fall within the last 730 days. updated is 0 to 30 days later but never
        // after now, e.g. received 5 days ago plus 20 days is capped at now.
        const QDateTime received = now.addSecs(-static_cast<qint64>(rng() % (730LL * 86400)));
        const QDateTime updated = std::min(now, received.addSecs(static_cast<qint64>(rng() % (30LL * 86400))));
        const QString company = pick(COMPANIES);
        const QString topic = pick(TOPICS);
        const QString title = company + QStringLiteral("との") + topic + QStringLiteral("の確認依頼");
        const QString person = pick(SURNAMES) + QLatin1Char(' ') + pick(GIVEN);
        const bool mail = rng() % 2 == 0;
        QString body = QStringLiteral("お疲れ様です。%1の%2です。\n").arg(pick(DEPARTMENTS), person);
        // Each body has 3 to 10 sentences between its greeting and its closing line.
        const int sentences = 3 + static_cast<int>(rng() % 8);
        for (int k = 0; k < sentences; ++k)
            body += company + QStringLiteral("との") + pick(TOPICS) + QStringLiteral("の") + pick(CLAUSES) + pick(ASKS)
                + QLatin1Char('\n');
        body += QStringLiteral("よろしくお願いいたします。");
        // The status is drawn uniformly from IncidentStatus::ALL, and waiting_on is derived from
        // it so the two columns agree.
        const QString status = IncidentStatus::ALL.at(static_cast<qsizetype>(rng() % IncidentStatus::ALL.size()));
        // The number is the received year and i padded to six digits, e.g. i = 42 gives
        // "INQ-<year>-000042". Unique i keeps numbers unique.
        incident.addBindValue(QStringLiteral("INQ-%1-%2").arg(received.date().year()).arg(i, 6, 10, QLatin1Char('0')));
        incident.addBindValue(title);
        incident.addBindValue(mail ? SourceType::OUTLOOK : SourceType::MANUAL);
        incident.addBindValue(person);
        // Requester addresses repeat every 3000 incidents.
        incident.addBindValue(QStringLiteral("user%1@example.co.jp").arg(i % 3000));
        incident.addBindValue(pick(DEPARTMENTS));
        incident.addBindValue(stamp(received));
        incident.addBindValue(QStringLiteral("山田 太郎"));
        incident.addBindValue(QString(pick(SURNAMES) + QStringLiteral(" 担当")));
        incident.addBindValue(status);
        incident.addBindValue(waiting_on_for_status(status));
        incident.addBindValue(body);
        // Manual incidents bind a typed null QString, so source_subject and source_sender are
        // stored as NULL rather than empty text.
        incident.addBindValue(mail ? QVariant(QString(QStringLiteral("RE: ") + title)) : QVariant(QMetaType::fromType<QString>()));
        incident.addBindValue(mail ? QVariant(QString(person + QStringLiteral(" <user%1@example.co.jp>").arg(i % 3000)))
                                   : QVariant(QMetaType::fromType<QString>()));
        // created_at takes the received time and updated_at the capped update time.
        incident.addBindValue(stamp(received));
        incident.addBindValue(stamp(updated));
        run(incident, "incident");
        // Read right after this exec and before any other insert on the connection, so the notes
        // and files below attach to this incident.
        const qint64 id = incident.lastInsertId().toLongLong();
        // Zero to three notes, each stamped with the incident's update time.
        const int notes = static_cast<int>(rng() % 4);
        for (int k = 0; k < notes; ++k) {
            note.addBindValue(id);
            note.addBindValue(QString(pick(NOTES) + QStringLiteral("（") + pick(CLAUSES) + QStringLiteral("）")));
            note.addBindValue(QStringLiteral("山田 太郎"));
            note.addBindValue(stamp(updated));
            run(note, "note");
        }
        // One to four files per incident. About one in twenty is marked hidden.
        const int files = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < files; ++k) {
            const QString name = pick(FILES) + QStringLiteral("_") + company + QStringLiteral("_v%1.pdf").arg(k + 1);
            file.addBindValue(id);
            file.addBindValue(name);
            file.addBindValue(name);
            // The stored path names no real file; only rows are written.
            file.addBindValue(QStringLiteral("/files/%1/%2").arg(id).arg(name));
            file.addBindValue(sha);
            file.addBindValue(QStringLiteral("山田 太郎"));
            file.addBindValue(stamp(received));
            file.addBindValue(rng() % 20 == 0 ? 1 : 0);
            run(file, "file");
            // With --no-documents the file rows get no extracted text, so the index covers names
            // and bodies only.
            if (!documents)
                continue;
            QString document = QStringLiteral("%1　%2\n").arg(name, company);
            // Each document has 8 to 23 numbered clause lines.
            const int lines = 8 + static_cast<int>(rng() % 16);
            for (int l = 0; l < lines; ++l)
                document += QStringLiteral("第%1条（%2）甲及び乙は、%3").arg(l + 1).arg(pick(CLAUSES), pick(CLAUSES))
                    + pick(ASKS) + QLatin1Char('\n');
            // file's last insert id is read before fileText executes, so the text links to the
            // file row just written.
            fileText.addBindValue(file.lastInsertId());
            fileText.addBindValue(document);
            fileText.addBindValue(stamp(received));
            run(fileText, "file text");
        }
    }
    QSqlQuery commit(database);
    commit.prepare(QStringLiteral("COMMIT"));
    run(commit, "commit");
    // The seeding connection is released before init_db, so the index build runs on a connection
    // of its own, as at start-up.
    conn.reset();

    QElapsedTimer timer;
    timer.start();
    // Only the index build is timed, at millisecond resolution.
    db::init_db(cfg);
    std::printf("build_seconds=%.2f\n", timer.elapsed() / 1000.0);
    return 0;
}

int query(const QString& root, int runs, const QStringList& texts)
{
    const InboxConfig cfg = bench::bench_config(root);
    for (const QString& text : texts) {
        std::vector<double> ms;
        size_t hits = 0;
        // One untimed search per text loads pages into the cache, so the runs measure warm
        // queries.
        SearchService::search_incidents(cfg, text); // warm the page cache
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            hits = SearchService::search_incidents(cfg, text).hits.size();
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        // Index (size-1)/2 is the median for odd counts and the lower middle for even ones, e.g. 4
        // runs give index 1. hits come from the last run.
        std::printf("%s\t%.3f\t%zu\n", text.toUtf8().constData(), ms[(ms.size() - 1) / 2], hits);
    }
    return 0;
}

/// The costliest queries known: one character repeated, against a body that is a 4 MB run of
/// it (a mail can deliver one). Adds that incident once, then prints each query's median and,
/// last, worst_case_ms= the slowest median. A failure of a query counts as a result too: it
/// must answer, not time out.
int worst(const QString& root, int runs)
{
    const InboxConfig cfg = bench::bench_config(root);
    db::with_retry(cfg, [&](db::Connection& c) {
        // The incident is looked up by its number, so repeated invocations insert the 4 MB body
        // only once.
        if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM incidents WHERE incident_no = 'INQ-2026-RUN'")).toLongLong() == 0)
            c.exec(QStringLiteral("INSERT INTO incidents (incident_no, title, source_type, received_at, registered_by, "
                                  "status, waiting_on, body_text, body_text_format, created_at, updated_at, is_deleted) "
                                  "VALUES ('INQ-2026-RUN', 'run', 'email', '2026-05-01T09:00:00', 'bench', 'new', "
                                  "'legal', ?, 'plain', '2026-05-01T09:00:00', '2026-05-01T09:00:00', 0)"),
                   {QString(4 * 1024 * 1024, QChar(u'a'))});
        return 0;
    });
    double worstMs = 0;
    // Three lengths times two characters, one ASCII and one not, make six queries. Each is printed
    // with its code point.
    for (const int n : {200, 1000, 32767}) {
        for (const QChar ch : {QChar(u'a'), QChar(0x3042)}) {
            const QString text(n, ch);
            std::vector<double> ms;
            QString outcome;
            for (int r = 0; r < runs; ++r) {
                QElapsedTimer t;
                t.start();
                // A query that throws still has its time recorded, and its message becomes the
                // printed outcome in place of a hit count.
                try {
                    outcome = QString::number(SearchService::search_incidents(cfg, text).hits.size());
                } catch (const std::exception& e) {
                    outcome = QString::fromUtf8(e.what());
                }
                ms.push_back(t.nsecsElapsed() / 1e6);
            }
            std::sort(ms.begin(), ms.end());
            const double median = ms[(ms.size() - 1) / 2];
            // The reported worst case is the largest of the six medians, not the slowest single
            // run.
            worstMs = std::max(worstMs, median);
            std::printf("%d x U+%04X\t%.3f\t%s\n", n, ch.unicode(), median, outcome.toUtf8().constData());
        }
    }
    std::printf("worst_case_ms=%.0f\n", worstMs);
    return 0;
}

// Single quotes inside the text are doubled for an SQL literal, e.g. O'Neil becomes 'O''Neil'.
QString quoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

int like(const QString& text)
{
    // The plain way: every searched column of the base tables scanned with LIKE, the same order
    // and limit as the service.
    const QString p = quoted(QLatin1Char('%') + text + QLatin1Char('%'));
    QStringList any;
    for (const char* column : {"incident_no", "title", "requester_name", "requester_email", "requester_department",
                               "body_text", "source_subject", "source_sender"})
        any << QStringLiteral("i.%1 LIKE %2").arg(QLatin1String(column), p);
    any << QStringLiteral("EXISTS (SELECT 1 FROM incident_notes n WHERE n.incident_id = i.id AND n.is_deleted = 0 "
                          "AND n.note_text LIKE %1)").arg(p);
    any << QStringLiteral("EXISTS (SELECT 1 FROM incident_files f WHERE f.incident_id = i.id "
                          "AND f.original_filename LIKE %1)").arg(p);
    any << QStringLiteral("EXISTS (SELECT 1 FROM incident_files f JOIN file_texts t ON t.file_id = f.id "
                          "WHERE f.incident_id = i.id AND t.text LIKE %1)").arg(p);
    // The statement is printed, not run, and its row limit is one more than
    // SearchService::DEFAULT_LIMIT.
    std::printf("SELECT i.id, i.incident_no, i.title, i.status, i.updated_at FROM incidents i WHERE i.is_deleted = 0 "
                "AND (%s) ORDER BY i.updated_at DESC, i.id DESC LIMIT %d;\n",
                any.join(QStringLiteral(" OR ")).toUtf8().constData(), SearchService::DEFAULT_LIMIT + 1);
    return 0;
}

int refresh(const QString& root)
{
    const InboxConfig cfg = bench::bench_config(root);
    QElapsedTimer timer;
    timer.start();
    // init_db on an existing root repeats the start-up's work; only the time is printed.
    db::init_db(cfg);
    std::printf("refresh_seconds=%.2f\n", timer.elapsed() / 1000.0);
    return 0;
}

int size(const QString& root)
{
    const InboxConfig cfg = bench::bench_config(root);
    // A non-empty db_url means the server database. to_regclass yields NULL when the trigram index
    // is absent and coalesce turns that into 0. normal_text_bytes is search_text's total size less
    // that index.
    if (!cfg.db_url.isEmpty())
        return db::readonly(cfg, [&](db::Connection& c) {
            std::printf("index_bytes=%lld file_bytes=%lld normal_text_bytes=%lld\n",
                        c.scalar(QStringLiteral("SELECT coalesce(pg_relation_size(to_regclass('idx_search_text_trgm')), 0)"))
                            .toLongLong(),
                        c.scalar(QStringLiteral("SELECT pg_database_size(current_database())")).toLongLong(),
                        c.scalar(QStringLiteral("SELECT pg_total_relation_size('search_text') - "
                                                "coalesce(pg_relation_size(to_regclass('idx_search_text_trgm')), 0)"))
                            .toLongLong());
            return 0;
        });
    return db::readonly(cfg, [&](db::Connection& c) {
        // The checkpoint moves the write-ahead log into the main file, so the file size read below
        // includes all written pages.
        c.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // dbstat sums the pages of every object whose name begins with incident_search. If none
        // exist, SUM yields NULL, which reads as 0.
        const qint64 index = c.scalar(QStringLiteral("SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'incident_search%'"))
                                 .toLongLong();
        // The normal forms the index is built over (its external content), apart.
        const qint64 normal = c.scalar(QStringLiteral("SELECT SUM(pgsize) FROM dbstat WHERE name = 'search_text'"))
                                  .toLongLong();
        std::printf("index_bytes=%lld file_bytes=%lld normal_text_bytes=%lld\n", index,
                    QFileInfo(cfg.resolved_db_path()).size(), normal);
        return 0;
    });
}

} // namespace

int main(int argc, char** argv)
{
    platform::pin_local_time_zone();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    const char* usage = "bench_search seed ROOT N [--no-documents] | query ROOT RUNS TEXT... | worst ROOT RUNS | like TEXT"
                        " | size ROOT | refresh ROOT";
    // Query texts are words to look for, whatever they begin with.
    if (mode != QLatin1String("query") && mode != QLatin1String("like"))
        tessary::bench::refuse_unknown_options(args, usage, {QStringLiteral("--no-documents")});
    // N is checked to be a whole number of at least 1 before any folder is created.
    if (mode == QLatin1String("seed") && args.size() >= 3)
        tessary::bench::count_arg(args[2], usage);
    // Documents are seeded only when the fourth argument is absent.
    if (mode == QLatin1String("seed") && (args.size() == 3 || (args.size() == 4 && args[3] == QLatin1String("--no-documents"))))
        return seed(QDir(args[1]).absolutePath(), args[2].toLongLong(), args.size() == 3);
    if (mode == QLatin1String("query") && args.size() >= 4)
        return query(QDir(args[1]).absolutePath(), std::max(1, args[2].toInt()), args.mid(3));
    if (mode == QLatin1String("worst") && args.size() == 3)
        return worst(QDir(args[1]).absolutePath(), std::max(1, args[2].toInt()));
    if (mode == QLatin1String("like") && args.size() == 2)
        return like(args[1]);
    if (mode == QLatin1String("refresh") && args.size() == 2)
        return refresh(QDir(args[1]).absolutePath());
    if (mode == QLatin1String("size") && args.size() == 2)
        return size(QDir(args[1]).absolutePath());
    // Any other mode or argument count prints the usage and ends with status 2.
    std::fprintf(stderr, "usage: bench_search seed ROOT N [--no-documents] | query ROOT RUNS TEXT... | worst ROOT RUNS | like TEXT | size ROOT | refresh ROOT\n");
    return 2;
}
