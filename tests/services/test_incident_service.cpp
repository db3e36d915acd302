/*
 * Tests IncidentService end to end against a temporary data root: naming helpers, registration
 * numbering and folder layout, notes, file storage, status, assignee and info changes. Each change
 * is checked with the timeline events, status logs and log lines it writes. The fixture fixes the
 * clock at MOMENT, so numbers, stored file names and timestamps can be predicted, and list_events
 * is read newest first. Further tests race threads and forked processes behind a held write lock,
 * edit from stale snapshots to trigger IncidentConflictError, and remove the timeline table or the
 * files root to show that a failed step leaves nothing half-written.
 */
#include "support/temp_data_root.h"
#include "support/two_process.h"

#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tessary;

namespace {

// The acting user for most calls; since no assignee is given, registration also makes this name
// the assignee.
const QString ACTOR = QStringLiteral("山田 太郎");
// The fixed clock: its year gives the INQ-2026 prefix, and its date and minute give the
// 20260501_0942 part of stored file names; the seconds appear only in timestamps.
const QDateTime MOMENT(QDate(2026, 5, 1), QTime(9, 42, 10));

class IncidentServiceTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        // The base SetUp prepares cfg and the temporary root first; the clock is fixed after it so
        // every timestamp the tests compare derives from MOMENT plus advance_seconds.
        TempDataRoot::SetUp();
        clock::set_fixed(MOMENT);
    }

    qint64 make(const QString& title = QStringLiteral("NDA確認依頼"))
    {
        // Only title and actor are set; every other field takes the service's defaults, such as
        // category その他 and priority normal as later tests rely on.
        return IncidentService::create_manual_incident(cfg, {.title = title, .actor = ACTOR});
    }

    // Callers pass only ids that exist: the optional from get is dereferenced directly.
    Incident incident(qint64 id) { return *IncidentRepo::get(cfg, id); }

    // Event types in list_events order, newest first, so front() is the most recent change.
    QStringList event_types(qint64 id)
    {
        QStringList out;
        for (const auto& e : IncidentTimelineRepo::list_events(cfg, id))
            out << e.event_type;
        return out;
    }

    // get_incident_folder also creates the folder and its kind subfolders when they are missing,
    // as FolderOfAMissingOrDeletedIncidentIsNone shows, and is empty for unknown or deleted
    // incidents.
    QString folder(qint64 id) { return *IncidentService::get_incident_folder(cfg, id); }

    QStringList stored_names(qint64 id, const QString& kind)
    {
        // Plain files only, sorted by name, so lists of numbered copies compare in a fixed order.
        return QDir(QDir(folder(id)).filePath(FileKind::folder(kind))).entryList(QDir::Files, QDir::Name);
    }

    static QString sha256_of(const QByteArray& bytes)
    {
        // Lowercase hex, the same form the service stores in IncidentFile::sha256.
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
};

} // namespace

TEST(SafeSegment, FollowsTheSegmentRule)
{
    struct Case
    {
        QString text;
        int max_len;
        QString expected;
    };
    // Forbidden characters are turned into one underscore per run, then the text is trimmed and
    // ASCII blanks become underscores. So " / " turns into "___" while "/\\" turns into "_". Text
    // that ends up empty becomes "untitled". Traced from the first case: "見積書 / 契約:ドラフト" gives
    // 見積書, then three underscores, then 契約_ドラフト.
    const std::vector<Case> cases = {
        {QStringLiteral("  見積書 / 契約:ドラフト  "), 40, QStringLiteral("見積書___契約_ドラフト")},
        {QStringLiteral("a/\\b"), 40, QStringLiteral("a_b")},
        {QStringLiteral("/:*?"), 40, QStringLiteral("_")},
        {QStringLiteral(" \t "), 40, QStringLiteral("_")}, // the tab is forbidden before the trim
        {QStringLiteral("   "), 40, QStringLiteral("untitled")},
        {QString(), 40, QStringLiteral("untitled")},
        {QStringLiteral("契約\u3000書 v2"), 40, QStringLiteral("契約\u3000書_v2")}, // the ideographic space stays
        {QStringLiteral("一\r\n二|三<四>\"五"), 40, QStringLiteral("一_二_三_四_五")},
        {QString(45, QChar(0x3042)), 40, QString(40, QChar(0x3042))},
        // Cut by characters: a character outside the basic plane is not split.
        {QString::fromUcs4(U"𠮷𠮷𠮷"), 2, QString::fromUcs4(U"𠮷𠮷")},
        // Names Windows cannot make or would trim: controls dropped, trailing dots and blanks
        // dropped after the cut.
        {QStringLiteral("a\x01" "b\x1f\x7f" "c."), 40, QStringLiteral("abc")},
        {QString(39, u'x') + QStringLiteral(".y"), 40, QString(39, u'x')},
        {QString(38, u'x') + QStringLiteral("\u3000.y"), 40, QString(38, u'x')},
        {QStringLiteral("..."), 40, QStringLiteral("untitled")},
    };
    // The failure output names the input so the failing case can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(detail::safe_segment(c.text, c.max_len), c.expected) << c.text.toStdString();
}

// The extension starts at the last dot, but dots at the very start belong to the stem: ".profile"
// and "..config" have no extension, while ".env.local" splits at its second dot. The extension's
// case is kept.
TEST(SplitExt, TakesTheLastDotOnlyAfterTheLeadingDots)
{
    using P = std::pair<QString, QString>;
    EXPECT_EQ(detail::split_ext(QStringLiteral("report.tar.gz")), P(QStringLiteral("report.tar"), QStringLiteral(".gz")));
    EXPECT_EQ(detail::split_ext(QStringLiteral(".profile")), P(QStringLiteral(".profile"), QString()));
    EXPECT_EQ(detail::split_ext(QStringLiteral("..config")), P(QStringLiteral("..config"), QString()));
    EXPECT_EQ(detail::split_ext(QStringLiteral(".env.local")), P(QStringLiteral(".env"), QStringLiteral(".local")));
    EXPECT_EQ(detail::split_ext(QStringLiteral("README")), P(QStringLiteral("README"), QString()));
    EXPECT_EQ(detail::split_ext(QStringLiteral("NDA案.DOCX")), P(QStringLiteral("NDA案"), QStringLiteral(".DOCX")));
}

