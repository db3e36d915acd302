/*
 * Tests the consent record: where it lives, how it is written, and which file contents count as
 * accepted. Each test works on a path inside a temporary folder, which SetUp sets as the override
 * and TearDown clears along with any fixed clock, so tests share no state. The write and read
 * helpers put raw bytes in place before load_consent or is_accepted parses them, and fetch back
 * what save_consent wrote. The cases cover a missing file, the exact saved bytes and timestamp, a
 * version mismatch, loose truthiness of "accepted", parse warnings, decoding errors and
 * file-system failures.
 */
#include "tessary/core/eula_manager.h"

#include "tessary/core/clock.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// The tests check this text with contains, so whatever follows the trailing colon and space does
// not affect the match.
const QString READ_WARNING = QStringLiteral("[WARNING] tessary.eula_manager: eula_consent.json の読み取りに失敗: ");

/// Points the consent file into a temporary folder; the real settings folder is never touched.
class EulaConsent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QTemporaryDir can fail to create its folder, and the assert stops the test before any
        // path under it is used.
        ASSERT_TRUE(m_tmp.isValid());
        // The nested settings folders do not exist yet, so every test starts in the "no file"
        // state until write() or mkpath creates them.
        m_path = m_tmp.filePath(QStringLiteral("settings/Quorin_Inbox/eula_consent.json"));
        eula::set_consent_path_override(m_path);
    }
    void TearDown() override
    {
        // An empty override restores the default path, so no later test keeps pointing at this
        // folder after m_tmp removes it.
        eula::set_consent_path_override({});
        // Passes an empty value to the clock so a fixed time set in one test cannot leak into the
        // next.
        clock::set_fixed({});
    }

    void write(const QByteArray& bytes)
    {
        // The settings subfolders are missing until the first write, so they are created before
        // the file is opened.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile f(m_path);
        // Truncate matters in the case loop: a shorter case must not keep the tail of a longer
        // case written before it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray read() const
    {
        QFile f(m_path);
        // A missing or unopenable file reads back as an empty array instead of failing the test.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Deletes the folder and its contents when the fixture is destroyed, which happens after
    // TearDown has dropped the override.
    QTemporaryDir m_tmp;
    QString m_path;
};

} // namespace

TEST_F(EulaConsent, PathLiesInTheUserSettingsFolder)
{
    // With the override cleared, the path is the platform's user settings base plus the product
    // subfolder and file name.
    eula::set_consent_path_override({});
    EXPECT_EQ(eula::get_consent_path(),
              platform::user_settings_base() + QStringLiteral("/Quorin_Inbox/eula_consent.json"));
}

TEST_F(EulaConsent, MissingFileIsNoConsent)
{
    const eula::ConsentInfo info = eula::load_consent();
    EXPECT_FALSE(info.accepted);
    // With no file, every optional field stays empty, not just the accepted flag.
    EXPECT_FALSE(info.product || info.app_version || info.eula_version || info.accepted_at);
    EXPECT_FALSE(eula::is_accepted());
    // A folder where the file should be is no file either.
    QDir().mkpath(m_path);
    // A directory at the file's path also reads as not accepted, and the call does not throw.
    EXPECT_FALSE(eula::is_accepted());
}

