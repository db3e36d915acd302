/*
 * Tests parse_dt, which reads stored ISO date-times with optional seconds, fraction and zone and
 * refuses everything else. It also tests FixedClock, which while it exists drives now_text and
 * today_text and can be moved forward.
 */
#include "support/qt_printers.h"
#include "tessary/core/clock.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(ParseDt, StoredFormMailFormsAndRubbish)
{
    const struct
    {
        const char* text;
        const char* expected; // ISO form of the value, nullptr for none
        int offset_sec;       // checked when the text carries a zone
    } cases[] = {
        {"2026-05-03T09:15:02", "2026-05-03T09:15:02", 0},
        {"2026-05-03 09:15", "2026-05-03T09:15:00", 0},
        {"2026-05-03", "2026-05-03T00:00:00", 0},
        {"2026-05-03T09:15:02.123456", "2026-05-03T09:15:02", 0},
        {"2026-05-03T09:15:02+09:00", "2026-05-03T09:15:02", 9 * 3600},
        {"2026-05-03T09:15:02-0530", "2026-05-03T09:15:02", -(5 * 3600 + 30 * 60)},
        {"2026-05-03T09:15:02Z", "2026-05-03T09:15:02", 0},
        {"2026-02-30T09:15:02", nullptr, 0},
        {"2026-05-03T24:15:02", nullptr, 0},
        {"Sun, 3 May 2026 09:15:02 +0900", nullptr, 0},
        {"", nullptr, 0},
        {"２０２６-05-03T09:15:02", nullptr, 0},
    };
    for (const auto& c : cases) {
        // Refused forms include an impossible day, hour 24, the mail-header form, an empty string
        // and full-width digits. A fraction is dropped from the value.
        const auto value = parse_dt(QString::fromUtf8(c.text));
        if (!c.expected) {
            EXPECT_FALSE(value.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(value->toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), QString::fromUtf8(c.expected)) << c.text;
        // Only texts longer than 19 characters can carry a zone. Those with a fraction are
        // skipped, so only texts ending in a zone have their offset checked.
        if (QString::fromUtf8(c.text).size() > 19 && !QString::fromUtf8(c.text).contains(QLatin1Char('.'))) {
            EXPECT_EQ(value->offsetFromUtc(), c.offset_sec) << c.text;
        }
    }
}

TEST(Clock, FixedClockDrivesNowAndToday)
{
    // Starting one second before midnight lets one advanced second carry today_text over to the
    // next day.
    clock::FixedClock fixed(QDateTime(QDate(2026, 5, 4), QTime(23, 59, 59)));
    EXPECT_EQ(now_text(), QStringLiteral("2026-05-04T23:59:59"));
    clock::advance_seconds(1);
    EXPECT_EQ(today_text(), QStringLiteral("2026-05-05"));
}