TEST_F(IncidentServiceTest, RegistrationNumbersStoresCreatesFoldersAndRecordsTheEvents)
{
    logging::LogCapture log;
    // A title of ASCII and ideographic spaces only is refused; the next registration still gets
    // number 0001, so the refusal used up no number.
    EXPECT_THROW(IncidentService::create_manual_incident(cfg, {.title = QStringLiteral(" \u3000 "), .actor = ACTOR}), ValueError);

    // Title and initial note carry blanks at both ends to show that both are trimmed before they
    // are stored.
    const qint64 id = IncidentService::create_manual_incident(cfg, {
        .title = QStringLiteral("  NDA確認依頼 "),
        .actor = ACTOR,
        .requester_name = QStringLiteral("佐藤"),
        .category = QStringLiteral("契約審査"),
        .priority = Priority::HIGH,
        .due_date = QStringLiteral("2026-05-20"),
        .initial_note = QStringLiteral("  先方期限あり  "),
    });
    const Incident r = incident(id);
    // The first incident of the clock's year gets sequence 0001, padded to four digits.
    EXPECT_EQ(r.incident_no, QStringLiteral("INQ-2026-0001"));
    EXPECT_EQ(r.title, QStringLiteral("NDA確認依頼"));
    EXPECT_EQ(r.assigned_to, ACTOR); // no assignee given: the registering user
    EXPECT_EQ(r.registered_by, ACTOR);
    EXPECT_EQ(r.received_at, MOMENT);
    EXPECT_EQ(r.status, IncidentStatus::NEW);
    EXPECT_EQ(r.waiting_on, WaitingOn::LEGAL);
    EXPECT_EQ(r.due_date, QStringLiteral("2026-05-20"));

    // The incident folder is named number_title under the resolved files root and holds one
    // subfolder per file kind, each with a numeric prefix.
    const QDir dir(cfg.resolved_files_root() + QStringLiteral("/INQ-2026-0001_NDA確認依頼"));
    EXPECT_EQ(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"00_source_email", "10_received", "20_additional", "30_legal_working",
                           "40_counterparty_revision", "50_final", "90_reference"}));

    const auto events = IncidentTimelineRepo::list_events(cfg, id);
    // Two events: the creation and then the initial note, so the note is events[0] in newest-first
    // order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event_type, TimelineEvent::CREATED);
    EXPECT_EQ(events[1].event_text, QStringLiteral("受付を作成しました（INQ-2026-0001：NDA確認依頼）"));
    // meta_json holds the incident number, the source type and the category and priority codes, in
    // this key order.
    EXPECT_EQ(events[1].meta_json, QStringLiteral("{\"incident_no\": \"INQ-2026-0001\", \"source_type\": \"manual\", "
                                                  "\"category\": \"契約審査\", \"priority\": \"high\"}"));
    EXPECT_EQ(events[0].event_type, TimelineEvent::NOTE_ADDED);
    const auto notes = IncidentNoteRepo::list_notes(cfg, id);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].note_text, QStringLiteral("先方期限あり"));
    EXPECT_TRUE(log.contains(QStringLiteral("incident created id=%1 no=INQ-2026-0001 by=山田 太郎").arg(id)));

    // A second registration in the same year gets 0002, and an explicit assignee replaces the
    // default of the acting user.
    const qint64 second = IncidentService::create_manual_incident(
        cfg, {.title = QStringLiteral("x"), .actor = ACTOR, .assigned_to = QStringLiteral("鈴木")});
    EXPECT_EQ(incident(second).incident_no, QStringLiteral("INQ-2026-0002"));
    EXPECT_EQ(incident(second).assigned_to, QStringLiteral("鈴木"));
}

TEST_F(IncidentServiceTest, NotesAreTrimmedPreviewedAndMoveUpdatedAt)
{
    const qint64 id = make();
    // A note of blanks and a newline is refused like an empty one.
    EXPECT_THROW(IncidentService::add_note(cfg, id, QStringLiteral(" \n "), ACTOR), ValueError);
    clock::advance_seconds(5);
    // 100 characters with blanks at both ends: the stored note is trimmed, and the event's preview
    // keeps only its first 80 characters.
    const QString long_text = QStringLiteral("  ") + QString(100, QChar(0x3042)) + QStringLiteral(" ");
    const qint64 note_id = IncidentService::add_note(cfg, id, long_text, ACTOR);
    const auto e = IncidentTimelineRepo::list_events(cfg, id).front();
    EXPECT_EQ(e.event_text, QStringLiteral("メモを追加しました"));
    EXPECT_EQ(e.meta_json, QStringLiteral("{\"note_id\": %1, \"preview\": \"%2\"}").arg(note_id).arg(QString(80, QChar(0x3042))));
    // Adding a note moves the incident's updated_at to the clock, here MOMENT plus the 5 seconds
    // advanced above.
    EXPECT_EQ(incident(id).updated_at, MOMENT.addSecs(5));
    // A missing incident is refused in words, not with the engine's foreign-key error.
    try {
        // The service checks that the incident exists before inserting the note, so the message
        // names the id rather than coming from the database.
        IncidentService::add_note(cfg, 999, QStringLiteral("x"), ACTOR);
        ADD_FAILURE() << "not refused";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("incident_id=999 が存在しません。"));
    }
}

TEST_F(IncidentServiceTest, AddFileStoresAnExactCopyUnderTheStoredNameAndRecordsIt)
{
    const qint64 id = make();
    // Over 200 KB of content, with a ZIP-like header, so the copy is compared byte for byte on
    // something larger than a few bytes.
    const QByteArray content = QByteArray("PK\x03\x04 not really a document ") + QByteArray(200000, 'x');
    const QString source = write_file(QStringLiteral("in/NDA案 v2.DOCX"), content);
    // Both times carry milliseconds, so the checks below show the copy keeps them exactly.
    const QDateTime old_mtime(QDate(2025, 12, 24), QTime(18, 30, 5, 250));
    const QDateTime old_atime(QDate(2026, 1, 2), QTime(7, 0, 0, 500));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old_mtime, QFileDevice::FileModificationTime));
        ASSERT_TRUE(f.setFileTime(old_atime, QFileDevice::FileAccessTime));
    }
    // 09:42:10 plus 30 seconds is 09:42:40, still minute 0942, so the stored name below keeps
    // 0942.
    clock::advance_seconds(30);
    logging::LogCapture log;
    const qint64 file_id = IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, ACTOR, QStringLiteral("初版"));

    const IncidentFile f = *IncidentFileRepo::get(cfg, file_id);
    // The pattern is number, date, minute, the kind's label, the sanitized stem (the space becomes
    // an underscore), then the original extension with its case.
    const QString expected_name = QStringLiteral("INQ-2026-0001_20260501_0942_受領資料_NDA案_v2.DOCX");
    EXPECT_EQ(f.stored_filename, expected_name);
    EXPECT_EQ(f.original_filename, QStringLiteral("NDA案 v2.DOCX"));
    EXPECT_EQ(f.stored_path, QDir(folder(id)).filePath(QStringLiteral("10_received/") + expected_name));
    // file_ext is lowercase and has no dot, even though the stored name keeps .DOCX.
    EXPECT_EQ(f.file_ext, QStringLiteral("docx"));
    EXPECT_EQ(f.mime_type, QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
    EXPECT_EQ(f.size_bytes, content.size());
    EXPECT_EQ(f.sha256, sha256_of(content));
    EXPECT_EQ(f.uploaded_by, ACTOR);
    EXPECT_EQ(f.note, QStringLiteral("初版"));

    // Times first: reading the copy may move its access time.
    EXPECT_EQ(QFileInfo(f.stored_path).lastModified(), old_mtime);
    EXPECT_EQ(QFileInfo(f.stored_path).lastRead(), old_atime);
    QFile copy(f.stored_path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), content);
    // The service copies; the source stays where it was.
    EXPECT_TRUE(QFileInfo::exists(source)); // the source is left in place

    const auto e = IncidentTimelineRepo::list_events(cfg, id).front();
    EXPECT_EQ(e.event_text, QStringLiteral("ファイルを追加しました（受領資料：NDA案 v2.DOCX）"));
    // The timeline metadata repeats the row's file id, kind, original name, path, size and hash.
    EXPECT_EQ(e.meta_json, QStringLiteral("{\"file_id\": %1, \"file_kind\": \"received\", \"original_filename\": "
                                          "\"NDA案 v2.DOCX\", \"stored_path\": \"%2\", \"size_bytes\": %3, \"sha256\": \"%4\"}")
                               .arg(QString::number(file_id), f.stored_path, QString::number(content.size()), f.sha256));
    EXPECT_EQ(incident(id).updated_at, MOMENT.addSecs(30));
    // The file count on the incident rises with the stored file.
    EXPECT_EQ(incident(id).file_count, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("incident file added incident_id=%1 file_id=%2 kind=received").arg(id).arg(file_id)));
}

