/*
 * Exercises backup generations end to end: creating, verifying, restoring, pruning, the daily
 * schedule, the command line and config loading. Each fixture test stores incidents with files in
 * a temporary data root, makes generations under backup_root, then checks them through verify and
 * list and by reading the generation's SQLite file directly. The POSIX-only tests fork a child
 * after closing kept connections, so each process opens its own database handles, and race writes,
 * kills or a second scheduler against a backup. The clock is pinned before each create, because
 * generation folders are named by the time to the second.
 */
#include "support/temp_data_root.h"
#include "support/two_process.h"

#include "tessary/core/clock.h"
#include "tessary/core/errors.h"
#include "tessary/db/db.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/backup_service.h"
#include "tessary/services/incident_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSet>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tessary;

namespace {

// A non-ASCII actor recorded on every incident, file and note the tests add.
const QString ACTOR = QStringLiteral("山田 太郎");

// Lowercase hex SHA-256 of a file's bytes, the form the manifest's sha256 fields are compared
// against; empty when the file cannot be opened.
QString sha256_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Hashes the whole file by reading the device to its end.
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
}

/// Rows of a query on a backup's or a restored SQLite file, each row's columns joined by TAB.
QStringList sqlite_rows(const QString& db_path, const char* sql)
{
    QStringList rows;
    sqlite3* db = nullptr;
    // Opened read-only, so inspecting a generation never changes the bytes that verify hashes. A
    // failed open still gets sqlite3_close because SQLite may hand back a handle even on failure.
    // The single "cannot open" row makes the calling assertion fail visibly instead of seeing zero
    // rows.
    if (sqlite3_open_v2(QFile::encodeName(db_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("cannot open")};
    }
    sqlite3_stmt* s = nullptr;
    // A failed prepare leaves s null, so the loop is skipped, rows stays empty and
    // sqlite3_finalize is given null, which it accepts.
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        QStringList cols;
        for (int i = 0; i < sqlite3_column_count(s); ++i)
            cols << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
        rows << cols.join(QLatin1Char('\t'));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// Fixture on a temporary data root; backup_root is placed by path() away from the data root, which
// config loading requires (see the last test).
class BackupServiceTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        TempDataRoot::SetUp();
        cfg.backup_root = path(QStringLiteral("backup"));
    }

    /// An incident with the given files (name to content) stored in it.
    qint64 incident_with_files(const QString& title, const QList<QPair<QString, QByteArray>>& files)
    {
        // One manual incident, then one RECEIVED file per pair, each first written under in/ and
        // then stored, so the returned id owns exactly these files.
        const qint64 id = IncidentService::create_manual_incident(cfg, {.title = title, .actor = ACTOR});
        for (const auto& [name, bytes] : files)
            IncidentService::add_file(cfg, id, write_file(QStringLiteral("in/") + name, bytes), FileKind::RECEIVED, ACTOR);
        return id;
    }

    // Flattens problems to their text lines for assertion messages and prefix checks.
    static QStringList lines(const QList<BackupProblem>& problems)
    {
        QStringList out;
        for (const auto& p : problems)
            out << p.line();
        return out;
    }
};

} // namespace

