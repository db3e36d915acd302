/*
 * Tests the national holiday table and WorkCalendar, which adds company days off and working
 * weekdays to the national holidays to count and step business days. National holidays are
 * compared year by year with a golden TSV file. Further tests cover the edges of the table's
 * range, the equinox formula and the forecast years. The WorkCalendar tests trace counts across a
 * Saturday, a Sunday and three holidays in a row, a configured six-day week with extra days, and
 * the due-soon window for deadlines.
 */
#include "support/qt_printers.h"
#include "tessary/core/calendar.h"
#include "tessary/core/config.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Parses an ISO date; a malformed string gives an invalid QDate.
QDate d(const char* iso)
{
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

/// The golden file: every national holiday 1970–2050 from two independent published sources.
TEST(CalendarTest, NationalHolidaysMatchTheGoldenFile1970To2050)
{
    QFile golden(QStringLiteral(TESSARY_TEST_DATA_DIR "/holidays/jp_national_holidays_1970_2050.tsv"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly | QIODevice::Text));
    // Maps each year to "date name" lines in file order, so national_holidays has to return the
    // same days in the same order.
    QMap<int, QStringList> expected;
    for (const QString& line : QString::fromUtf8(golden.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Lines starting with '#' are comments in the golden file.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList cells = line.split(QLatin1Char('\t'));
        // The year is the first four characters of the ISO date in the first cell.
        expected[cells[0].left(4).toInt()] << cells[0] + QLatin1Char(' ') + cells[1];
    }
    // 81 years, 1970 to 2050 inclusive, each of which must have at least one line.
    ASSERT_EQ(expected.size(), 81);
    for (int year = 1970; year <= 2050; ++year) {
        QStringList got;
        for (const calendar::Holiday& h : calendar::national_holidays(year))
            got << h.date.toString(Qt::ISODate) + QLatin1Char(' ') + h.name;
        EXPECT_EQ(got, expected.value(year)) << year;
    }
}

TEST(CalendarTest, RangeEquinoxesAndForecast)
{
    // The table covers 1970 to 2099 and is empty on either side of that range.
    EXPECT_TRUE(calendar::national_holidays(1969).isEmpty());
    EXPECT_TRUE(calendar::national_holidays(2100).isEmpty());
    EXPECT_FALSE(calendar::national_holidays(2099).isEmpty());
    // Years past LAST_GAZETTE_YEAR come from the formula alone and are flagged as forecasts.
    EXPECT_FALSE(calendar::is_forecast_year(calendar::LAST_GAZETTE_YEAR));
    EXPECT_TRUE(calendar::is_forecast_year(calendar::LAST_GAZETTE_YEAR + 1));
    // The formula's other ranges (announced and computed equinoxes of the past and far future).
    EXPECT_EQ(calendar::vernal_equinox_day(1900), 21);
    EXPECT_EQ(calendar::autumnal_equinox_day(1900), 23);
    EXPECT_EQ(calendar::vernal_equinox_day(2092), 19);
    EXPECT_EQ(calendar::autumnal_equinox_day(2099), 23);
    EXPECT_EQ(calendar::vernal_equinox_day(2100), 20);
    EXPECT_EQ(calendar::national_holiday_name(d("2099-03-20")), QStringLiteral("春分の日"));
    EXPECT_TRUE(calendar::national_holiday_name(d("2019-12-23")).isEmpty()) << "no 天皇誕生日 in 2019";
}

TEST(CalendarTest, BusinessDaysAcrossAHolidayWeekend)
{
    const WorkCalendar cal;
    // 2026-09-19..23: Sat, Sun, 敬老の日, 国民の休日, 秋分の日.
    EXPECT_EQ(cal.add_business_days(d("2026-09-18"), 1), d("2026-09-24"));
    EXPECT_EQ(cal.add_business_days(d("2026-09-18"), 3), d("2026-09-28"));
    EXPECT_EQ(cal.business_days_between(d("2026-09-18"), d("2026-09-28")), 3);
    // Swapping the arguments gives the same count, negated.
    EXPECT_EQ(cal.business_days_between(d("2026-09-28"), d("2026-09-18")), -3);
    // Only working days after the start and up to the end count. Ending on a day off before the
    // next working day therefore gives 0.
    EXPECT_EQ(cal.business_days_between(d("2026-09-18"), d("2026-09-23")), 0);
    EXPECT_EQ(cal.business_days_between(d("2026-09-18"), d("2026-09-18")), 0);
    EXPECT_EQ(cal.day_off_name(d("2026-09-22")), QStringLiteral("国民の休日"));
    // day_off_name names holidays and company days only; an ordinary weekend day has no name.
    EXPECT_TRUE(cal.day_off_name(d("2026-09-19")).isEmpty()) << "a plain Saturday has no name";
    EXPECT_FALSE(cal.is_working_day(d("2026-09-19")));
    // Beyond the table only the weekly days off count, and the count stays continuous.
    EXPECT_EQ(cal.business_days_between(d("2099-12-31"), d("2100-01-14")), 10);
    // Across the table's lower end: 22 December weekdays plus one January weekday make 23, with
    // the table's New Year holiday left out.
    EXPECT_EQ(cal.business_days_between(d("1969-12-01"), d("1970-01-02")), 23) << "元日 counts in the table";
    EXPECT_EQ(cal.business_days_between(d("1969-12-01"), d("1969-12-15")), 10);
}

TEST(CalendarTest, CompanyDaysExtraDaysAndWorkingWeekdays)
{
    // Weekday 6 (Saturday) is added to Monday to Friday as a working day, and one extra dated day
    // off is added.
    InboxConfig cfg;
    cfg.extra_holidays = {QStringLiteral("2026-08-14")};
    cfg.working_weekdays = {1, 2, 3, 4, 5, 6};
    const WorkCalendar cal(cfg);
    QStringList got;
    // days_off merges national holidays with the default company month-days and the extra day,
    // sorted by date; the month filter keeps the expected list short.
    for (const calendar::Holiday& h : cal.days_off(2026))
        if (h.date.month() == 1 || h.date.month() == 8 || h.date.month() == 12)
            got << h.date.toString(Qt::ISODate) + QLatin1Char(' ') + h.name;
    EXPECT_EQ(got, (QStringList{QStringLiteral("2026-01-01 元日"), QStringLiteral("2026-01-02 会社休日"),
                                QStringLiteral("2026-01-03 会社休日"), QStringLiteral("2026-01-12 成人の日"),
                                QStringLiteral("2026-08-11 山の日"), QStringLiteral("2026-08-14 会社休日"),
                                QStringLiteral("2026-12-29 会社休日"), QStringLiteral("2026-12-30 会社休日"),
                                QStringLiteral("2026-12-31 会社休日")}));
    EXPECT_TRUE(cal.is_working_day(d("2026-09-26"))) << "Saturday is worked";
    EXPECT_FALSE(cal.is_working_day(d("2026-09-27")));
    EXPECT_FALSE(cal.is_working_day(d("2027-12-30"))) << "company days recur every year";
    // From the last working day of the year the next one comes only after the company days, New
    // Year's Day and a weekend.
    EXPECT_EQ(cal.add_business_days(d("2026-12-28"), 1), d("2027-01-04"));
}

} // namespace

namespace {

TEST(CalendarTest, DueSoonCountsBusinessDaysAfterToday)
{
    const WorkCalendar cal;
    const QDate friday = d("2026-09-18"); // then Sat, Sun and three holidays
    // The limit runs past the second business day to the last day off before the third one, the
    // Sunday in this case.
    EXPECT_EQ(cal.due_soon_limit(friday, 2), d("2026-09-27"));
    // due_soon_days gives the business days left until the due date. It gives nullopt for today,
    // past dates, dates beyond the window, and text that is not strict ISO (a one-digit month or
    // an empty string).
    const struct
    {
        const char* due;
        std::optional<int> left;
    } cases[] = {{"2026-09-18", std::nullopt}, // due today is not "soon"
                 {"2026-09-17", std::nullopt}, // overdue
                 {"2026-09-22", 0},            // a holiday before the next working day
                 {"2026-09-24", 1},
                 {"2026-09-25", 2},
                 {"2026-09-28", std::nullopt},
                 {"2026-9-24", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(cal.due_soon_days(QString::fromLatin1(c.due), friday, 2), c.left) << c.due;
    // The limit and the per-date answer agree.
    for (QDate day = friday.addDays(1); day <= d("2026-10-10"); day = day.addDays(1))
        EXPECT_EQ(cal.due_soon_days(day.toString(Qt::ISODate), friday, 2).has_value(), day <= cal.due_soon_limit(friday, 2));
}

} // namespace