TEST_F(IncidentServiceTest, ExtensionsAndMimeTypesFollowTheSourceName)
{
    const qint64 id = make();
    struct Case
    {
        QString source_name;
        QString stored_tail;
        QString file_ext;
        QString mime;
    };
    // The extension and MIME type come from the source name as split_ext splits it. An extension
    // with no known MIME type is kept with an empty MIME type, and names without an extension get
    // neither.
    const std::vector<Case> cases = {
        {QStringLiteral("report.tar.gz"), QStringLiteral("_参考資料_report.tar.gz"), QStringLiteral("gz"), QStringLiteral("application/gzip")},
        {QStringLiteral(".profile"), QStringLiteral("_参考資料_.profile"), QString(), QString()},
        {QStringLiteral("README"), QStringLiteral("_参考資料_README"), QString(), QString()},
        {QStringLiteral("mail.msg"), QStringLiteral("_参考資料_mail.msg"), QStringLiteral("msg"), QStringLiteral("application/vnd.ms-outlook")},
        {QStringLiteral("data.zzqx"), QStringLiteral("_参考資料_data.zzqx"), QStringLiteral("zzqx"), QString()},
        {QStringLiteral("a b.PDF"), QStringLiteral("_参考資料_a_b.PDF"), QStringLiteral("pdf"), QStringLiteral("application/pdf")},
    };
    for (const Case& c : cases) {
        // Every source holds the same four bytes, so only the name decides the results; all go to
        // the reference kind.
        const QString source = write_file(QStringLiteral("ext/") + c.source_name, "data");
        const IncidentFile f = *IncidentFileRepo::get(cfg, IncidentService::add_file(cfg, id, source, FileKind::REFERENCE, ACTOR));
        EXPECT_TRUE(f.stored_filename.endsWith(c.stored_tail)) << f.stored_filename.toStdString();
        EXPECT_EQ(f.file_ext, c.file_ext) << c.source_name.toStdString();
        EXPECT_EQ(f.mime_type, c.mime) << c.source_name.toStdString();
    }
}

TEST_F(IncidentServiceTest, TheSameFileTwiceInOneMinuteGetsNumberedNamesAndNothingIsReplaced)
{
    // Two adds of one file in the same minute would give the same name; the second gets __1
    // instead of replacing the first.
    const qint64 id = make();
    const QString source = write_file(QStringLiteral("NDA案.docx"), "version 1");
    IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, ACTOR);
    clock::advance_seconds(20); // same minute
    IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, ACTOR);
    // Another instance took the next name in the meantime: it must be skipped, not overwritten.
    const QString kind_dir = QDir(folder(id)).filePath(QStringLiteral("10_received"));
    const QString base = QStringLiteral("INQ-2026-0001_20260501_0942_受領資料_NDA案");
    // write_file takes a path relative to the temporary root, so the kind folder's path is made
    // relative before the foreign __2 file is written.
    write_file(QDir(m_tmp.path()).relativeFilePath(QDir(kind_dir).filePath(base + QStringLiteral("__2.docx"))), "theirs");
    // With __2 taken by a file the service never registered, the third add passes over it and
    // takes __3.
    const IncidentFile third = *IncidentFileRepo::get(cfg, IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, ACTOR));

    EXPECT_EQ(stored_names(id, FileKind::RECEIVED),
              QStringList({base + QStringLiteral(".docx"), base + QStringLiteral("__1.docx"),
                           base + QStringLiteral("__2.docx"), base + QStringLiteral("__3.docx")}));
    EXPECT_EQ(third.stored_filename, base + QStringLiteral("__3.docx"));
    QFile theirs(QDir(kind_dir).filePath(base + QStringLiteral("__2.docx")));
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), QByteArray("theirs"));
    // Three rows: the foreign file lies in the folder but has no database row.
    EXPECT_EQ(IncidentFileRepo::count_files(cfg, id), 3);
}

// A copy cut off by a crash leaves its hidden temporary file; the next copy into that folder
// removes it once it is clearly abandoned, and nothing else.
TEST_F(IncidentServiceTest, AbandonedTemporaryCopiesAreRemovedByTheNextCopy)
{
    const qint64 id = make();
    const QDir kind_dir(QDir(folder(id)).filePath(QStringLiteral("10_received")));
    // Writes a small file into the kind folder and sets its modification time the given number of
    // hours back.
    const auto leave = [&](const QString& name, int age_hours) {
        const QString path = kind_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("cut off");
        f.flush(); // a later flush would move the time again
        f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age_hours * 3600), QFileDevice::FileModificationTime);
        return path;
    };
    // Removed: the hidden .tessary_ prefix with .part marks the service's own temporary copies,
    // and this one is 48 hours old.
    const QString abandoned = leave(QStringLiteral(".tessary_00000000000000aa.part"), 48);
    // Kept: only one hour old, so it may still belong to a copy in progress.
    const QString in_progress = leave(QStringLiteral(".tessary_00000000000000bb.part"), 1);
    // Kept although 48 hours old: without the service's prefix it is treated as the user's own
    // file.
    const QString users_own = leave(QStringLiteral("draft.part"), 48);

    IncidentService::add_file(cfg, id, write_file(QStringLiteral("NDA案.docx"), "x"), FileKind::RECEIVED, ACTOR);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_TRUE(QFileInfo::exists(in_progress));
    EXPECT_TRUE(QFileInfo::exists(users_own));
}

TEST_F(IncidentServiceTest, SizeLimitAcceptsExactlyTheLimitAndRefusesOneByteMore)
{
    // A limit of 1 MB means 1048576 bytes here: exactly that size is accepted and one byte more is
    // refused.
    cfg.max_file_size_mb = 1;
    const qint64 id = make();
    const QString exact = write_file(QStringLiteral("exact.bin"), QByteArray(1024 * 1024, 'a'));
    const QString over = write_file(QStringLiteral("over.bin"), QByteArray(1024 * 1024 + 1, 'a'));
    EXPECT_NO_THROW(IncidentService::add_file(cfg, id, exact, FileKind::RECEIVED, ACTOR));
    try {
        IncidentService::add_file(cfg, id, over, FileKind::RECEIVED, ACTOR);
        FAIL() << "over-size file accepted";
    } catch (const ValueError& e) {
        // The message states the limit and the file's size to one decimal, so 1048577 bytes shows
        // as 1.0 MB.
        EXPECT_EQ(e.message(), QStringLiteral("ファイルサイズが上限 (1 MB) を超えています: over.bin (1.0 MB)"));
    }
    // The refused file left neither a copy nor a row beside the accepted one.
    EXPECT_EQ(stored_names(id, FileKind::RECEIVED).size(), 1);
    EXPECT_EQ(IncidentFileRepo::count_files(cfg, id), 1);
}

