// seed_incidents <data_root> [N]
//
// Fills <data_root>/tessary.db (created through the program's own schema script) with N
// incidents (default 100000) for benchmarks: spread over every status, due dates around today,
// eight assignees, the default categories, all channels and priorities, received over the last
// two years, each with five file rows (one of them hidden for every tenth incident), a created
// event and, for changed incidents, a status-log row. The numbers continue after any incidents
// already in the database. The data is deterministic for a given N and day.
//
// The rows are written in one transaction with prepared statements: the application's own
// per-operation write scopes would take hours for this volume and measure nothing of interest.

#include "tessary/core/clock.h"
#include "tessary/core/config.h"
#include "tessary/platform/platform.h"
#include "tessary/db/db.h"
#include "tessary/core/models.h"
#include "tessary/repositories/incident_repository.h"
#include "bench_args.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <random>

using namespace tessary;

namespace {

[[noreturn]] void fail(const QString& what, const QSqlQuery& q)
{
    // Prints the failing step's label with the driver's last error and exits at once, so the
    // COMMIT at the end is never reached.
    std::fprintf(stderr, "seed_incidents: %s: %s\n", qPrintable(what), qPrintable(q.lastError().text()));
    std::exit(1);
}

// Used for every statement, so any failed BEGIN, insert or COMMIT ends the program with status 1.
void run(QSqlQuery& q, const char* what)
{
    if (!q.exec())
        fail(QString::fromLatin1(what), q);
}

} // namespace

