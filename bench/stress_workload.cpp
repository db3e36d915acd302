// stress_workload: the workload and the checks behind bench/stress_instances.sh and
// bench/crash_kill.sh.
//
//   stress_workload init  <data_root>
//       Applies the schema to a new data root.
//   stress_workload run   <data_root> <worker> <operations> <seed>
//       One "instance": runs mixed operations (register, note, file, status, assign, edit,
//       stale) through the services on the shared data root. An edit sends the fields it
//       changes with the values it read just before; a stale edit does the same from a copy
//       read many operations earlier (a screen left open), and is journalled with that copy's
//       value in <worker>.stale. Every success is appended to
//       <data_root>/journal/<worker>.txt after it returned (so a journalled success must be
//       found afterwards); every refusal is kept with its message in .../<worker>.refusals.
//       One operation in twenty (other than a registration) names a missing incident and must
//       be refused. Prints one line of counts per operation kind when done.
//   stress_workload check <data_root>
//       Opens the database and checks it and the file tree: integrity_check, unique numbers,
//       every file row has its file with the recorded size and SHA-256, no stored file lacks a
//       row, no stored file is cut short, journalled successes are all there, status logs
//       chain, every status change has its log row and its timeline event, every incident its
//       `created` event, no stale edit replaced a value other than the one it was opened
//       with, refusals are clear Japanese messages. Prints the counts and, last,
//       "lost=N duplicates=N orphans=N lost_updates=N" followed by any other finding. Exit code 0 when
//       nothing was found (with --allow-orphans, orphans alone do not fail the check).
//
// Every file the workload stores ends with the hex SHA-256 of the bytes before it, so a copy
// that was cut short or overwritten by another file shows even without its row.

#include "tessary/core/clock.h"
#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/core/models.h"
#include "tessary/db/db.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_service.h"
#include "bench_args.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <random>

using namespace tessary;

namespace {

const QStringList KINDS = {QStringLiteral("register"), QStringLiteral("note"),   QStringLiteral("file"),
                           QStringLiteral("status"),   QStringLiteral("assign"), QStringLiteral("edit"),
                           QStringLiteral("stale")};
const QStringList PEOPLE = {QStringLiteral("山田 太郎"), QStringLiteral("佐藤 花子"), QStringLiteral("鈴木 一郎"),
                            QStringLiteral("高橋 美咲")};
// Few names, so stores of the same name in the same minute clash across instances.
const QStringList FILE_NAMES = {QStringLiteral("契約書.pdf"), QStringLiteral("見積書.xlsx"),
                                QStringLiteral("memo.txt"), QStringLiteral("NDA 修正版.docx")};
const QStringList TITLES = {QStringLiteral("NDA確認依頼"), QStringLiteral("業務委託契約書レビュー"),
                            QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("下請法に関する質問")};

InboxConfig config_for(const QString& root)
{
    InboxConfig cfg;
    cfg.data_root = QDir(root).absolutePath();
    return cfg;
}

QString journal_dir(const InboxConfig& cfg)
{
    return QDir(cfg.resolved_data_root()).filePath(QStringLiteral("journal"));
}

void append_line(const QString& path, const QString& line)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write((line + QLatin1Char('\n')).toUtf8());
}

/// A source file of random bytes followed by the hex SHA-256 of those bytes.
QString make_source(const QString& dir, const QString& name, std::mt19937_64& rng)
{
    const qsizetype size = 1024 + qsizetype(rng() % (384 * 1024));
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; i += 8) {
        const quint64 r = rng();
        std::memcpy(bytes.data() + i, &r, size_t(std::min<qsizetype>(8, size - i)));
    }
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw FileSystemError(QStringLiteral("source not written: ") + path);
    return path;
}

bool self_consistent(const QByteArray& bytes)
{
    if (bytes.size() < 64)
        return false;
    const QByteArray body = bytes.left(bytes.size() - 64);
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() == bytes.right(64);
}

std::vector<qint64> live_incidents(const InboxConfig& cfg)
{
    std::vector<qint64> ids;
    for (const Incident& r : IncidentRepo::list(cfg, {.include_completed = true}))
        ids.push_back(r.id);
    return ids;
}