TEST_F(EulaConsent, SaveWritesTheExactRecordAndReadsBack)
{
    // The fixed time is 09:42:07 at +09:00, which is 00:42:07 in UTC, and the file must hold the
    // UTC form.
    clock::FixedClock fixed(QDateTime(QDate(2026, 5, 3), QTime(9, 42, 7), QTimeZone(9 * 3600)));
    logging::LogCapture log;
    const eula::ConsentInfo saved = eula::save_consent();

    // Keys are written in alphabetical order with a two-space indent and no trailing newline.
    // accepted_at has no fraction because the fixed time has zero milliseconds.
    EXPECT_EQ(read(), QByteArray("{\n"
                                 "  \"accepted\": true,\n"
                                 "  \"accepted_at\": \"2026-05-03T00:42:07+00:00\",\n"
                                 "  \"app_version\": \"0.1.0\",\n"
                                 "  \"eula_version\": \"2026-05-03\",\n"
                                 "  \"product\": \"Quorin Inbox\"\n"
                                 "}"));
    // A successful save must leave no ".tmp" file next to the record.
    EXPECT_FALSE(QFileInfo::exists(m_path + QStringLiteral(".tmp")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[INFO] tessary.eula_manager: EULA 同意を記録しました: product=Quorin Inbox app=0.1.0 eula=2026-05-03")));

    // save_consent returns the record it wrote, and the load below must agree with it field by
    // field.
    EXPECT_TRUE(saved.accepted);
    const eula::ConsentInfo loaded = eula::load_consent();
    EXPECT_TRUE(loaded.accepted);
    EXPECT_EQ(loaded.accepted_at, QStringLiteral("2026-05-03T00:42:07+00:00"));
    EXPECT_EQ(loaded.product, QStringLiteral("Quorin Inbox"));
    EXPECT_EQ(loaded.app_version, QStringLiteral("0.1.0"));
    EXPECT_EQ(loaded.eula_version, QStringLiteral("2026-05-03"));
}

TEST_F(EulaConsent, TimeStampCarriesMicrosecondsOnlyWhenThereAreAny)
{
    const QTimeZone tokyo(9 * 3600);
    // 153 ms is written as ".153000", always six digits. The hour moves from 09 at +09:00 to 00 in
    // UTC.
    EXPECT_EQ(eula::format_accepted_at(QDateTime(QDate(2026, 5, 3), QTime(9, 42, 7, 153), tokyo)),
              QStringLiteral("2026-05-03T00:42:07.153000+00:00"));
    // Even a single millisecond brings in the fraction, as ".001000".
    EXPECT_EQ(eula::format_accepted_at(QDateTime(QDate(2026, 5, 3), QTime(0, 0, 0, 1), QTimeZone::utc())),
              QStringLiteral("2026-05-03T00:00:00.001000+00:00"));
    // Across midnight into the previous UTC day.
    EXPECT_EQ(eula::format_accepted_at(QDateTime(QDate(2026, 5, 3), QTime(8, 0), tokyo)),
              QStringLiteral("2026-05-02T23:00:00+00:00"));
}

TEST_F(EulaConsent, AcceptingRewritesAnEarlierVersion)
{
    // accepted is true here, but the eula_version differs from the current one.
    write(R"({"accepted": true, "accepted_at": "2025-01-10T01:00:00+00:00", "eula_version": "2025-01-10",
              "product": "Quorin Inbox", "app_version": "0.0.9"})");
    const eula::ConsentInfo before = eula::load_consent();
    // The version mismatch makes the record not accepted, yet the stored versions are still
    // returned to the caller.
    EXPECT_FALSE(before.accepted);
    EXPECT_EQ(before.eula_version, QStringLiteral("2025-01-10"));
    EXPECT_EQ(before.app_version, QStringLiteral("0.0.9"));

    eula::save_consent();
    EXPECT_TRUE(eula::is_accepted());
    EXPECT_TRUE(read().contains("\"eula_version\": \"2026-05-03\""));
    // No trace of the old version remains, so the save replaced the whole file rather than merging
    // into it.
    EXPECT_FALSE(read().contains("2025-01-10"));
}

TEST_F(EulaConsent, ReadingRulesForDamagedAndForeignFiles)
{
    // For acceptance, the file needs a truthy accepted (true, a non-empty text or a non-zero
    // number; false, 0 and [] are not), a non-empty text accepted_at, and an eula_version text
    // equal to the current one. Any other JSON, including an array or a bare text, is quietly
    // rejected.
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool accepted;
        bool warns;
    } cases[] = {
        {"valid", R"({"accepted": true, "accepted_at": "2026-05-03T00:42:07+00:00", "eula_version": "2026-05-03"})",
         true, false},
        {"empty accepted_at", R"({"accepted": true, "accepted_at": "", "eula_version": "2026-05-03"})", false, false},
        {"accepted_at not a text", R"({"accepted": true, "accepted_at": 20260503, "eula_version": "2026-05-03"})",
         false, false},
        {"missing accepted", R"({"accepted_at": "x", "eula_version": "2026-05-03"})", false, false},
        {"accepted false", R"({"accepted": false, "accepted_at": "x", "eula_version": "2026-05-03"})", false, false},
        {"accepted zero", R"({"accepted": 0, "accepted_at": "x", "eula_version": "2026-05-03"})", false, false},
        {"accepted empty list", R"({"accepted": [], "accepted_at": "x", "eula_version": "2026-05-03"})", false, false},
        {"accepted as a text", R"({"accepted": "yes", "accepted_at": "x", "eula_version": "2026-05-03"})", true, false},
        {"accepted as a number", R"({"accepted": 1, "accepted_at": "x", "eula_version": "2026-05-03"})", true, false},
        {"version as a number", R"({"accepted": true, "accepted_at": "x", "eula_version": 20260503})", false, false},
        {"later version", R"({"accepted": true, "accepted_at": "x", "eula_version": "2027-01-01"})", false, false},
        {"array", R"([{"accepted": true, "accepted_at": "x", "eula_version": "2026-05-03"}])", false, false},
        {"a bare text", R"("accepted")", false, false},
        {"not JSON", "accepted = true\n", false, true},
        {"cut off", R"({"accepted": true, "accepted_at": ")", false, true},
        {"empty file", "", false, true},
    };
    for (const auto& c : cases) {
        // All cases share one loop, so each failure is labelled with its case name.
        SCOPED_TRACE(c.name);
        write(c.bytes);
        // A fresh capture for each case, so a warning from an earlier case cannot satisfy this
        // one.
        logging::LogCapture log;
        EXPECT_EQ(eula::is_accepted(), c.accepted);
        // Only bytes that fail to parse as JSON (garbage, cut-off or empty) log the warning.
        // Well-formed but unacceptable content gives no warning.
        EXPECT_EQ(log.contains(READ_WARNING), c.warns);
    }
}