TEST_F(IncidentServiceTest, RefusedFilesLeaveNoCopyRowOrEvent)
{
    const qint64 id = make();
    const QString vanished = path(QStringLiteral("gone/契約書.pdf"));
    const QString present = write_file(QStringLiteral("here.pdf"), "pdf");
    struct Case
    {
        qint64 incident_id;
        QString source;
        QString kind;
        QString message;
    };
    // Each case refuses a different input: a missing source, the root directory itself (not a
    // file), an unknown kind, and a missing incident. All are caught as the common Error base.
    const std::vector<Case> cases = {
        {id, vanished, FileKind::RECEIVED, QStringLiteral("ファイルが見つかりません: ") + vanished},
        {id, path(QString()), FileKind::RECEIVED, QStringLiteral("ファイルが見つかりません: ") + path(QString())},
        {id, present, QStringLiteral("contract"), QStringLiteral("未知の file_kind: contract")},
        {999, present, FileKind::RECEIVED, QStringLiteral("incident_id=999 が存在しません。")},
    };
    for (const Case& c : cases) {
        try {
            IncidentService::add_file(cfg, c.incident_id, c.source, c.kind, ACTOR);
            ADD_FAILURE() << "accepted " << c.source.toStdString();
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // No kind folder holds a file and the timeline still holds only the creation, so no refusal
    // wrote anything.
    for (const QString& kind : FileKind::ALL)
        EXPECT_TRUE(stored_names(id, kind).isEmpty()) << kind.toStdString();
    EXPECT_EQ(event_types(id), QStringList({TimelineEvent::CREATED}));
}

TEST_F(IncidentServiceTest, ASourceThatChangesWhileCopiedLeavesNoPartialCopy)
{
    // Files of the proc file system report a size of 0 but deliver content: as if the source had
    // grown between measuring and copying.
    const QString source = QStringLiteral("/proc/self/status");
    // Only where the proc file reports size 0 does it stand for a source that grows after its size
    // was read; otherwise the test is skipped.
    if (!QFileInfo(source).isFile() || QFileInfo(source).size() != 0)
        GTEST_SKIP() << "no proc file system";
    const qint64 id = make();
    // The copy gets more bytes than the size measured beforehand, and add_file throws
    // FileSystemError instead of storing it.
    EXPECT_THROW(IncidentService::add_file(cfg, id, source, FileKind::REFERENCE, ACTOR), FileSystemError);
    EXPECT_TRUE(stored_names(id, FileKind::REFERENCE).isEmpty());
    EXPECT_EQ(IncidentFileRepo::count_files(cfg, id), 0);
    EXPECT_EQ(event_types(id), QStringList({TimelineEvent::CREATED}));
}

TEST_F(IncidentServiceTest, CompletingFromRequesterWaitingWritesThreeEventsInOrder)
{
    const qint64 id = make();
    // Sets the waiting party to the requester first, so completion has a waiting change to record.
    IncidentService::change_status(cfg, id, IncidentStatus::REQUESTER_WAITING, ACTOR);
    clock::advance_seconds(60);
    // The comment has blanks at both ends: the event text shows it trimmed, while meta_json and
    // the status log keep it as passed.
    IncidentService::complete_incident(cfg, id, ACTOR, QStringLiteral("  締結済み "));

    // Newest first, the completion comes first, then the waiting change, then the status change;
    // they were written in the reverse order.
    const auto events = IncidentTimelineRepo::list_events(cfg, id);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].event_type, TimelineEvent::COMPLETED);
    EXPECT_EQ(events[0].event_text, QStringLiteral("案件を完了しました"));
    EXPECT_EQ(events[0].meta_json, QStringLiteral("{\"comment\": \"  締結済み \"}"));
    EXPECT_EQ(events[1].event_type, TimelineEvent::WAITING_CHANGED);
    EXPECT_EQ(events[1].event_text, QStringLiteral("待ち先を変更しました：依頼者確認中 → なし"));
    EXPECT_EQ(events[2].event_type, TimelineEvent::STATUS_CHANGED);
    EXPECT_EQ(events[2].event_text, QStringLiteral("ステータスを変更しました：依頼者確認中 → 完了\nコメント：締結済み"));
    EXPECT_EQ(events[2].meta_json,
              QStringLiteral("{\"old_status\": \"requester_waiting\", \"new_status\": \"completed\", "
                             "\"old_waiting_on\": \"requester\", \"new_waiting_on\": \"none\", \"comment\": \"  締結済み \"}"));

    const Incident r = incident(id);
    EXPECT_EQ(r.status, IncidentStatus::COMPLETED);
    EXPECT_EQ(r.waiting_on, WaitingOn::NONE);
    EXPECT_EQ(r.completed_at, MOMENT.addSecs(60));
    const auto logs = IncidentRepo::list_status_logs(cfg, id);
    // Two logs: the change to requester_waiting and the completion, newest first.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].comment, QStringLiteral("  締結済み ")); // stored as passed
    EXPECT_EQ(logs[0].old_waiting_on, WaitingOn::REQUESTER);
}

TEST_F(IncidentServiceTest, StatusChangesWriteOnlyWhatHappened)
{
    const qint64 id = make();
    // An unknown status code is refused, as is a change to an incident that does not exist.
    EXPECT_THROW(IncidentService::change_status(cfg, id, QStringLiteral("done"), ACTOR), ValueError);
    EXPECT_THROW(IncidentService::change_status(cfg, 999, IncidentStatus::CHECKING, ACTOR), ValueError);

    // The same status, and reopening what is already being worked on: nothing at all.
    IncidentService::change_status(cfg, id, IncidentStatus::NEW, ACTOR);
    IncidentService::change_status(cfg, id, IncidentStatus::LEGAL_WORKING, ACTOR);
    const auto before = IncidentTimelineRepo::list_events(cfg, id).size();
    // Reopening an incident that is already being worked on writes no event and no status log, as
    // the counts below show.
    IncidentService::reopen_incident(cfg, id, ACTOR);
    EXPECT_EQ(IncidentTimelineRepo::list_events(cfg, id).size(), before);
    EXPECT_EQ(IncidentRepo::list_status_logs(cfg, id).size(), 1u);
    // new → legal_working keeps the party: no waiting_changed event.
    EXPECT_EQ(event_types(id), QStringList({TimelineEvent::STATUS_CHANGED, TimelineEvent::CREATED}));

    // From on hold, reopening is a plain change with no reopened event.
    IncidentService::change_status(cfg, id, IncidentStatus::ON_HOLD, ACTOR);
    // Reopening from on hold is logged as an ordinary status change with a waiting change, not as
    // a reopening.
    IncidentService::reopen_incident(cfg, id, ACTOR);
    EXPECT_EQ(event_types(id).mid(0, 2), QStringList({TimelineEvent::WAITING_CHANGED, TimelineEvent::STATUS_CHANGED}));

    // From completed it is a reopening, and completed_at goes away.
    IncidentService::complete_incident(cfg, id, ACTOR);
    // Reopening a completed incident writes a REOPENED event and clears completed_at.
    IncidentService::reopen_incident(cfg, id, ACTOR, QStringLiteral("追加依頼"));
    EXPECT_EQ(event_types(id).front(), TimelineEvent::REOPENED);
    EXPECT_EQ(IncidentTimelineRepo::list_events(cfg, id).front().event_text, QStringLiteral("完了案件を再開しました"));
    EXPECT_FALSE(incident(id).completed_at);

    // Withdrawing a completed matter is recorded as a withdrawal, not as a reopening.
    IncidentService::complete_incident(cfg, id, ACTOR);
    // Withdrawing a completed incident records WITHDRAWN and also clears completed_at.
    IncidentService::change_status(cfg, id, IncidentStatus::WITHDRAWN, ACTOR, QStringLiteral("依頼取消"));
    const auto events = IncidentTimelineRepo::list_events(cfg, id);
    EXPECT_EQ(events[0].event_type, TimelineEvent::WITHDRAWN);
    EXPECT_EQ(events[0].event_text, QStringLiteral("案件を取下げました"));
    EXPECT_EQ(events[1].event_type, TimelineEvent::STATUS_CHANGED); // none → none: no waiting_changed
    EXPECT_FALSE(incident(id).completed_at);
}