int run_worker(const QString& root, const QString& worker, int operations, quint64 seed)
{
    const InboxConfig cfg = config_for(root);
    QDir().mkpath(journal_dir(cfg));
    const QString journal = QDir(journal_dir(cfg)).filePath(worker + QStringLiteral(".txt"));
    const QString refusals = QDir(journal_dir(cfg)).filePath(worker + QStringLiteral(".refusals"));
    const QString stale_journal = QDir(journal_dir(cfg)).filePath(worker + QStringLiteral(".stale"));
    std::map<qint64, Incident> seen; // copies read earlier, as screens left open show them
    const QString sources = QDir(root).filePath(QStringLiteral("../sources_") + worker);
    std::mt19937_64 rng(seed);
    const auto pick = [&rng](qsizetype n) { return qsizetype(rng() % quint64(n)); };
    const QString actor = PEOPLE.at(pick(PEOPLE.size()));

    std::map<QString, int> done, refused;
    std::vector<qint64> ids = live_incidents(cfg);
    for (int op = 0; op < operations; ++op) {
        if (op % 15 == 0)
            ids = live_incidents(cfg);
        // Now and then a screen is opened on an incident and left open.
        if (!ids.empty() && pick(4) == 0) {
            const qint64 shown = ids.at(size_t(pick(qsizetype(ids.size()))));
            if (const auto r = IncidentRepo::get(cfg, shown))
                seen[shown] = *r;
        }
        QString kind = KINDS.at(pick(KINDS.size()));
        if (ids.empty())
            kind = QStringLiteral("register");
        qint64 id = ids.empty() ? 0 : ids.at(size_t(pick(qsizetype(ids.size()))));
        // One operation in twenty is one a user gets wrong, to see how it is refused.
        const bool wrong = kind != QLatin1String("register") && pick(20) == 0;
        if (wrong)
            id = 999999999;
        try {
            QString entry;
            if (kind == QLatin1String("register")) {
                const qint64 created = IncidentService::create_manual_incident(
                    cfg, {.title = TITLES.at(pick(TITLES.size())) + QStringLiteral(" ") + worker,
                          .actor = actor,
                          .requester_name = PEOPLE.at(pick(PEOPLE.size())),
                          .body_text = QStringLiteral("本文 %1/%2").arg(worker).arg(op)});
                ids.push_back(created);
                entry = QStringLiteral("incident %1 %2").arg(created).arg(IncidentRepo::get(cfg, created)->incident_no);
            } else if (kind == QLatin1String("note")) {
                const qint64 note = IncidentService::add_note(cfg, id, QStringLiteral("メモ %1/%2").arg(worker).arg(op), actor);
                entry = QStringLiteral("note %1").arg(note);
            } else if (kind == QLatin1String("file")) {
                const QString source = make_source(sources, FILE_NAMES.at(pick(FILE_NAMES.size())), rng);
                const qint64 file = IncidentService::add_file(cfg, id, source, FileKind::ALL.at(pick(3)), actor);
                entry = QStringLiteral("file %1").arg(file);
            } else if (kind == QLatin1String("status")) {
                IncidentService::change_status(cfg, id, IncidentStatus::ALL.at(pick(IncidentStatus::ALL.size())), actor);
                entry = QStringLiteral("status %1").arg(id);
            } else if (kind == QLatin1String("assign")) {
                IncidentService::assign_to(cfg, id, PEOPLE.at(pick(PEOPLE.size())), actor);
                entry = QStringLiteral("assign %1").arg(id);
            } else if (kind == QLatin1String("edit")) {
                const std::optional<Incident> now = IncidentRepo::get(cfg, id);
                IncidentService::update_incident_info(
                    cfg, id,
                    {{QStringLiteral("title"), TITLES.at(pick(TITLES.size())) + QStringLiteral(" #%1").arg(op)},
                     {QStringLiteral("priority"), Priority::ALL.at(pick(Priority::ALL.size()))}},
                    QString(), actor,
                    {{QStringLiteral("title"), now ? now->title : QString()},
                     {QStringLiteral("priority"), now ? now->priority : QString()}});
                entry = QStringLiteral("edit %1").arg(id);
            } else {
                // From the oldest copy this instance still holds of the incident, if any.
                const auto copy = wrong ? seen.end() : seen.find(id);
                const QString field = pick(2) == 0 ? QStringLiteral("title") : QStringLiteral("requester_department");
                // The process id keeps values apart when a killed worker is started again and
                // repeats its operation numbers.
                const QString value = QStringLiteral("%1 %2.%3/%4").arg(field == QLatin1String("title") ? QStringLiteral("件名")
                                                                                                        : QStringLiteral("部署"))
                                          .arg(worker)
                                          .arg(QCoreApplication::applicationPid())
                                          .arg(op);
                QString opened;
                if (copy != seen.end())
                    opened = field == QLatin1String("title") ? copy->second.title : copy->second.requester_department;
                else if (const auto r = IncidentRepo::get(cfg, id))
                    opened = field == QLatin1String("title") ? r->title : r->requester_department;
                IncidentService::update_incident_info(cfg, id, {{field, value}}, QString(), actor, {{field, opened}});
                append_line(stale_journal, QStringLiteral("%1\t%2\t%3\t%4").arg(id).arg(field, value, opened));
                entry = QStringLiteral("stale %1").arg(id);
            }
            if (wrong) {
                append_line(refusals, kind + QStringLiteral("\tNOT REFUSED: an operation on a missing incident"));
                continue;
            }
            append_line(journal, entry);
            ++done[kind];
        } catch (const std::exception& e) {
            ++refused[kind];
            append_line(refusals, kind + QLatin1Char('\t') + QString::fromUtf8(e.what()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        }
    }
    QStringList parts;
    for (const QString& k : KINDS)
        parts << QStringLiteral("%1=%2/%3").arg(k).arg(done[k]).arg(done[k] + refused[k]);
    std::printf("worker %s: %s\n", qPrintable(worker), qPrintable(parts.join(QLatin1Char(' '))));
    return 0;
}

qint64 count(db::Connection& c, const QString& sql)
{
    return c.scalar(sql).toLongLong();
}

int run_check(const QString& root, bool allow_orphans)
{
    const InboxConfig cfg = config_for(root);
    if (!QFileInfo(cfg.resolved_db_path()).isFile()) {
        std::printf("no database at %s\n", qPrintable(cfg.resolved_db_path()));
        return 1;
    }
    std::map<std::string, qint64> found; // problem -> count
    auto conn = db::get_connection(cfg);
    db::Connection& c = *conn;

    QStringList integrity;
    for (QSqlQuery q = c.exec(QStringLiteral("PRAGMA integrity_check")); q.next();)
        integrity << q.value(0).toString();
    if (integrity != QStringList{QStringLiteral("ok")}) {
        found["integrity"] = integrity.size();
        std::printf("integrity_check: %s\n", qPrintable(integrity.join(QStringLiteral("; "))));
    }

    const qint64 incidents = count(c, QStringLiteral("SELECT COUNT(*) FROM incidents"));
    const qint64 duplicates = count(c, QStringLiteral("SELECT COALESCE(SUM(n - 1), 0) FROM (SELECT COUNT(*) AS n "
                                                      "FROM incidents GROUP BY incident_no HAVING n > 1)"))
        + count(c, QStringLiteral("SELECT COALESCE(SUM(n - 1), 0) FROM (SELECT COUNT(*) AS n FROM incident_files "
                                  "GROUP BY stored_path HAVING n > 1)"));

    // Every file row: its file, of the recorded size and digest.
    QSet<QString> referenced;
    qint64 files = 0, missing = 0, mismatched = 0;
    for (QSqlQuery q = c.exec(QStringLiteral("SELECT stored_path, size_bytes, sha256 FROM incident_files")); q.next();) {
        ++files;
        const QString path = QFileInfo(q.value(0).toString()).absoluteFilePath();
        referenced.insert(path);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            ++missing;
            std::printf("row without file: %s\n", qPrintable(path));
            continue;
        }
        const QByteArray bytes = f.readAll();
        if (bytes.size() != q.value(1).toLongLong()
            || QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != q.value(2).toString().toLatin1()) {
            ++mismatched;
            std::printf("file differs from its row: %s\n", qPrintable(path));
        }
    }

    // Every file in the tree: a row of its own, and complete.
    qint64 orphans = 0, temporaries = 0, truncated = 0, stored = 0;
    QDirIterator it(cfg.resolved_files_root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QFileInfo(it.next()).absoluteFilePath();
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1Char('.')) && name.endsWith(QStringLiteral(".part"))) {
            ++temporaries;
            continue;
        }
        ++stored;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || !self_consistent(f.readAll())) {
            ++truncated;
            std::printf("stored file cut short or overwritten: %s\n", qPrintable(path));
        }
        if (!referenced.contains(path)) {
            ++orphans;
            std::printf("file without row: %s\n", qPrintable(path));
        }
    }

    // Journalled successes must all be there.
    qint64 journalled = 0, lost = 0;
    qint64 refusals = 0, unclear = 0;
    static const QRegularExpression japanese(QStringLiteral("[\\x{3040}-\\x{30ff}\\x{4e00}-\\x{9fff}]"));
    static const QRegularExpression raw_engine(QStringLiteral("constraint failed|no such|syntax error"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QDir journals(journal_dir(cfg));
    for (const QString& name : journals.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        QFile f(journals.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QStringList parts = QString::fromUtf8(raw).split(QLatin1Char(' '));
            if (parts.size() < 2)
                continue; // the last line of a killed worker may be cut short
            ++journalled;
            const QString& what = parts.at(0);
            const qint64 id = parts.at(1).toLongLong();
            QString sql;
            if (what == QLatin1String("incident"))
                sql = QStringLiteral("SELECT COUNT(*) FROM incidents WHERE id = %1 AND incident_no = '%2'")
                          .arg(id)
                          .arg(parts.value(2));
            else if (what == QLatin1String("note"))
                sql = QStringLiteral("SELECT COUNT(*) FROM incident_notes WHERE id = %1").arg(id);
            else if (what == QLatin1String("file"))
                sql = QStringLiteral("SELECT COUNT(*) FROM incident_files WHERE id = %1").arg(id);
            else
                sql = QStringLiteral("SELECT COUNT(*) FROM incidents WHERE id = %1").arg(id);
            if (count(c, sql) != 1) {
                ++lost;
                std::printf("journalled but missing: %s\n", raw.constData());
            }
        }
    }
    for (const QString& name : journals.entryList({QStringLiteral("*.refusals")}, QDir::Files)) {
        QFile f(journals.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.isEmpty())
                continue;
            ++refusals;
            const QString message = line.section(QLatin1Char('\t'), 1);
            if (!message.contains(japanese) || message.contains(raw_engine)) {
                ++unclear;
                std::printf("unclear refusal: %s\n", qPrintable(line));
            }
        }
    }

    // Status logs chain: each change starts where the one before ended, the last ends at the
    // incident's status.
    qint64 broken_chains = 0;
    {
        QHash<qint64, QString> current;
        for (QSqlQuery q = c.exec(QStringLiteral("SELECT id, status FROM incidents")); q.next();)
            current.insert(q.value(0).toLongLong(), q.value(1).toString());
        QHash<qint64, QString> last;
        for (QSqlQuery q = c.exec(QStringLiteral("SELECT incident_id, old_status, new_status FROM incident_status_logs "
                                                 "ORDER BY id"));
             q.next();) {
            const qint64 id = q.value(0).toLongLong();
            const QString from = q.value(1).toString();
            const QString expected = last.value(id, IncidentStatus::NEW);
            if (from != expected) {
                ++broken_chains;
                std::printf("status log of incident %lld starts at %s, not %s\n", id, qPrintable(from),
                            qPrintable(expected));
            }
            last.insert(id, q.value(2).toString());
        }
        for (auto i = last.cbegin(); i != last.cend(); ++i)
            if (current.value(i.key()) != i.value()) {
                ++broken_chains;
                std::printf("incident %lld is %s but its log ends at %s\n", i.key(), qPrintable(current.value(i.key())),
                            qPrintable(i.value()));
            }
    }

    // Every status change has its log row and its timeline event (they commit together), and
    // every incident its `created` event.
    qint64 unrecorded = 0;
    {
        const qint64 logs = count(c, QStringLiteral("SELECT COUNT(*) FROM incident_status_logs"));
        const qint64 changed_events = count(c, QStringLiteral("SELECT COUNT(*) FROM incident_timeline WHERE event_type = 'status_changed'"));
        for (QSqlQuery q = c.exec(QStringLiteral(
                 "SELECT i.id, (SELECT COUNT(*) FROM incident_status_logs l WHERE l.incident_id = i.id), "
                 "(SELECT COUNT(*) FROM incident_timeline t WHERE t.incident_id = i.id AND t.event_type = 'status_changed'), "
                 "(SELECT COUNT(*) FROM incident_timeline t WHERE t.incident_id = i.id AND t.event_type = 'created') "
                 "FROM incidents i"));
             q.next();) {
            const qint64 logged = q.value(1).toLongLong(), recorded = q.value(2).toLongLong();
            if (logged != recorded || q.value(3).toLongLong() != 1) {
                ++unrecorded;
                std::printf("incident %lld: %lld status logs, %lld status events, %lld creation events\n",
                            q.value(0).toLongLong(), logged, recorded, q.value(3).toLongLong());
            }
        }
        std::printf("status_changes=%lld with_event=%lld\n", logs, changed_events);
    }

    // A stale edit replaced exactly the value it was opened with: its history line names that
    // value as the old one. One that replaced anything else undid another instance's change.
    qint64 stale_edits = 0, lost_updates = 0;
    {
        std::map<std::tuple<qint64, QString, QString>, QString> replaced; // (incident, field, new) -> old
        for (QSqlQuery q = c.exec(QStringLiteral("SELECT incident_id, meta_json FROM incident_timeline "
                                                 "WHERE event_type = 'incident_updated'"));
             q.next();) {
            const MetaJson meta = MetaJson::parse(q.value(1).toString().toStdString(), nullptr, false);
            if (!meta.is_object() || !meta.contains("diff"))
                continue;
            for (const auto& d : meta["diff"])
                replaced[{q.value(0).toLongLong(), QString::fromStdString(d.value("field", "")),
                          QString::fromStdString(d.value("new", ""))}] = QString::fromStdString(d.value("old", ""));
        }
        for (const QString& name : journals.entryList({QStringLiteral("*.stale")}, QDir::Files)) {
            QFile f(journals.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& raw : f.readAll().split('\n')) {
                const QStringList parts = QString::fromUtf8(raw).split(QLatin1Char('\t'));
                if (parts.size() != 4)
                    continue; // the last line of a killed worker may be cut short
                ++stale_edits;
                const auto it = replaced.find({parts[0].toLongLong(), parts[1], parts[2]});
                if (it == replaced.end()) {
                    ++lost;
                    std::printf("journalled stale edit missing: %s\n", raw.constData());
                } else if (it->second != parts[3].trimmed()) {
                    ++lost_updates;
                    std::printf("stale edit replaced a value it never saw: %s (replaced \"%s\")\n", raw.constData(),
                                qPrintable(it->second));
                }
            }
        }
    }

    std::printf("incidents=%lld notes=%lld files=%lld status_logs=%lld events=%lld stored_files=%lld "
                "temporaries=%lld journalled=%lld refusals=%lld\n",
                incidents, count(c, QStringLiteral("SELECT COUNT(*) FROM incident_notes")), files,
                count(c, QStringLiteral("SELECT COUNT(*) FROM incident_status_logs")),
                count(c, QStringLiteral("SELECT COUNT(*) FROM incident_timeline")), stored, temporaries, journalled,
                refusals);

    std::printf("stale_edits=%lld\n", stale_edits);
    QString verdict = QStringLiteral("lost=%1 duplicates=%2 orphans=%3 lost_updates=%4")
                          .arg(lost + missing + mismatched)
                          .arg(duplicates)
                          .arg(orphans)
                          .arg(lost_updates);
    const std::pair<const char*, qint64> others[] = {
        {"integrity_errors", found["integrity"]}, {"truncated", truncated},   {"unclear_refusals", unclear},
        {"broken_status_chains", broken_chains},  {"unrecorded_changes", unrecorded}, {"temporaries", temporaries},
    };
    bool bad = lost + missing + mismatched + duplicates + lost_updates > 0 || (orphans > 0 && !allow_orphans);
    for (const auto& [name, n] : others) {
        if (n == 0)
            continue;
        verdict += QStringLiteral(" %1=%2").arg(QString::fromLatin1(name)).arg(n);
        if (std::string(name) != "temporaries" || !allow_orphans)
            bad = true;
    }
    std::printf("%s\n", qPrintable(verdict));
    return bad ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    platform::pin_local_time_zone();
    QCoreApplication app(argc, argv);
    logging::setup_console_logging();
    const QStringList args = app.arguments().mid(1);
    tessary::bench::refuse_unknown_options(args,
                                           "stress_workload init <root> | run <root> <worker> <operations> <seed> | "
                                           "check <root> [--allow-orphans]",
                                           {QStringLiteral("--allow-orphans")});
    try {
        if (args.size() == 2 && args[0] == QLatin1String("init")) {
            const InboxConfig cfg = config_for(args[1]);
            QDir().mkpath(cfg.resolved_files_root());
            db::init_db(cfg);
            return 0;
        }
        if (args.size() == 5 && args[0] == QLatin1String("run"))
            return run_worker(args[1], args[2], args[3].toInt(), args[4].toULongLong());
        if ((args.size() == 2 || args.size() == 3) && args[0] == QLatin1String("check"))
            return run_check(args[1], args.size() == 3 && args[2] == QLatin1String("--allow-orphans"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stress_workload: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: stress_workload init <root> | run <root> <worker> <operations> <seed> | "
                         "check <root> [--allow-orphans]\n");
    return 2;
}