int main(int argc, char** argv)
{
    platform::pin_local_time_zone();
    QCoreApplication app(argc, argv);
    const char* usage = "seed_incidents <data_root> [N]";
    const QStringList args = app.arguments().mid(1);
    bench::refuse_unknown_options(args, usage);
    // Only the data root and an optional count are accepted; no arguments or more than two stop
    // with the usage.
    if (args.isEmpty() || args.size() > 2)
        bench::usage_exit(usage);
    const QString root = QDir(args.at(0)).absolutePath();
    // Without a count, 100000 incidents are written.
    const long long n = args.size() == 2 ? bench::count_arg(args.at(1), usage) : 100000;

    InboxConfig cfg;
    cfg.data_root = root;
    QDir().mkpath(cfg.resolved_files_root());
    db::init_db(cfg);

    const QStringList assignees = {QStringLiteral("山田 太郎"), QStringLiteral("佐藤 花子"), QStringLiteral("鈴木 一郎"),
                                   QStringLiteral("高橋 美咲"), QStringLiteral("田中 健"),   QStringLiteral("伊藤 さくら"),
                                   QStringLiteral("渡辺 翔"),   QStringLiteral("中村 葵")};
    const QStringList categories = InboxConfig::default_categories();
    const QStringList departments = {QStringLiteral("営業部"), QStringLiteral("購買部"), QStringLiteral("人事部"),
                                     QStringLiteral("開発部"), QStringLiteral("経理部")};
    const QStringList subjects = {QStringLiteral("NDA確認依頼"), QStringLiteral("業務委託契約書レビュー"),
                                  QStringLiteral("就業規則改定の相談"), QStringLiteral("取締役会議事録の確認"),
                                  QStringLiteral("下請法に関する質問"), QStringLiteral("売買基本契約の修正版")};
    const QStringList kinds = FileKind::ALL;
    const QDateTime now = clock::now();

    // A fixed seed makes the random choices repeat for a given N; received times still depend on
    // the current clock.
    std::mt19937_64 rng(20260501);
    // Returns an index from 0 to size-1 by modulo, e.g. size 8 takes rng() % 8.
    const auto pick = [&rng](qsizetype size) { return static_cast<qsizetype>(rng() % static_cast<quint64>(size)); };
    const auto stamp = [](const QDateTime& dt) { return format_timestamp(dt); };

    auto conn = db::get_connection(cfg);
    QSqlDatabase& database = conn->database();

    // Every row below goes into this single transaction; BEGIN IMMEDIATE takes SQLite's write lock
    // at the start rather than at the first insert.
    QSqlQuery begin(database);
    begin.prepare(QStringLiteral("BEGIN IMMEDIATE"));
    run(begin, "begin");

    QSqlQuery incident(database);
    // Eighteen placeholders, bound by position in the order of the addBindValue calls below; the
    // format is always 'plain', the source columns NULL and is_deleted 0.
    incident.prepare(QStringLiteral(
        "INSERT INTO incidents (incident_no, title, source_type, requester_name, requester_email, "
        "requester_department, received_at, registered_by, assigned_to, category, priority, due_date, status, "
        "waiting_on, body_text, body_text_format, source_message_id, source_subject, source_sender, "
        "source_received_at, created_at, updated_at, completed_at, is_deleted) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'plain', NULL, NULL, NULL, NULL, ?, ?, ?, 0)"));
    QSqlQuery file(database);
    // Ten placeholders; every file row is recorded as a PDF with an empty note.
    file.prepare(QStringLiteral(
        "INSERT INTO incident_files (incident_id, file_kind, original_filename, stored_filename, stored_path, "
        "file_ext, mime_type, size_bytes, sha256, uploaded_by, uploaded_at, note, is_hidden) "
        "VALUES (?, ?, ?, ?, ?, 'pdf', 'application/pdf', ?, ?, ?, ?, '', ?)"));
    QSqlQuery event(database);
    event.prepare(QStringLiteral("INSERT INTO incident_timeline (incident_id, event_type, event_text, actor, "
                                 "occurred_at, meta_json) VALUES (?, 'created', ?, ?, ?, NULL)"));
    QSqlQuery log(database);
    // Each log row records a change from 'new' with waiting_on 'legal' to the incident's status
    // and its waiting_on.
    log.prepare(QStringLiteral("INSERT INTO incident_status_logs (incident_id, old_status, new_status, old_waiting_on, "
                               "new_waiting_on, changed_by, changed_at, comment) VALUES (?, 'new', ?, 'legal', ?, ?, ?, '')"));

    // The same 64-character digest string goes on every file row; this program writes no files to
    // hash.
    const QString sha = QStringLiteral("0").repeated(64);
    // Maps a year to the last sequence number used for it in this run.
    QHash<int, long long> per_year;
    for (long long i = 0; i < n; ++i) {
        // Received up to 730 days before now, to the second.
        const QDateTime received = now.addSecs(-static_cast<qint64>(rng() % (730LL * 86400)));
        const int year = received.date().year();
        if (!per_year.contains(year)) {
            // Continue after what the database already holds for that year.
            const QString next = IncidentRepo::next_incident_no(cfg, year);
            // The first time a year appears, the counter is set one below the repository's next
            // number, taking the digits after the last '-': a next number ending in -0042 sets 41,
            // so the first seeded incident gets 42.
            per_year[year] = next.mid(next.lastIndexOf(QLatin1Char('-')) + 1).toLongLong() - 1;
        }
        const long long seq = ++per_year[year];
        // Zero-padded to at least four digits (0042); from 10000 on the number just widens.
        const QString no = QStringLiteral("%1-%2-%3").arg(cfg.incident_id_prefix).arg(year).arg(seq, 4, 10, QLatin1Char('0'));
        const QString status = IncidentStatus::ALL.at(pick(IncidentStatus::ALL.size()));
        const QString assignee = assignees.at(pick(assignees.size()));
        // Up to 30 days of work after receipt, never in the future.
        const QDateTime updated = std::min(now, received.addSecs(static_cast<qint64>(rng() % (30LL * 86400))));
        // About seven in ten incidents get a due date between 60 days before and 60 days after
        // today (rng() % 121 - 60); the rest bind a null string, stored as NULL.
        const QVariant due = rng() % 10 < 7
            ? QVariant(now.date().addDays(static_cast<qint64>(rng() % 121) - 60).toString(QStringLiteral("yyyy-MM-dd")))
            : QVariant(QMetaType::fromType<QString>());
        // completed_at is set only for completed incidents and equals their updated time.
        const QVariant completed = status == IncidentStatus::COMPLETED ? QVariant(stamp(updated))
                                                                       : QVariant(QMetaType::fromType<QString>());
        const QString title = subjects.at(pick(subjects.size())) + QStringLiteral(" #") + QString::number(i + 1);

        incident.addBindValue(no);
        incident.addBindValue(title);
        incident.addBindValue(SourceType::ALL.at(pick(SourceType::ALL.size())));
        // Requester names and addresses repeat every 500 incidents.
        incident.addBindValue(QStringLiteral("依頼者%1").arg(i % 500));
        incident.addBindValue(QStringLiteral("user%1@example.co.jp").arg(i % 500));
        incident.addBindValue(departments.at(pick(departments.size())));
        incident.addBindValue(stamp(received));
        // The assignee is bound twice: as registered_by and as assigned_to.
        incident.addBindValue(assignee);
        incident.addBindValue(assignee);
        incident.addBindValue(categories.at(pick(categories.size())));
        incident.addBindValue(Priority::ALL.at(pick(Priority::ALL.size())));
        incident.addBindValue(due);
        incident.addBindValue(status);
        incident.addBindValue(waiting_on_for_status(status));
        incident.addBindValue(QString(QStringLiteral("ご確認をお願いいたします。\n") + title));
        // created_at is the received time.
        incident.addBindValue(stamp(received));
        incident.addBindValue(stamp(updated));
        incident.addBindValue(completed);
        run(incident, "incident");
        // The new row's id links its file, event and status-log rows.
        const qint64 id = incident.lastInsertId().toLongLong();

        // Only a path string is built; the folder is not created.
        const QString folder = QDir(cfg.resolved_files_root()).filePath(no + QStringLiteral("_") + title);
        for (int k = 0; k < 5; ++k) {
            // kinds.at(k) for k from 0 to 4 needs FileKind::ALL to hold at least five kinds.
            const QString kind = kinds.at(k);
            const QString name = QStringLiteral("%1_%2_%3_資料%4.pdf")
                                     .arg(no, received.toString(QStringLiteral("yyyyMMdd_HHmm")), FileKind::label(kind))
                                     .arg(k + 1);
            file.addBindValue(id);
            file.addBindValue(kind);
            file.addBindValue(QStringLiteral("資料%1.pdf").arg(k + 1));
            file.addBindValue(name);
            file.addBindValue(QDir(folder).filePath(FileKind::folder(kind) + QLatin1Char('/') + name));
            // Sizes range from 10000 to 5009999 bytes.
            file.addBindValue(static_cast<qint64>(10000 + rng() % 5000000));
            file.addBindValue(sha);
            file.addBindValue(assignee);
            file.addBindValue(stamp(received));
            // The fifth file is hidden for incidents 0, 10, 20 and so on.
            file.addBindValue(i % 10 == 0 && k == 4 ? 1 : 0);
            run(file, "file");
        }

        event.addBindValue(id);
        event.addBindValue(QString(QStringLiteral("受付を作成しました（") + no + QStringLiteral("：") + title + QStringLiteral("）")));
        event.addBindValue(assignee);
        event.addBindValue(stamp(received));
        run(event, "event");

        // Incidents still in NEW get no status-log row.
        if (status != IncidentStatus::NEW) {
            log.addBindValue(id);
            log.addBindValue(status);
            log.addBindValue(waiting_on_for_status(status));
            log.addBindValue(assignee);
            log.addBindValue(stamp(updated));
            run(log, "status log");
        }
    }

    // Reached only if every insert succeeded, so a run either commits all N incidents with their
    // rows or none.
    QSqlQuery commit(database);
    commit.prepare(QStringLiteral("COMMIT"));
    run(commit, "commit");
    std::printf("seeded %lld incidents into %s\n", n, qPrintable(QDir::toNativeSeparators(cfg.resolved_db_path())));
    return 0;
}