TEST_F(IncidentServiceTest, AssigningRecordsOldAndNewNamesAndSkipsNoChange)
{
    const qint64 id = make();
    // The same name with blanks around it counts as no change, so only the creation event exists.
    IncidentService::assign_to(cfg, id, QStringLiteral(" ") + ACTOR + QStringLiteral(" "), ACTOR);
    EXPECT_EQ(event_types(id), QStringList({TimelineEvent::CREATED}));

    // A blank assignee clears the assignment: the text shows 未設定, meta_json holds an empty string
    // and the column becomes NULL.
    IncidentService::assign_to(cfg, id, QStringLiteral("  "), ACTOR);
    auto e = IncidentTimelineRepo::list_events(cfg, id).front();
    EXPECT_EQ(e.event_text, QStringLiteral("担当者を変更しました：山田 太郎 → 未設定"));
    EXPECT_EQ(e.meta_json, QStringLiteral("{\"old_assignee\": \"山田 太郎\", \"new_assignee\": \"\"}"));
    // Reads the raw column, since the Incident struct cannot tell NULL from empty.
    const QVariant stored = db::readonly(cfg, [&](db::Connection& c) {
        return c.scalar(QStringLiteral("SELECT assigned_to FROM incidents WHERE id = ?"), {id});
    });
    EXPECT_TRUE(stored.isNull());

    IncidentService::assign_to(cfg, id, QStringLiteral("鈴木"), ACTOR);
    e = IncidentTimelineRepo::list_events(cfg, id).front();
    EXPECT_EQ(e.event_text, QStringLiteral("担当者を変更しました：未設定 → 鈴木"));
    // A missing incident is refused with ValueError.
    EXPECT_THROW(IncidentService::assign_to(cfg, 999, QStringLiteral("x"), ACTOR), ValueError);
}

TEST_F(IncidentServiceTest, UpdateInfoWithOnlyBlanksChangedWritesNothing)
{
    const qint64 id = IncidentService::create_manual_incident(
        cfg, {.title = QStringLiteral("NDA確認依頼"), .actor = ACTOR, .requester_name = QStringLiteral("佐藤"),
              .due_date = QStringLiteral("2026-05-20")});
    clock::advance_seconds(90);
    // Every value equals the stored one after trimming, including the ideographic space after the
    // title, and a nullopt email matches one never set. The status key is ignored here, and a
    // comment alone makes no change.
    const bool changed = IncidentService::update_incident_info(
        cfg, id,
        {{QStringLiteral("title"), QStringLiteral(" NDA確認依頼\u3000")},
         {QStringLiteral("requester_name"), QStringLiteral("佐藤 ")},
         {QStringLiteral("requester_email"), std::nullopt},
         {QStringLiteral("priority"), QStringLiteral("normal")},
         {QStringLiteral("due_date"), QStringLiteral("2026-05-20 ")},
         {QStringLiteral("status"), IncidentStatus::COMPLETED}}, // not editable here: ignored
        QStringLiteral("コメントだけ"), ACTOR);
    // false means nothing was written: no event, and updated_at stays at MOMENT.
    EXPECT_FALSE(changed);
    EXPECT_EQ(incident(id).updated_at, MOMENT);
    EXPECT_EQ(incident(id).status, IncidentStatus::NEW);
    EXPECT_EQ(event_types(id), QStringList({TimelineEvent::CREATED}));
}

TEST_F(IncidentServiceTest, UpdateInfoWritesTheChangesWithTheirTextAndDetails)
{
    logging::LogCapture log;
    const qint64 id = IncidentService::create_manual_incident(
        cfg, {.title = QStringLiteral("NDA確認依頼"), .actor = ACTOR, .due_date = QStringLiteral("2026-05-20")});
    clock::advance_seconds(90);
    // An empty due_date clears the field, and the request lists fields in an order other than the
    // one the history uses.
    EXPECT_TRUE(IncidentService::update_incident_info(
        cfg, id,
        {{QStringLiteral("due_date"), QStringLiteral("")},
         {QStringLiteral("title"), QStringLiteral("秘密保持契約の確認")},
         {QStringLiteral("source_type"), SourceType::TEAMS},
         {QStringLiteral("priority"), Priority::URGENT},
         {QStringLiteral("requester_department"), QStringLiteral("営業部")}},
        QStringLiteral("  先方都合 "), ACTOR));

    const Incident r = incident(id);
    EXPECT_EQ(r.title, QStringLiteral("秘密保持契約の確認"));
    EXPECT_FALSE(r.due_date); // cleared: stored as NULL
    EXPECT_EQ(r.updated_at, MOMENT.addSecs(90));
    const auto e = IncidentTimelineRepo::list_events(cfg, id).front();
    EXPECT_EQ(e.event_type, TimelineEvent::INCIDENT_UPDATED);
    // The diff follows a fixed field order (title, department, source, priority, due date), not
    // the request's order. Empty values show as —, and codes show as labels.
    EXPECT_EQ(e.event_text, QStringLiteral("受付情報を更新しました\n変更内容：\n"
                                           "- 件名：NDA確認依頼 → 秘密保持契約の確認\n"
                                           "- 依頼者部署：— → 営業部\n"
                                           "- 依頼元：手動入力 → Teams\n"
                                           "- 重要度：通常 → 緊急\n"
                                           "- 期限：2026-05-20 → —\n"
                                           "コメント：先方都合"));
    // In meta_json empty values are empty strings and codes stay raw; the comment is trimmed here,
    // unlike the raw comment kept on completion.
    EXPECT_EQ(e.meta_json,
              QStringLiteral("{\"diff\": [{\"field\": \"title\", \"old\": \"NDA確認依頼\", \"new\": \"秘密保持契約の確認\"}, "
                             "{\"field\": \"requester_department\", \"old\": \"\", \"new\": \"営業部\"}, "
                             "{\"field\": \"source_type\", \"old\": \"manual\", \"new\": \"teams\"}, "
                             "{\"field\": \"priority\", \"old\": \"normal\", \"new\": \"urgent\"}, "
                             "{\"field\": \"due_date\", \"old\": \"2026-05-20\", \"new\": \"\"}], \"comment\": \"先方都合\"}"));
    EXPECT_TRUE(log.contains(QStringLiteral("incident updated id=%1 fields=['title', 'requester_department', "
                                            "'source_type', 'priority', 'due_date'] by=山田 太郎").arg(id)));

    // The folder follows the new title; files stored before stay where they were.
    EXPECT_EQ(QFileInfo(folder(id)).fileName(), QStringLiteral("INQ-2026-0001_秘密保持契約の確認"));
    EXPECT_TRUE(QFileInfo::exists(cfg.resolved_files_root() + QStringLiteral("/INQ-2026-0001_NDA確認依頼")));
}

TEST_F(IncidentServiceTest, UpdateInfoRefusesEmptyRequiredFieldsAndMissingIncidents)
{
    const qint64 id = make();
    const struct
    {
        QString field;
        QString message;
    } required[] = {{QStringLiteral("title"), QStringLiteral("件名は必須です。")},
                    {QStringLiteral("source_type"), QStringLiteral("受付経路は必須です。")}};
    for (const auto& r : required) {
        try {
            // Each required field is blanked together with a valid category change; the whole
            // request is refused.
            IncidentService::update_incident_info(cfg, id, {{r.field, QStringLiteral(" ")},
                                                            {QStringLiteral("category"), QStringLiteral("労務")}},
                                                  {}, ACTOR);
            FAIL() << "empty " << r.field.toStdString() << " accepted";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), r.message);
        }
        // The category keeps its default, so the refusal came before any write.
        EXPECT_EQ(incident(id).category, QStringLiteral("その他")); // nothing of the request was written
    }
    EXPECT_THROW(IncidentService::update_incident_info(cfg, 999, {}, {}, ACTOR), ValueError);
}

