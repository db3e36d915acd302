/*
 * Tests that checking an incident's stored files against their recorded SHA-256 digests reports
 * each file as matching, changed or missing. A run records one FILES_VERIFIED timeline event, with
 * its counts and each problem's details in the meta JSON, and records nothing when there are no
 * files or when the progress callback stops it. The fixture helpers create an incident, add a
 * source file to it as a received file, and look up where the copy is stored, so a test can alter
 * or remove that copy behind the service's back.
 */
#include "support/temp_data_root.h"

#include "tessary/core/errors.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_service.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tessary;

namespace {

const QString ACTOR = QStringLiteral("山田 太郎");

class IncidentVerifyTest : public test::TempDataRoot
{
protected:
    qint64 incident()
    {
        return IncidentService::create_manual_incident(cfg, {.title = QStringLiteral("整合性"), .actor = ACTOR});
    }
    qint64 add(qint64 id, const QString& name, const QByteArray& bytes)
    {
        return IncidentService::add_file(cfg, id, write_file(QStringLiteral("src/") + name, bytes), FileKind::RECEIVED, ACTOR);
    }
    QString stored(qint64 file_id) { return IncidentFileRepo::get(cfg, file_id)->stored_path; }
};

// The digest helper passes each block length it reads to the callback. 3 × 65536 + 123 bytes gives
// three full blocks and then 123 bytes. A callback that returns false, or a path that does not
// exist, yields an empty optional.
TEST_F(IncidentVerifyTest, DigestReadsInBlocksAndMatchesAnIndependentHash)
{
    // Spans several 64 KiB blocks with a partial one at the end.
    QByteArray bytes(3 * 65536 + 123, '\0');
    // The pattern repeats every 251 bytes, and 251 does not divide 65536, so each block holds
    // different bytes and a block read twice or skipped would change the digest.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    const QString path = write_file(QStringLiteral("blocks.bin"), bytes);
    QList<qint64> blocks;
    const auto digest = detail::file_sha256(path, [&](qint64 n) { blocks << n; return true; });
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(blocks, (QList<qint64>{65536, 65536, 65536, 123}));
    EXPECT_FALSE(detail::file_sha256(path, [](qint64) { return false; }).has_value());
    EXPECT_FALSE(detail::file_sha256(path + QStringLiteral(".none")).has_value());
}

TEST_F(IncidentVerifyTest, RecordsMatchesChangesAndMissingFilesWithTheirDetails)
{
    const qint64 id = incident();
    add(id, QStringLiteral("same.pdf"), "same");
    const qint64 changed = add(id, QStringLiteral("changed.pdf"), "before");
    const qint64 missing = add(id, QStringLiteral("missing.pdf"), "gone");
    {
        // "after!" has the same six-byte length as "before", so only a comparison of contents, not
        // of sizes, can report this file as changed. The scope closes the file before the check
        // runs.
        QFile f(stored(changed));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("after!");
    }
    ASSERT_TRUE(QFile::remove(stored(missing)));

    const FilesVerification result = IncidentService::verify_files(cfg, id, ACTOR);
    ASSERT_EQ(result.checks.size(), 3u);
    EXPECT_EQ(result.problem_count(), 2);
    for (const StoredFileCheck& c : result.checks) {
        if (c.file_id == changed)
            EXPECT_EQ(c.outcome, StoredFileCheck::Outcome::Changed);
        else if (c.file_id == missing)
            EXPECT_EQ(c.outcome, StoredFileCheck::Outcome::Missing);
        else
            EXPECT_EQ(c.outcome, StoredFileCheck::Outcome::Match);
    }

    const auto events = IncidentTimelineRepo::list_events(cfg, id);
    // This relies on list_events giving the verification run's event as its first entry.
    ASSERT_EQ(events.front().event_type, TimelineEvent::FILES_VERIFIED);
    EXPECT_EQ(events.front().actor, ACTOR);
    EXPECT_EQ(events.front().event_text, result.event_text);
    const auto meta = nlohmann::json::parse(events.front().meta_json.toStdString());
    EXPECT_EQ(meta["checked"], 3);
    EXPECT_EQ(meta["matched"], 1);
    ASSERT_EQ(meta["problems"].size(), 2u);
    for (const auto& p : meta["problems"]) {
        if (p["file_id"] == changed) {
            EXPECT_EQ(p["result"], "changed");
            // For a changed file, the problem entry carries the digest of what is on disk now,
            // here of the six bytes written above.
            EXPECT_EQ(p["actual_sha256"],
                      QCryptographicHash::hash("after!", QCryptographicHash::Sha256).toHex().toStdString());
        } else {
            EXPECT_EQ(p["result"], "missing");
            EXPECT_EQ(p["original_filename"], "missing.pdf");
        }
    }
}

TEST_F(IncidentVerifyTest, NothingIsRecordedWithoutFilesOrWhenStopped)
{
    const qint64 id = incident();
    const auto before = IncidentTimelineRepo::list_events(cfg, id).size();
    // An incident without files gives no checks, and the event count taken just above shows that
    // no event is written for it either.
    EXPECT_TRUE(IncidentService::verify_files(cfg, id, ACTOR).checks.empty());

    // 200000 bytes make four blocks. The callback returns false once done reaches 65536, so the
    // run stops after the first block. lastTotal shows that progress is counted in bytes over all
    // files.
    add(id, QStringLiteral("a.bin"), QByteArray(200000, 'a'));
    qint64 lastDone = -1, lastTotal = -1;
    const auto stopped = IncidentService::verify_files(cfg, id, ACTOR, [&](qint64 done, qint64 total) {
        lastDone = done;
        lastTotal = total;
        return done < 65536;
    });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(lastTotal, 200000);
    EXPECT_EQ(lastDone, 65536);
    EXPECT_EQ(IncidentTimelineRepo::list_events(cfg, id).size(), before + 1) << "only the file_added event";

    const auto all = IncidentService::verify_files(cfg, id, ACTOR);
    EXPECT_EQ(all.event_text, QStringLiteral("1 件確認、すべて一致"));
    // An id with no incident behind it throws Error instead of returning an empty result.
    EXPECT_THROW(IncidentService::verify_files(cfg, 4711, ACTOR), Error);
}

} // namespace
