#include "tessary/core/typed_input.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(TypedInput, DatesNumbersAndAddressesTypedWithAnInputMethodReadAsHalfWidth)
{
    const struct
    {
        const char* typed;
        const char* date;
    } dates[] = {
        {"２０２６－０７－０１", "2026-07-01"},  // full width, as the input method writes it
        {"2026/07/01", "2026-07-01"},
        {"２０２６／７／１", "2026-07-01"},
        {"2026ー07ー01", "2026-07-01"},  // the long-vowel key for the hyphen
        {"2026−07−01", "2026-07-01"},  // minus sign
        {"\u3000 2026-07-01 ", "2026-07-01"},
        {"", ""},
        {"明日", "明日"},  // still no date: the shape check refuses it
        {"2026-7-1x", "2026-7-1x"},
    };
    for (const auto& c : dates)
        EXPECT_EQ(typed_input::date_text(QString::fromUtf8(c.typed)), QString::fromUtf8(c.date)) << c.typed;

    EXPECT_EQ(typed_input::number_text(QStringLiteral("１，２００ ")), QStringLiteral("1200"));
    EXPECT_EQ(typed_input::number_text(QStringLiteral("30")), QStringLiteral("30"));
    EXPECT_EQ(typed_input::email_text(QStringLiteral(" ｔａｒｏ．ｓａｔｏ＠ｅｘａｍｐｌｅ．ｃｏ．ｊｐ\u3000")),
              QStringLiteral("taro.sato@example.co.jp"));
    EXPECT_EQ(typed_input::email_text(QStringLiteral("営業 花子 <hanako@example.jp>")),
              QStringLiteral("営業 花子 <hanako@example.jp>"));
}

TEST(TypedInput, JapaneseWrittenDatesAndDaysWithoutAYear)
{
    const QDate today(2026, 12, 26); // a Saturday
    const struct
    {
        const char* typed;
        const char* date;
    } dates[] = {
        {"2026年12月25日", "2026-12-25"},
        {"２０２６年１２月２５日", "2026-12-25"},
        {"2026年 1月 5日", "2026-01-05"},
        {"令和8年12月25日", "2026-12-25"},
        {"令和元年5月1日", "2019-05-01"},
        {"㋿8年12月25日", "2026-12-25"},  // the era ligature
        {"平成31年4月30日", "2019-04-30"},
        {"R8.12.25", "2026-12-25"},
        {"ｒ８．１２．２５", "2026-12-25"},
        {"R8/12/25", "2026-12-25"},
        {"H31.4.1", "2019-04-01"},
        {"2026.12.25", "2026-12-25"},
        // Without a year: the next such day, today included.
        {"12/25", "2027-12-25"},
        {"12/26", "2026-12-26"},
        {"１２／３１", "2026-12-31"},
        {"1/4", "2027-01-04"},
        {"12月27日", "2026-12-27"},
        {"2/29", "2028-02-29"},  // the next leap day
        // Still no date: left for the shape check to refuse.
        {"26年12月25日", "26年12月25日"},
        {"2/30", "2-30"},
        {"R0.1.1", "0-1-1"},
        {"X8.12.25", "X8-12-25"},
    };
    for (const auto& c : dates)
        EXPECT_EQ(typed_input::date_text(QString::fromUtf8(c.typed), today), QString::fromUtf8(c.date)) << c.typed;
}