TEST_F(BackupServiceTest, AGenerationHoldsTheSnapshotEveryFileAndAManifestThatVerifies)
{
    // Two incidents with three files in all, one of them 300000 bytes, so the manifest must list
    // exactly three entries.
    incident_with_files(QStringLiteral("NDA確認依頼"), {{QStringLiteral("契約書.pdf"), QByteArray("%PDF-1.4 a")},
                                                      {QStringLiteral("memo.txt"), QByteArray("memo")}});
    incident_with_files(QStringLiteral("規程改定"), {{QStringLiteral("規程.docx"), QByteArray(300000, 'x')}});

    // A file stored in the second a backup starts is copied again by the next: these were not.
    clock::set_fixed(QDateTime::currentDateTime().addSecs(2));
    // A create with nothing older to link against; its warnings must be empty for the test to
    // count it clean.
    const BackupResult made = BackupService::create(cfg);
    EXPECT_TRUE(made.warnings.isEmpty()) << made.warnings.join(QLatin1Char('\n')).toStdString();
    // The folder name is the pinned time as eight digits, a dash and six digits.
    EXPECT_TRUE(QDir(made.path).dirName().contains(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}$"))));
    EXPECT_EQ(made.manifest.incidents, 2);
    ASSERT_EQ(made.manifest.files.size(), 3);
    for (const BackupFileEntry& e : made.manifest.files) {
        EXPECT_TRUE(e.path.startsWith(QStringLiteral("files/"))) << e.path.toStdString();
        // Each entry's stored digest must match a fresh hash of the copy inside the generation,
        // not of the live file.
        EXPECT_EQ(sha256_of(QDir(made.path).filePath(e.path)), e.sha256);
    }
    EXPECT_EQ(sha256_of(QDir(made.path).filePath(QStringLiteral("tessary.db"))), made.manifest.database_sha256);
    // The manifest as written: the keys in their order, readable back.
    QFile manifest(QDir(made.path).filePath(QStringLiteral("manifest.json")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QByteArray json = manifest.readAll();
    // The manifest is compared as raw bytes, so the key order and the ", " and ": " separators are
    // part of what the writer must keep.
    EXPECT_TRUE(json.startsWith("{\"format\": 1, \"created_at\": ")) << json.left(80).toStdString();
    EXPECT_LT(json.indexOf("\"app_version\""), json.indexOf("\"schema\""));
    EXPECT_LT(json.indexOf("\"database\": {\"file\": \"tessary.db\", \"sha256\": "), json.indexOf("\"files\""));
    // Parsing the written bytes back must give the same three file entries.
    EXPECT_EQ(BackupManifest::from_json(json).files.size(), 3);
    EXPECT_TRUE(BackupService::verify(made.path).isEmpty());
    // Nothing but complete generations in the folder.
    EXPECT_EQ(QDir(cfg.backup_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QDir(made.path).dirName()});

    // The second, with nothing changed, links the first's files instead of copying them.
    clock::set_fixed(clock::now().addSecs(1));
    // One second later the name differs, and since no file changed all three are expected as links
    // and none as copies.
    const BackupResult again = BackupService::create(cfg, {}, false);
    EXPECT_NE(again.path, made.path);
    EXPECT_EQ(again.files_linked, 3);
    EXPECT_EQ(again.files_copied, 0);
    EXPECT_TRUE(BackupService::verify(again.path).isEmpty());
    // Both generations are listed, the linked one verifying on its own.
    EXPECT_EQ(BackupService::list(cfg.backup_root).size(), 2);
}

TEST_F(BackupServiceTest, TamperingIsFoundAndNamed)
{
    incident_with_files(QStringLiteral("NDA確認依頼"), {{QStringLiteral("a.pdf"), QByteArray("%PDF-1.4 aaaa")},
                                                      {QStringLiteral("b.txt"), QByteArray("bbbb")}});
    const QString gen = BackupService::create(cfg).path;
    // The manifest is read back from disk so each spoil case targets the same relative paths
    // verify will check.
    const BackupManifest m = BackupManifest::from_json([&] {
        QFile f(QDir(gen).filePath(QStringLiteral("manifest.json")));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    ASSERT_EQ(m.files.size(), 2);
    const QString first = m.files[0].path;
    const QString second = m.files[1].path;

    // One tampering case: a label for messages, the relative path the first problem line must
    // begin with, and a function that spoils a copy.
    struct Case
    {
        const char* what;
        QString file; // the file the problem must name
        std::function<void(const QString& copy)> spoil;
    } cases[] = {
        {"one flipped byte", first,
         [&](const QString& copy) {
             QFile f(QDir(copy).filePath(first));
             f.open(QIODevice::ReadWrite);
             QByteArray b = f.readAll();
             // Flips the lowest bit of the third byte in place; the file's size stays the same, so
             // only its hash can reveal it.
             b[2] = char(b[2] ^ 0x01);
             f.seek(0);
             f.write(b);
         }},
        {"a missing file", second, [&](const QString& copy) { QFile::remove(QDir(copy).filePath(second)); }},
        {"a missing database", QStringLiteral("tessary.db"),
         [&](const QString& copy) { QFile::remove(QDir(copy).filePath(QStringLiteral("tessary.db"))); }},
        {"a flipped byte in the database", QStringLiteral("tessary.db"),
         [&](const QString& copy) {
             QFile f(QDir(copy).filePath(QStringLiteral("tessary.db")));
             f.open(QIODevice::ReadWrite);
             // Flips one bit of the byte at offset 5000 of the database file, again without
             // changing its size.
             f.seek(5000);
             char c = 0;
             f.getChar(&c);
             f.seek(5000);
             f.putChar(char(c ^ 0x40));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString copy = path(QStringLiteral("spoilt%1").arg(++n));
        // Each case spoils its own cp -a copy; cp writes new files, so the in-place writes never
        // reach gen, which is checked after the loop.
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), gen, copy}), 0);
        c.spoil(copy);
        const QStringList found = lines(BackupService::verify(copy));
        ASSERT_FALSE(found.isEmpty()) << c.what;
        // The first problem names the spoilt file, as its relative path followed by ": ".
        EXPECT_TRUE(found.first().startsWith(c.file + QStringLiteral(": "))) << c.what << ": " << found.join('\n').toStdString();
        // A spoilt generation is not restored, and the target stays as it was.
        EXPECT_THROW(BackupService::restore(copy, path(QStringLiteral("restored%1").arg(n))), Error) << c.what;
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("restored%1").arg(n)))) << c.what;
    }
    EXPECT_TRUE(BackupService::verify(gen).isEmpty()) << "the original was left alone";
}

