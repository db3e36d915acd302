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