TEST_F(IncidentServiceTest, FolderOfAMissingOrDeletedIncidentIsNone)
{
    // The title's slash and colon become underscores in the folder name, giving a_b_c.
    const qint64 id = make(QStringLiteral("a/b:c"));
    const QString dir = folder(id);
    EXPECT_EQ(QFileInfo(dir).fileName(), QStringLiteral("INQ-2026-0001_a_b_c"));
    // After the folder is removed, the next lookup creates it again, kind subfolders included.
    QDir(dir).removeRecursively();
    EXPECT_TRUE(QFileInfo::exists(QDir(folder(id)).filePath(QStringLiteral("90_reference")))); // made again
    EXPECT_FALSE(IncidentService::get_incident_folder(cfg, 999));
    // Marks the row deleted directly; a deleted incident has no folder even though its row
    // remains.
    db::with_retry(cfg, [&](db::Connection& c) {
        c.exec(QStringLiteral("UPDATE incidents SET is_deleted = 1 WHERE id = ?"), {id});
    });
    EXPECT_FALSE(IncidentService::get_incident_folder(cfg, id));
}

namespace {

/// Runs each operation in a thread of its own, as separate instances would (own configuration,
/// own connections), while another connection holds the write lock: every operation has done
/// its reading and waits for the lock before any of them may write. Returns the failures.
QStringList race_behind_write_lock(const InboxConfig& cfg,
                                   const std::vector<std::function<void(const InboxConfig&)>>& operations)
{
    // Tests set a busy timeout through this hook; 0 makes the threads below wait for the lock.
    db::set_busy_timeout_for_tests(0); // wait for the lock instead of giving up on it
    auto blocker = db::get_connection(cfg);
    // The blocker takes the write lock at once, so every operation gets through its reads and then
    // stops at its first write.
    db::detail::begin_immediate(*blocker);
    // One slot per operation, so each thread writes only its own element and no lock is needed for
    // the results.
    std::vector<QString> failures(operations.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < operations.size(); ++i)
        threads.emplace_back([&, i] {
            // Each thread works on its own copy of the configuration, as a separate instance
            // would.
            const InboxConfig own = cfg;
            try {
                operations[i](own);
            } catch (const std::exception& e) {
                failures[i] = describe(e);
            }
        });
    // The wait gives every thread time to reach the lock before the commit lets them all write in
    // turn; it depends on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    blocker->exec(QStringLiteral("COMMIT"));
    for (auto& t : threads)
        t.join();
    QStringList out;
    for (const QString& f : failures)
        if (!f.isEmpty())
            out << f;
    return out;
}

} // namespace

// Two instances register at the same moment: both read the numbers while a third holds the
// write lock. The number is taken inside the write, so both succeed with distinct numbers.
TEST_F(IncidentServiceTest, TwoInstancesRegisteringAtOnceGetDistinctNumbers)
{
    // An existing incident takes 0001, so the three racing registrations must end up with 0002 to
    // 0004.
    make(QStringLiteral("既存"));
    // Each thread writes only its own index of the list.
    QList<qint64> ids = {0, 0, 0};
    std::vector<std::function<void(const InboxConfig&)>> ops;
    for (int i = 0; i < 3; ++i)
        ops.push_back([&ids, i](const InboxConfig& c) {
            ids[i] = IncidentService::create_manual_incident(c, {.title = QStringLiteral("同時%1").arg(i), .actor = ACTOR});
        });
    const QStringList failures = race_behind_write_lock(cfg, ops);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral(" / ")).toStdString();

    QStringList numbers;
    for (const qint64 id : ids) {
        ASSERT_GT(id, 0);
        const Incident r = incident(id);
        numbers << r.incident_no;
        // The folder and the creation event name the number the row really got.
        EXPECT_TRUE(QFileInfo(folder(id)).fileName().startsWith(r.incident_no + QLatin1Char('_')));
        const auto events = IncidentTimelineRepo::list_events(cfg, id);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events.front().event_text.contains(r.incident_no)) << events.front().event_text.toStdString();
    }
    numbers.sort();
    EXPECT_EQ(numbers, QStringList({QStringLiteral("INQ-2026-0002"), QStringLiteral("INQ-2026-0003"),
                                    QStringLiteral("INQ-2026-0004")}));
}

#ifndef _WIN32
// Two processes, as two PCs would, register at the same moment: every number of the year is
// taken exactly once and none is skipped.
TEST_F(IncidentServiceTest, TwoProcessesRegisteringAtOnceNumberWithoutGapsOrRepeats)
{
    // Fifteen per process, so the expected numbers run from 0001 to 0030.
    constexpr int PER_PROCESS = 15;
    int go[2];
    // The pipe is a start gate: each child's read blocks until no write end is left open, then
    // returns at end of file.
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            char byte = 0;
            (void)!::read(go[0], &byte, 1); // returns when the parent closes its end
            int code = 0;
            try {
                for (int i = 0; i < PER_PROCESS; ++i)
                    IncidentService::create_manual_incident(
                        cfg, {.title = QStringLiteral("並行%1-%2").arg(p).arg(i), .actor = ACTOR});
            } catch (const std::exception& e) {
                std::fprintf(stderr, "process %d: %s\n", p, describe(e).toUtf8().constData());
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]); // both start at once
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // Each child must exit normally with code 0; a child that failed printed its error and
        // exited with 1.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const QStringList numbers = db::readonly(cfg, [](db::Connection& c) {
        QStringList out;
        QSqlQuery q = c.exec(QStringLiteral("SELECT incident_no FROM incidents ORDER BY incident_no"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    });
    QStringList expected;
    // The numbers must be exactly 1 to 30 with four-digit padding: no gaps and no repeats across
    // the two processes.
    for (int n = 1; n <= 2 * PER_PROCESS; ++n)
        expected << QStringLiteral("INQ-2026-%1").arg(n, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(numbers, expected);
}
#endif

// Two instances change the same incident from the same stale view. The log and the timeline
// must name what each write really replaced, and a completion happens once.
TEST_F(IncidentServiceTest, ChangesFromTwoInstancesRecordTheValuesReallyReplaced)
{
    const qint64 id = make(QStringLiteral("元の件名"));
    IncidentService::change_status(cfg, id, IncidentStatus::LEGAL_WORKING, ACTOR);

    // Two completions and two title edits all start from the same legal_working state and reach
    // the lock together.
    const QStringList failures = race_behind_write_lock(
        cfg, {[id](const InboxConfig& c) { IncidentService::complete_incident(c, id, QStringLiteral("A")); },
              [id](const InboxConfig& c) { IncidentService::complete_incident(c, id, QStringLiteral("B")); },
              [id](const InboxConfig& c) {
                  IncidentService::update_incident_info(c, id, {{QStringLiteral("title"), QStringLiteral("件名A")}},
                                                        {}, QStringLiteral("A"));
              },
              [id](const InboxConfig& c) {
                  IncidentService::update_incident_info(c, id, {{QStringLiteral("title"), QStringLiteral("件名B")}},
                                                        {}, QStringLiteral("B"));
              }});
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral(" / ")).toStdString();

    const auto logs = IncidentRepo::list_status_logs(cfg, id);
    // Two logs, the earlier change to legal_working and one completion: the second completion
    // found the incident completed and wrote nothing.
    ASSERT_EQ(logs.size(), 2u) << "one completion only";
    EXPECT_EQ(logs[0].old_status, IncidentStatus::LEGAL_WORKING);
    EXPECT_EQ(logs[0].new_status, IncidentStatus::COMPLETED);
    EXPECT_EQ(event_types(id).count(TimelineEvent::COMPLETED), 1);
    // Two status changes: new to legal_working and the single completion.
    EXPECT_EQ(event_types(id).count(TimelineEvent::STATUS_CHANGED), 2);

    // The title edits chain: the later one's "from" is the earlier one's "to".
    QStringList updates;
    for (const auto& e : IncidentTimelineRepo::list_events(cfg, id))
        if (e.event_type == TimelineEvent::INCIDENT_UPDATED)
            updates << e.event_text.section(QLatin1Char('\n'), 2, 2);
    updates.sort();
    const QString last = incident(id).title;
    // Whichever title remains was written last, so the other one was written first, and its
    // from-value must be the original title.
    const QString first = last == QStringLiteral("件名A") ? QStringLiteral("件名B") : QStringLiteral("件名A");
    QStringList expected = {QStringLiteral("- 件名：元の件名 → ") + first,
                            QStringLiteral("- 件名：") + first + QStringLiteral(" → ") + last};
    expected.sort();
    EXPECT_EQ(updates, expected);
}