TEST_F(BackupServiceTest, RestoreMakesANewDataRootWithEveryPathInItAndRefusesAFullTarget)
{
    const qint64 id = incident_with_files(QStringLiteral("NDA確認依頼"),
                                          {{QStringLiteral("契約書.pdf"), QByteArray("%PDF-1.4 contract")},
                                           {QStringLiteral("memo.txt"), QByteArray("memo")}});
    // A note adds a row whose text must survive the restore unchanged.
    IncidentService::add_note(cfg, id, QStringLiteral("確認済み"), ACTOR);
    const QString gen = BackupService::create(cfg).path;

    // A target that holds anything is refused and left exactly as it was.
    const QString full = path(QStringLiteral("full"));
    // A target holding one file; restore must throw and leave exactly that one entry.
    write_file(QStringLiteral("full/keep.txt"), "mine");
    EXPECT_THROW(BackupService::restore(gen, full), Error);
    EXPECT_EQ(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("keep.txt")});
    // Restoring onto the data root cfg is using must also throw.
    EXPECT_THROW(BackupService::restore(gen, cfg.resolved_data_root()), Error) << "the live data root is never a target";

    // The target's name holds a space, so the printed config line must quote it.
    const QString target = path(QStringLiteral("new root"));
    const RestoreResult r = BackupService::restore(gen, target);
    // The line to put in the config names the new root in the platform's native separators, inside
    // single quotes.
    EXPECT_EQ(r.config_line, QStringLiteral("data_root: '%1'").arg(QDir::toNativeSeparators(target)));
    const QString db_path = QDir(target).filePath(QStringLiteral("tessary.db"));
    // Every stored_path is rewritten to an absolute path under the new root's files folder, and
    // each file there still hashes to its recorded sha256.
    const QStringList files = sqlite_rows(db_path, "SELECT stored_path, sha256 FROM incident_files");
    ASSERT_EQ(files.size(), 2);
    for (const QString& row : files) {
        const QStringList cols = row.split(QLatin1Char('\t'));
        EXPECT_TRUE(cols[0].startsWith(QDir(target).filePath(QStringLiteral("files/")))) << cols[0].toStdString();
        EXPECT_EQ(sha256_of(cols[0]), cols[1]) << cols[0].toStdString();
    }
    // No file_added event's meta_json may still mention the old files root.
    for (const QString& meta : sqlite_rows(db_path, "SELECT meta_json FROM incident_timeline WHERE event_type = 'file_added'"))
        EXPECT_FALSE(meta.contains(cfg.resolved_files_root())) << meta.toStdString();
    EXPECT_EQ(sqlite_rows(db_path, "SELECT note_text FROM incident_notes"), QStringList{QStringLiteral("確認済み")});
    // SQLite's integrity_check returns the single row "ok" for a sound database.
    EXPECT_EQ(sqlite_rows(db_path, "PRAGMA integrity_check"), QStringList{QStringLiteral("ok")});

    // The restored data root is one the program opens and reads.
    InboxConfig restored;
    restored.data_root = target;
    db::init_db(restored);
    ASSERT_TRUE(IncidentRepo::get(restored, id).has_value());
    EXPECT_EQ(IncidentRepo::get(restored, id)->title, QStringLiteral("NDA確認依頼"));
}