TEST_F(EulaConsent, EmptyProductAndVersionReadAsNone)
{
    write(R"({"accepted": true, "accepted_at": "2026-05-03T00:42:07+00:00", "eula_version": "2026-05-03",
              "product": "", "app_version": ""})");
    const eula::ConsentInfo info = eula::load_consent();
    EXPECT_TRUE(info.accepted);
    // Empty text is read as an absent optional, the same as a missing key, and acceptance is not
    // affected.
    EXPECT_FALSE(info.product.has_value());
    EXPECT_FALSE(info.app_version.has_value());
}

TEST_F(EulaConsent, BytesThatAreNotUtf8RaiseForTheCallerToHandle)
{
    // The bytes 0xFF and 0xFE cannot occur in valid UTF-8, so decoding fails before any JSON rule
    // applies.
    write("{\"accepted\": true, \"product\": \"Quorin \xff\xfe\"}");
    try {
        eula::load_consent();
        FAIL() << "expected a decoding error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.kind(), "UnicodeDecodeError");
    }
    // is_accepted lets this error reach the caller instead of treating it as a parse warning.
    EXPECT_THROW(eula::is_accepted(), Error);
}

TEST_F(EulaConsent, UnwritableFolderRaisesAndLeavesNothingBehind)
{
    // A regular file where the settings folder should be: no folder can be made under it.
    const QString blocker = m_tmp.filePath(QStringLiteral("blocker"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The path now runs through a regular file, so creating its parent folders must fail.
    eula::set_consent_path_override(blocker + QStringLiteral("/Quorin_Inbox/eula_consent.json"));
    try {
        eula::save_consent();
        FAIL() << "expected a file-system error";
    } catch (const FileSystemError& e) {
        // The message names the blocker with native separators, and what() is printed if the check
        // fails.
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(blocker))) << e.what();
    }
    EXPECT_TRUE(QFileInfo(blocker).isFile());
    // The temporary folder still holds only the blocker: no partial folders and no temp file are
    // left behind.
    EXPECT_EQ(QDir(m_tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("blocker")});
}

TEST_F(EulaConsent, ATargetThatCannotBeReplacedKeepsTheOldStateAndNoTmpFile)
{
    // A non-empty folder in the file's place cannot be replaced by the new record.
    QDir().mkpath(m_path + QStringLiteral("/inside"));
    // A non-empty directory at the target cannot be replaced, so the save throws.
    EXPECT_THROW(eula::save_consent(), FileSystemError);
    EXPECT_FALSE(QFileInfo::exists(m_path + QStringLiteral(".tmp")));
    EXPECT_TRUE(QFileInfo(m_path).isDir());
    // The failed save removed its temp file, left the directory as it was, and consent still reads
    // as not given.
    EXPECT_FALSE(eula::is_accepted());
}