// The row cannot be written (another instance holds the lock past every retry): the copy this
// call made is removed, and no temporary file is left either.
TEST_F(IncidentServiceTest, AFileWhoseRowCannotBeWrittenLeavesNoCopy)
{
    const qint64 id = make();
    const QString source = write_file(QStringLiteral("src/契約書.pdf"), QByteArray(300 * 1024, 'p'));
    // Two attempts and a 20 ms busy timeout make the row insert give up quickly while the blocker
    // holds the lock.
    cfg.retry_max_attempts = 2;
    db::set_busy_timeout_for_tests(20);
    auto blocker = db::get_connection(cfg);
    db::detail::begin_immediate(*blocker);
    // The two engines fail differently: the server engine raises a plain DatabaseError after its
    // lock timeout, while the other exhausts its retries.
    if (on_postgresql()) // the server waits out its lock timeout once instead of retrying
        EXPECT_THROW(IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, ACTOR), DatabaseError);
    else
        EXPECT_THROW(IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, ACTOR), DBRetryExhausted);
    // Rolling back and releasing the blocker, and restoring the timeout, let the retry below run
    // normally.
    blocker->exec(QStringLiteral("ROLLBACK"));
    blocker.reset();
    db::set_busy_timeout_for_tests(0);

    const QDir kind_dir(QDir(folder(id)).filePath(FileKind::folder(FileKind::RECEIVED)));
    // Hidden and system files are listed too, so a leftover .part temporary copy would show here.
    EXPECT_TRUE(kind_dir.entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
        << kind_dir.entryList(QDir::Files | QDir::Hidden).join(QStringLiteral(", ")).toStdString();

    // Tried again once the lock is gone, the file gets its plain name: no "__1" beside an orphan.
    IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, ACTOR);
    const auto files = IncidentFileRepo::list_files(cfg, id);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files.front().stored_filename.contains(QStringLiteral("__1")));
    EXPECT_EQ(kind_dir.entryList(QDir::Files | QDir::Hidden), QStringList{files.front().stored_filename});
}

namespace {

const QString CATEGORY = QStringLiteral("category");
const QString TITLE = QStringLiteral("title");

/// Whether the operation was refused as a conflict, naming these fields.
template <typename F>
bool conflict(F&& f, const QStringList& fields)
{
    try {
        f();
    } catch (const IncidentConflictError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("この受付は他の端末で更新されています。最新の内容を表示しますので、もう一度編集してください。"));
        return e.fields() == fields;
    }
    return false;
}

} // namespace

// A screen opened before another PC's change: edits of other fields go through and keep the
// colleague's value; an edit of the field the colleague changed is refused and writes nothing.
TEST_F(IncidentServiceTest, StaleEditsKeepTheColleaguesChangeAndRefuseOnlyRealConflicts)
{
    const qint64 id = make(QStringLiteral("元の件名"));
    // The snapshot stands for a screen opened before B's change; its values are later passed as
    // the base values of each edit.
    const Incident seen = incident(id); // what PC A's screen shows
    // PC B changes the category.
    ASSERT_TRUE(IncidentService::update_incident_info(cfg, id, {{CATEGORY, QStringLiteral("労務")}}, {}, QStringLiteral("B"),
                                                      {{CATEGORY, seen.category}}));

    // PC A changes only the title: no false conflict, B's category stays.
    ASSERT_TRUE(IncidentService::update_incident_info(cfg, id, {{TITLE, QStringLiteral("新しい件名")}}, {}, ACTOR,
                                                      {{TITLE, seen.title}}));
    EXPECT_EQ(incident(id).title, QStringLiteral("新しい件名"));
    EXPECT_EQ(incident(id).category, QStringLiteral("労務"));

    // PC A now changes the category from its stale copy, together with another field: refused
    // as a whole, nothing written, no history line.
    const int events = event_types(id).size();
    // Category and priority are edited together, but only the category's base is out of date, so
    // the error names category alone and nothing of the request is written.
    EXPECT_TRUE(conflict(
        [&] {
            IncidentService::update_incident_info(cfg, id,
                                                  {{CATEGORY, QStringLiteral("契約")}, {QStringLiteral("priority"), Priority::HIGH}},
                                                  QStringLiteral("コメント"), ACTOR,
                                                  {{CATEGORY, seen.category}, {QStringLiteral("priority"), seen.priority}});
        },
        {CATEGORY}));
    EXPECT_EQ(incident(id).category, QStringLiteral("労務"));
    EXPECT_EQ(incident(id).priority, seen.priority);
    EXPECT_EQ(event_types(id).size(), events);

    // With the latest value as its base, the same edit goes through.
    EXPECT_TRUE(IncidentService::update_incident_info(cfg, id, {{CATEGORY, QStringLiteral("契約")}}, {}, ACTOR,
                                                      {{CATEGORY, QStringLiteral("労務")}}));
    EXPECT_EQ(incident(id).category, QStringLiteral("契約"));
}

TEST_F(IncidentServiceTest, StatusAndAssigneeChangesFromAStaleScreenAreRefused)
{
    const qint64 id = make();
    const Incident seen = incident(id);
    // B's changes pass their expected values as they are now, so they go through and A's snapshot
    // goes stale.
    IncidentService::change_status(cfg, id, IncidentStatus::LEGAL_WORKING, QStringLiteral("B"), {}, seen.status);
    IncidentService::assign_to(cfg, id, QStringLiteral("佐藤 花子"), QStringLiteral("B"), seen.assigned_to);
    const auto logs = IncidentRepo::list_status_logs(cfg, id).size();
    const auto events = event_types(id).size();

    // Completing, changing status and reassigning from the stale snapshot are all refused, naming
    // the field, and write no log and no event.
    EXPECT_TRUE(conflict([&] { IncidentService::complete_incident(cfg, id, ACTOR, {}, seen.status); },
                         {QStringLiteral("status")}));
    EXPECT_TRUE(conflict([&] { IncidentService::change_status(cfg, id, IncidentStatus::ON_HOLD, ACTOR, {}, seen.status); },
                         {QStringLiteral("status")}));
    EXPECT_TRUE(conflict([&] { IncidentService::assign_to(cfg, id, QStringLiteral("鈴木 一郎"), ACTOR, seen.assigned_to); },
                         {QStringLiteral("assigned_to")}));
    EXPECT_EQ(incident(id).status, IncidentStatus::LEGAL_WORKING);
    EXPECT_EQ(incident(id).assigned_to, QStringLiteral("佐藤 花子"));
    EXPECT_EQ(IncidentRepo::list_status_logs(cfg, id).size(), logs);
    EXPECT_EQ(event_types(id).size(), events);

    // From the screen as it is now, both go through; an empty assignee is "none shown".
    IncidentService::complete_incident(cfg, id, ACTOR, {}, IncidentStatus::LEGAL_WORKING);
    // An empty expected assignee matches a NULL column, so the second call, made when the incident
    // has no assignee, passes.
    IncidentService::assign_to(cfg, id, QString(), ACTOR, QStringLiteral("佐藤 花子"));
    IncidentService::assign_to(cfg, id, QStringLiteral("鈴木 一郎"), ACTOR, QString());
    EXPECT_EQ(incident(id).status, IncidentStatus::COMPLETED);
    EXPECT_EQ(incident(id).assigned_to, QStringLiteral("鈴木 一郎"));
}