#ifndef _WIN32
TEST_F(BackupServiceTest, ABackupWhileAnotherProcessWritesHoldsWholeTransactionsOnly)
{
    const qint64 id = IncidentService::create_manual_incident(cfg, {.title = QStringLiteral("並行"), .actor = ACTOR});
    const QString stop = path(QStringLiteral("stop"));
    // Closed before fork so the child does not inherit and share the parent's open database
    // handles.
    db::close_kept_connections();
    const pid_t writer = ::fork();
    if (writer == 0) {
        // Pairs of rows in two tables, each pair in one transaction, until told to stop.
        int ok = 0;
        try {
            // At most 5000 pairs; the loop ends early once the parent writes the stop file.
            for (int i = 0; i < 5000 && !QFileInfo::exists(stop); ++i)
                db::with_retry(cfg, [&](db::Connection& c) {
                    // The note and its matching pair event carry the same text, which is how the
                    // check below pairs them up.
                    IncidentNoteRepo::add_note(c, id, QStringLiteral("pair %1").arg(i), ACTOR);
                    IncidentTimelineRepo::add_event(c, id, QStringLiteral("pair"), QStringLiteral("pair %1").arg(i), ACTOR);
                });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "writer: %s\n", e.what());
            ok = 1;
        }
        ::_exit(ok);
    }
    // Some pairs first, so the snapshots fall among the writes.
    for (int wait = 0; wait < 200; ++wait) {
        const qint64 notes = db::readonly(cfg, [&](db::Connection& c) {
            return c.scalar(QStringLiteral("SELECT COUNT(*) FROM incident_notes")).toLongLong();
        });
        if (notes >= 20)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QStringList generations;
    for (int round = 0; round < 3; ++round) {
        // A different pinned second each round, so the three backups get three separate folders.
        clock::set_fixed(QDateTime::currentDateTime().addSecs(round));
        generations << BackupService::create(cfg, {}, false).path;
    }
    write_file(QStringLiteral("stop"), "1");
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    // A clean exit with status 0 shows the writer met no error while the backups ran.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    for (const QString& gen : generations) {
        EXPECT_TRUE(BackupService::verify(gen).isEmpty()) << gen.toStdString();
        const QString db_path = QDir(gen).filePath(QStringLiteral("tessary.db"));
        // At least 20 notes were committed before the first backup started, so every generation
        // must hold them.
        EXPECT_GE(sqlite_rows(db_path, "SELECT id FROM incident_notes").size(), 20);
        // Notes with no matching pair event, plus pair events with no matching note: any row is
        // half of one writer transaction.
        const QStringList halves = sqlite_rows(
            db_path, "SELECT note_text FROM incident_notes n WHERE NOT EXISTS (SELECT 1 FROM incident_timeline t"
                     " WHERE t.event_type = 'pair' AND t.event_text = n.note_text)"
                     " UNION ALL SELECT event_text FROM incident_timeline t WHERE event_type = 'pair' AND NOT EXISTS"
                     " (SELECT 1 FROM incident_notes n WHERE n.note_text = t.event_text)");
        EXPECT_TRUE(halves.isEmpty()) << "half a transaction in " << gen.toStdString() << ": "
                                      << halves.join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(BackupServiceTest, KilledAtAnyMomentLeavesNoIncompleteGenerationListed)
{
    // Six files of 400000 to 400005 bytes, so a backup takes long enough for kills to land inside
    // it.
    for (int i = 0; i < 6; ++i)
        incident_with_files(QStringLiteral("案件 %1").arg(i), {{QStringLiteral("f%1.bin").arg(i), QByteArray(400000 + i, char('a' + i))}});
    // The first generation, which must verify after every killed round.
    const QString first = BackupService::create(cfg, {}, false).path;

    // How long one backup takes, so the kills fall before, during and after its steps.
    const auto started = std::chrono::steady_clock::now();
    // One timed create, deleted afterwards, sets the kill window; the span is at least 2000
    // microseconds.
    clock::set_fixed(QDateTime::currentDateTime().addSecs(1));
    QDir(BackupService::create(cfg, {}, false).path).removeRecursively();
    const qint64 span_us = std::max<qint64>(
        2000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());

    for (int round = 0; round < 20; ++round) {
        // New files each round: a generation then copies, not only links.
        incident_with_files(QStringLiteral("追加 %1").arg(round), {{QStringLiteral("r%1.bin").arg(round), QByteArray(200000, char('k' + round % 10))}});
        db::close_kept_connections();
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                // Ten seconds plus the round ahead, so each child's folder name differs from the
                // earlier generations and from the other children.
                clock::set_fixed(QDateTime::currentDateTime().addSecs(10 + round));
                BackupService::create(cfg, {}, false);
            } catch (...) {
            }
            ::_exit(0);
        }
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(span_us * 3 / 2)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Every listed generation must verify, so a generation that was killed part way must never
        // be listed.
        for (const BackupGeneration& g : BackupService::list(cfg.backup_root))
            EXPECT_TRUE(BackupService::verify(g.path).isEmpty())
                << "round " << round << ": " << lines(BackupService::verify(g.path)).join('\n').toStdString();
        EXPECT_TRUE(BackupService::verify(first).isEmpty()) << "round " << round;
    }
    // A later backup still works beside what the killed ones left.
    clock::set_fixed(QDateTime::currentDateTime().addSecs(100));
    // A new backup next to the killed ones' leftovers must still verify.
    EXPECT_TRUE(BackupService::verify(BackupService::create(cfg, {}, false).path).isEmpty());
}
#endif

