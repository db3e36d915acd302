/*
 * Tests run_calendar_mode, which lists each day off in a year as a tab-separated date and name
 * line and sends problems to a separate error sink, returning a status. Each test writes a YAML
 * config into a temporary directory. run() clears the config cache before every call, so a config
 * rewritten mid-test is read afresh. Status 0 means listed, 1 comes from the config errors tested
 * here, and 2 from a refused year. The last test checks the same through the built program's
 * stdout, stderr and exit code.
 */
#include "support/qt_printers.h"
#include "tessary/core/config.h"
#include "tessary/services/calendar_report.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

class CalendarReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Cleared before writing, so a config cached by an earlier test is not reused.
        clear_config_cache();
        // 2026-08-14 is expected in the listing as 会社休日 because of this default extra holiday.
        write_config("extra_holidays: [2026-08-14]\n");
    }
    void TearDown() override { clear_config_cache(); }

    void write_config(const QByteArray& extra)
    {
        QFile f(QDir(m_dir.path()).filePath(QStringLiteral("tessary_config.yaml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // WriteOnly truncates, so each call replaces the SetUp default rather than adding to it.
        // data_root names a folder that is never created; the process test checks that listing
        // leaves it absent.
        f.write("data_root: " + m_dir.path().toUtf8() + "/data\n" + extra);
    }

    int run(const QString& year)
    {
        m_out.clear();
        m_err.clear();
        // Without this, a config written by write_config after the previous run would be ignored.
        clear_config_cache();
        return run_calendar_mode(
            year, [this](const QString& l) { m_out << l; }, [this](const QString& l) { m_err << l; },
            QDir(m_dir.path()).filePath(QStringLiteral("tessary_config.yaml")));
    }

    QTemporaryDir m_dir;
    QStringList m_out;
    QStringList m_err;
};

TEST_F(CalendarReportTest, ListsHolidaysAndCompanyDaysInDateOrder)
{
    ASSERT_EQ(run(QStringLiteral("2026")), 0);
    EXPECT_TRUE(m_err.isEmpty()) << m_err.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(m_out.first(), QStringLiteral("2026-01-01\t元日"));
    EXPECT_EQ(m_out.at(1), QStringLiteral("2026-01-02\t会社休日"));
    EXPECT_TRUE(m_out.contains(QStringLiteral("2026-05-06\t振替休日")));
    EXPECT_TRUE(m_out.contains(QStringLiteral("2026-08-14\t会社休日")));
    EXPECT_TRUE(m_out.contains(QStringLiteral("2026-09-22\t国民の休日")));
    EXPECT_EQ(m_out.last(), QStringLiteral("2026-12-31\t会社休日"));
    QStringList sorted = m_out;
    sorted.sort();
    EXPECT_EQ(sorted, m_out);
    EXPECT_FALSE(m_out.contains(QStringLiteral("2026-01-04\t"))) << "a plain Sunday is not listed";
}

TEST_F(CalendarReportTest, RefusesYearsOutsideTheRangeAndNotesForecasts)
{
    const struct
    {
        const char* year;
        int code;
    } cases[] = {{"1969", 2}, {"2100", 2}, {"abc", 2}, {"", 2}, {"-2026", 2}, {"1970", 0}, {"2099", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(run(QString::fromLatin1(c.year)), c.code) << c.year;
        if (c.code == 2) {
            EXPECT_TRUE(m_out.isEmpty());
            ASSERT_EQ(m_err.size(), 1);
            EXPECT_TRUE(m_err.first().contains(QStringLiteral("1970〜2099"))) << m_err.first().toStdString();
        }
    }
    // 2099 succeeds yet still writes exactly one note to the error sink, marking the year as a
    // forecast.
    run(QStringLiteral("2099"));
    ASSERT_EQ(m_err.size(), 1);
    EXPECT_TRUE(m_err.first().contains(QStringLiteral("予測"))) << "years past the gazette are a forecast";
}

TEST_F(CalendarReportTest, ABadCompanyDayIsReportedInJapanese)
{
    write_config("company_holidays: [12-32]\n");
    EXPECT_EQ(run(QStringLiteral("2026")), 1);
    ASSERT_EQ(m_err.size(), 1);
    EXPECT_TRUE(m_err.first().contains(QStringLiteral("company_holidays の「12-32」は MM-DD"))) << m_err.first().toStdString();
}

TEST_F(CalendarReportTest, TheProgramPrintsTheListAndExitsWithTheStatus)
{
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.start(QStringLiteral(TESSARY_BIN_DIR "/quorin-inbox"), {QStringLiteral("--calendar"), QStringLiteral("2026")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // 24 lines for 2026 with the default config, which is the same one run() uses.
    EXPECT_EQ(lines.size(), 24) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("2026-08-14\t会社休日")));
    EXPECT_FALSE(QFileInfo::exists(QDir(m_dir.path()).filePath(QStringLiteral("data"))))
        << "listing days off makes no data folder";

    p.start(QStringLiteral(TESSARY_BIN_DIR "/quorin-inbox"), {QStringLiteral("--calendar"), QStringLiteral("1969")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("1970〜2099")));

    // A calendar without working days is refused, not listed.
    QStringList every_day;
    // Leap year 2000 is walked so that 02-29 is included, giving all 366 MM-dd keys. With every
    // one a company holiday, 2026 has no working day and the program exits with 1.
    for (QDate d(2000, 1, 1); d.year() == 2000; d = d.addDays(1))
        every_day << d.toString(QStringLiteral("MM-dd"));
    write_config("company_holidays: [" + every_day.join(QLatin1Char(',')).toUtf8() + "]\n");
    p.start(QStringLiteral(TESSARY_BIN_DIR "/quorin-inbox"), {QStringLiteral("--calendar"), QStringLiteral("2026")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("営業日のない期間が 366 日を超えます")));
}

} // namespace