// A change and its history are one transaction: when the history cannot be written, the change
// is not there either, on both engines.
TEST_F(IncidentServiceTest, AChangeWhoseHistoryCannotBeWrittenIsNotMadeEither)
{
    const qint64 id = make();
    const QString source = write_file(QStringLiteral("src/資料.pdf"), QByteArray(2048, 'd'));
    // One count per table, joined, so a single comparison shows whether any operation left a row
    // behind.
    const auto row_counts = [&] {
        return db::readonly(cfg, [&](db::Connection& c) {
            QStringList out;
            for (const char* table : {"incidents", "incident_status_logs", "incident_notes", "incident_files"})
                out << QString::number(c.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)).toInt());
            return out.join(QLatin1Char('/'));
        });
    };
    const Incident before = incident(id);
    const QString counts = row_counts();
    // With the timeline table renamed, every history insert fails, which must undo the change made
    // in the same transaction.
    db::with_retry(cfg, [](db::Connection& c) {
        c.exec(QStringLiteral("ALTER TABLE incident_timeline RENAME TO incident_timeline_away"));
    });

    const struct
    {
        const char* what;
        std::function<void()> run;
    } operations[] = {
        {"status", [&] { IncidentService::change_status(cfg, id, IncidentStatus::LEGAL_WORKING, ACTOR); }},
        {"complete", [&] { IncidentService::complete_incident(cfg, id, ACTOR); }},
        {"assign", [&] { IncidentService::assign_to(cfg, id, QStringLiteral("佐藤 花子"), ACTOR); }},
        {"edit", [&] { IncidentService::update_incident_info(cfg, id, {{TITLE, QStringLiteral("変更後")}}, {}, ACTOR); }},
        {"note", [&] { IncidentService::add_note(cfg, id, QStringLiteral("メモ"), ACTOR); }},
        {"file", [&] { IncidentService::add_file(cfg, id, source, FileKind::RECEIVED, ACTOR); }},
        {"register", [&] { IncidentService::register_incident(cfg, {.title = QStringLiteral("新規"), .actor = ACTOR,
                                                                       .initial_note = QStringLiteral("最初のメモ")}); }},
    };
    for (const auto& op : operations) {
        // Each operation throws DatabaseError, and the row counts stay as they were, registration
        // with its note included.
        EXPECT_THROW(op.run(), DatabaseError) << op.what;
        EXPECT_EQ(row_counts(), counts) << op.what;
    }
    const Incident after = incident(id);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.assigned_to, before.assigned_to);
    EXPECT_EQ(after.title, before.title);
    // updated_at unchanged shows that no partial update was committed before the failure.
    EXPECT_EQ(after.updated_at, before.updated_at);
    // The failed file left no copy behind.
    const QDir kind_dir(QDir(folder(id)).filePath(FileKind::folder(FileKind::RECEIVED)));
    EXPECT_TRUE(kind_dir.entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The incident's folder cannot be made: the registration still exists once, with its history,
// and says what did not complete instead of failing (a retry would register a second one).
TEST_F(IncidentServiceTest, ARegistrationWhoseFolderFailsExistsOnceAndSaysWhatIsMissing)
{
    // The files root is replaced by a plain file, so the incident folder cannot be created under
    // it.
    QDir(cfg.resolved_files_root()).removeRecursively();
    // write_file takes a path relative to the temporary root.
    write_file(QDir(m_tmp.path()).relativeFilePath(cfg.resolved_files_root()), "not a folder");

    // Registration still returns the new id and number; the folder step that failed is reported in
    // incomplete instead of being thrown.
    const RegisteredIncident r = IncidentService::register_incident(
        cfg, {.title = QStringLiteral("NDA確認依頼"), .actor = ACTOR, .initial_note = QStringLiteral("至急")});
    ASSERT_GT(r.id, 0);
    EXPECT_EQ(r.incident_no, QStringLiteral("INQ-2026-0001"));
    // One incomplete item, labelled as the folder creation, for the caller to show.
    ASSERT_EQ(r.incomplete.size(), 1);
    EXPECT_TRUE(r.incomplete.first().startsWith(QStringLiteral("受付フォルダの作成："))) << r.incomplete.first().toStdString();
    // The creation and the note were committed even though the folder failed.
    EXPECT_EQ(event_types(r.id), QStringList({TimelineEvent::NOTE_ADDED, TimelineEvent::CREATED}));
    EXPECT_EQ(IncidentNoteRepo::list_notes(cfg, r.id).size(), 1u);
    // One incident in total, so a failed folder does not lead to a second registration.
    EXPECT_EQ(IncidentRepo::list(cfg).size(), 1u);
}

#ifndef _WIN32
// Two PCs as two processes: A opens the incident, B then changes the category, and A saves from
// its stale copy. A's title edit goes through without touching B's category; A's category
// edit is refused. Status and assignee the same way.
TEST_F(IncidentServiceTest, TwoProcessesEditingFromAStaleCopyLoseNothing)
{
    const qint64 id = make(QStringLiteral("元の件名"));
    std::optional<Incident> seen;
    // pc_a gets two steps: first it reads the incident into seen, then it saves from that
    // snapshot. wait_ready is called before B runs and resume_and_wait after.
    test::StaleInstance pc_a(
        [&] {
            seen = IncidentRepo::get(cfg, id);
            return seen.has_value();
        },
        [&] {
            // A's title edit uses a base that is still current and goes through; its category edit
            // and completion use bases B has since changed and are refused.
            const bool title_saved = IncidentService::update_incident_info(
                cfg, id, {{TITLE, QStringLiteral("A の件名")}}, {}, QStringLiteral("A"), {{TITLE, seen->title}});
            const bool category_refused = conflict(
                [&] {
                    IncidentService::update_incident_info(cfg, id, {{CATEGORY, QStringLiteral("契約")}}, {},
                                                          QStringLiteral("A"), {{CATEGORY, seen->category}});
                },
                {CATEGORY});
            const bool status_refused = conflict(
                [&] { IncidentService::complete_incident(cfg, id, QStringLiteral("A"), {}, seen->status); },
                {QStringLiteral("status")});
            return title_saved && category_refused && status_refused;
        });
    pc_a.wait_ready();
    // B, in another process, changes status and category from values it has just read, between A's
    // read and A's saves.
    EXPECT_TRUE(test::run_in_other_process([&] {
        const Incident now = *IncidentRepo::get(cfg, id);
        IncidentService::change_status(cfg, id, IncidentStatus::CHECKING, QStringLiteral("B"), {}, now.status);
        return IncidentService::update_incident_info(cfg, id, {{CATEGORY, QStringLiteral("労務")}}, {}, QStringLiteral("B"),
                                                     {{CATEGORY, now.category}});
    }));
    EXPECT_TRUE(pc_a.resume_and_wait());

    const Incident r = incident(id);
    EXPECT_EQ(r.title, QStringLiteral("A の件名"));
    EXPECT_EQ(r.category, QStringLiteral("労務"));
    EXPECT_EQ(r.status, IncidentStatus::CHECKING);
    // Every history line names a value its writer saw: nothing was replaced unseen.
    QStringList updates;
    for (const auto& e : IncidentTimelineRepo::list_events(cfg, id))
        if (e.event_type == TimelineEvent::INCIDENT_UPDATED)
            updates << e.event_text.section(QLatin1Char('\n'), 2, 2);
    updates.sort();
    // Two history lines, each starting from a value its writer actually saw: A's title from the
    // original, and B's category from the default その他.
    EXPECT_EQ(updates, QStringList({QStringLiteral("- 件名：元の件名 → A の件名"), QStringLiteral("- 種別：その他 → 労務")}));
}
#endif