TEST_F(BackupServiceTest, TheDaysBackupIsTakenByOnePcOnlyAndOnlyAfterItsTime)
{
    const QDate day(2026, 5, 20);
    const QDateTime after(day, QTime(12, 31));
    const qint64 lease = BackupSchedule::LEASE_MINUTES * 60;
    // A minute before the scheduled time no one may take the day's backup.
    EXPECT_FALSE(BackupSchedule::try_take(cfg, QStringLiteral("pc-a"), QDateTime(day, QTime(12, 29))));
    EXPECT_TRUE(BackupSchedule::try_take(cfg, QStringLiteral("pc-a"), after));
    EXPECT_FALSE(BackupSchedule::try_take(cfg, QStringLiteral("pc-b"), after.addSecs(60))) << "pc-a holds it";
    // A holder that stopped while backing up frees it when its lease runs out.
    EXPECT_TRUE(BackupSchedule::try_take(cfg, QStringLiteral("pc-b"), after.addSecs(lease + 60)));
    BackupSchedule::release(cfg, QStringLiteral("pc-a"), after.addSecs(lease + 90), true); // no longer its own
    // pc-a's release did not free pc-b's claim.
    EXPECT_FALSE(BackupSchedule::try_take(cfg, QStringLiteral("pc-a"), after.addSecs(lease + 120)));
    BackupSchedule::release(cfg, QStringLiteral("pc-b"), after.addSecs(lease + 180), true);
    // After a successful release the day is done, even late in the evening.
    EXPECT_FALSE(BackupSchedule::try_take(cfg, QStringLiteral("pc-a"), QDateTime(day, QTime(23, 0)))) << "today's is made";
    // At exactly the scheduled time the next day, the backup is due again.
    EXPECT_TRUE(BackupSchedule::try_take(cfg, QStringLiteral("pc-a"), QDateTime(day.addDays(1), QTime(12, 30))));
    // A failed one is tried again.
    BackupSchedule::release(cfg, QStringLiteral("pc-a"), QDateTime(day.addDays(1), QTime(12, 40)), false);
    // A release marked failed frees the day at once, long before any lease would run out.
    EXPECT_TRUE(BackupSchedule::try_take(cfg, QStringLiteral("pc-b"), QDateTime(day.addDays(1), QTime(12, 50))));
    cfg.backup_enabled = false;
    // With backups disabled no machine may take the day at all.
    EXPECT_FALSE(BackupSchedule::try_take(cfg, QStringLiteral("pc-c"), QDateTime(day.addDays(2), QTime(13, 0))));
}

#ifndef _WIN32
TEST_F(BackupServiceTest, TwoInstancesDueAtOnceMakeOneGeneration)
{
    incident_with_files(QStringLiteral("NDA確認依頼"), {{QStringLiteral("a.pdf"), QByteArray("%PDF-1.4 a")}});
    // 13:00, after the scheduled time, so each advanced day is due at once.
    clock::set_fixed(QDateTime(QDate::currentDate(), QTime(13, 0)));
    for (int round = 0; round < 3; ++round) {
        // Each round moves the pinned clock one day on, making a new day due.
        clock::advance_seconds(24 * 3600);
        db::close_kept_connections();
        const pid_t other = ::fork();
        if (other == 0) {
            try {
                // The child races the parent's own call below for the same day.
                BackupSchedule::run_if_due(cfg);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "other: %s\n", e.what());
                ::_exit(1);
            }
            ::_exit(0);
        }
        const QString mine = BackupSchedule::run_if_due(cfg);
        int status = 0;
        ASSERT_EQ(::waitpid(other, &status, 0), other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Same clock, same second: two generations would both be listed (one with a suffix).
        EXPECT_EQ(BackupService::list(cfg.backup_root).size(), qsizetype(round + 1)) << "round " << round;
        // A further call the same day does nothing and returns an empty path.
        EXPECT_TRUE(BackupSchedule::run_if_due(cfg).isEmpty()) << "the day's is made";
    }
}
#endif

TEST(BackupRetentionTest, KeepsTheNewestOfEachDayWeekAndMonthAndAlwaysTheLastOne)
{
    // Runs without the fixture: generations here are bare folders in a temporary directory.
    QTemporaryDir tmp;
    InboxConfig cfg;
    cfg.data_root = QDir(tmp.path()).filePath(QStringLiteral("data"));
    cfg.backup_root = QDir(tmp.path()).filePath(QStringLiteral("backup"));
    // Generations need only their manifest to be listed: one a day at 12:30 for 400 days.
    const QDateTime now(QDate(2026, 5, 20), QTime(13, 0)); // a Wednesday
    BackupManifest m;
    // Only a parsable manifest is written; listing needs nothing more.
    m.database_sha256 = QString(64, QLatin1Char('0'));
    for (int age = 0; age < 400; ++age) {
        const QDateTime at(now.date().addDays(-age), QTime(12, 30));
        // Folder names use the same date-time format that create gives its generations.
        const QString dir = QDir(cfg.backup_root).filePath(at.toString(QStringLiteral("yyyyMMdd-HHmmss")));
        QDir().mkpath(dir);
        QFile f(QDir(dir).filePath(QStringLiteral("manifest.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(m.to_json());
    }
    // A leftover of an interrupted backup is not a generation.
    QDir().mkpath(QDir(cfg.backup_root).filePath(QStringLiteral(".incomplete-20260520-120000-1-1")));
    ASSERT_EQ(BackupService::list(cfg.backup_root).size(), 400);

    // The expected list has 20 entries: the last seven days, two more weekly survivors, and the
    // newest of each of eleven earlier months.
    BackupService::prune(cfg, now);
    QStringList kept;
    for (const auto& g : BackupService::list(cfg.backup_root))
        kept << g.name.left(8);
    const QStringList expected = {
        // the newest of each of the last twelve months (May's is today)
        "20250630", "20250731", "20250831", "20250930", "20251031", "20251130", "20251231", "20260131", "20260228",
        "20260331", "20260430",
        // the newest of each of the three weeks before this one
        "20260503", "20260510",
        // the last seven days (the Sunday 05-17 closes a week too)
        "20260514", "20260515", "20260516", "20260517", "20260518", "20260519", "20260520"};
    EXPECT_EQ(kept, expected);

    // Long after the last backup the windows are empty, and still the newest one stays.
    cfg.backup_keep_weekly = 0;
    cfg.backup_keep_monthly = 0;
    BackupService::prune(cfg, now.addYears(3));
    ASSERT_EQ(BackupService::list(cfg.backup_root).size(), 1);
    EXPECT_EQ(BackupService::list(cfg.backup_root).first().name, QStringLiteral("20260520-123000"));
}

TEST_F(BackupServiceTest, TheCommandLineMakesListsVerifiesAndRestores)
{
    incident_with_files(QStringLiteral("NDA確認依頼"), {{QStringLiteral("a.pdf"), QByteArray("%PDF-1.4 a")}});
    const QString work = path(QStringLiteral("work"));
    QDir().mkpath(work);
    // A config pointing the binary at the fixture's data and backup roots; on PostgreSQL the
    // database URL is added so the child reaches the same database.
    QString yaml = QStringLiteral("data_root: '%1'\nbackup_root: '%2'\n").arg(cfg.resolved_data_root(), cfg.backup_root);
    if (on_postgresql())
        yaml += QStringLiteral("db_url: '%1'\n").arg(cfg.db_url);
    write_file(QStringLiteral("work/tessary_config.yaml"), yaml.toUtf8());
    // Runs the built binary in the work folder where the config was written, waiting up to 120
    // seconds, and returns its exit code, stdout and stderr.
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(work);
        p.start(QStringLiteral(TESSARY_BIN_DIR "/quorin-inbox"), args);
        p.waitForFinished(120000);
        return std::tuple{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    };
    auto [code, out, err] = run({QStringLiteral("--backup")});
    ASSERT_EQ(code, 0) << err.toStdString();
    // The last line that --backup prints is the new generation's path.
    const QString gen = out.trimmed().split(QLatin1Char('\n')).last();
    EXPECT_TRUE(QFileInfo(QDir(gen).filePath(QStringLiteral("manifest.json"))).isFile()) << out.toStdString();

    std::tie(code, out, err) = run({QStringLiteral("--list-backups")});
    EXPECT_EQ(code, 0);
    // --list-backups prints one generation as four tab-separated fields: its path first, then a
    // third field of 1 and a fourth field above zero.
    const QStringList fields = out.trimmed().split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 4) << out.toStdString();
    EXPECT_EQ(fields[0], gen);
    EXPECT_EQ(fields[2], QStringLiteral("1"));
    EXPECT_GT(fields[3].toLongLong(), 0);

    std::tie(code, out, err) = run({QStringLiteral("--verify-backup"), gen});
    EXPECT_EQ(code, 0);
    // A sound generation verifies with exactly "OK" and a newline on stdout.
    EXPECT_EQ(out, QStringLiteral("OK\n"));

    const QString target = path(QStringLiteral("restored"));
    std::tie(code, out, err) = run({QStringLiteral("--restore-backup"), gen, QStringLiteral("--to"), target});
    EXPECT_EQ(code, 0) << err.toStdString();
    // The last printed line is the config line naming the target.
    EXPECT_TRUE(out.trimmed().endsWith(QStringLiteral("data_root: '%1'").arg(target))) << out.toStdString();
    // The same target is now full, so a second restore exits with 1 and prints the
    // non-empty-folder message on stderr.
    std::tie(code, out, err) = run({QStringLiteral("--restore-backup"), gen, QStringLiteral("--to"), target});
    EXPECT_EQ(code, 1) << "a non-empty target";
    EXPECT_TRUE(err.contains(QStringLiteral("空のフォルダではありません"))) << err.toStdString();

    // Without its database file the generation fails verification with exit 1, and the problem
    // line begins with that file's name.
    QFile::remove(QDir(gen).filePath(QStringLiteral("tessary.db")));
    std::tie(code, out, err) = run({QStringLiteral("--verify-backup"), gen});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.startsWith(QStringLiteral("tessary.db: "))) << out.toStdString();
}

TEST(BackupConfigTest, ABackupFolderInsideTheDataRootIsRefusedAtLoad)
{
    QTemporaryDir tmp;
    // Rewrites one config file each time and loads it again.
    const auto load = [&](const QString& yaml) {
        QFile f(QDir(tmp.path()).filePath(QStringLiteral("c.yaml")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(yaml.toUtf8());
        f.close();
        return load_config(f.fileName(), true);
    };
    const QString data = QDir(tmp.path()).filePath(QStringLiteral("data"));
    try {
        // A backup_root inside data_root is refused with a message naming backup_root and asking
        // for a folder outside the data root.
        load(QStringLiteral("data_root: '%1'\nbackup_root: '%1/backup'\n").arg(data));
        ADD_FAILURE() << "accepted";
    } catch (const InboxConfigError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("backup_root"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("データの保存先の外"))) << e.message().toStdString();
    }
    // A backup time with hour 25 is refused.
    EXPECT_THROW(load(QStringLiteral("data_root: '%1'\nbackup_time: '25:00'\n").arg(data)), InboxConfigError);
    const auto cfg = load(QStringLiteral("data_root: '%1'\nbackup_keep_daily: 3\nbackup_enabled: false\n").arg(data));
    // With no backup_root set, backups go to a fixed folder beside the data root, inside its
    // parent.
    EXPECT_EQ(cfg->resolved_backup_root(), QDir(tmp.path()).filePath(QStringLiteral("Tessary_Backup")));
    EXPECT_EQ(cfg->backup_keep_daily, 3);
    EXPECT_FALSE(cfg->backup_enabled);
    // The schedule time defaults to 12:30.
    EXPECT_EQ(cfg->backup_time, QStringLiteral("12:30"));
    // Clears the cached config so later tests do not pick up this one.
    clear_config_cache();
}
