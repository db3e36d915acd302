// The weekly chart drawn offscreen: what each bar and point stands for read back from where it is
// drawn and from the pixels, the tooltips, and the keyboard. With TESSARY_SHOTS_DIR set, the
// chart is saved at 100 % and at twice the pixel density (run the test with QT_SCALE_FACTOR=2 to
// see the whole program's scaling as well).
#include "support/qt_printers.h"

#include "tessary/ui/dashboard/weekly_chart.h"
#include "tessary/ui/widgets/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace tessary;
using namespace tessary::ui;

namespace {

QList<WeeklyRow> weeks(const QList<std::array<int, 3>>& counts)
{
    QList<WeeklyRow> rows;
    QDate monday(2026, 2, 23);
    for (const auto& c : counts) {
        rows.append({monday, c[0], c[1], c[2]});
        monday = monday.addDays(7);
    }
    return rows;
}

// Twelve weeks as the dashboard shows them: zeros, a busy week, an open count of another size.
const QList<WeeklyRow> TWELVE = weeks({{3, 1, 40}, {0, 0, 40}, {7, 2, 45}, {12, 9, 48}, {5, 5, 48}, {1, 0, 49},
                                       {9, 11, 47}, {4, 6, 45}, {0, 3, 42}, {17, 4, 55}, {6, 8, 53}, {2, 1, 54}});

class WeeklyChartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_chart.resize(640, 320);
        m_chart.set_rows(TWELVE);
        m_chart.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_chart));
    }

    void save(const QImage& image, const QString& name)
    {
        const QString dir = qEnvironmentVariable("TESSARY_SHOTS_DIR");
        if (!dir.isEmpty())
            image.save(QDir(dir).filePath(name));
    }

    WeeklyChart m_chart;
};

QColor token(const char* name)
{
    return QColor(QString::fromLatin1(name));
}

TEST_F(WeeklyChartTest, BarsAndPointsStandForTheirWeeksFigures)
{
    EXPECT_EQ(m_chart.count_top(), 20);
    EXPECT_EQ(m_chart.open_top(), 100);
    const QRectF plot = m_chart.plot_rect();
    ASSERT_GT(plot.height(), 150);
    qreal previous_right = plot.left();
    for (int week = 0; week < TWELVE.size(); ++week) {
        SCOPED_TRACE(week);
        const WeeklyRow& row = TWELVE.at(week);
        const QRectF received = m_chart.bar_rect(week, WeeklyChart::Series::Received);
        const QRectF completed = m_chart.bar_rect(week, WeeklyChart::Series::Completed);
        // The value read back from the bar's height on the left scale.
        EXPECT_EQ(std::lround(received.height() / plot.height() * m_chart.count_top()), row.received_count);
        EXPECT_EQ(std::lround(completed.height() / plot.height() * m_chart.count_top()), row.completed_count);
        EXPECT_DOUBLE_EQ(received.bottom(), plot.bottom());
        EXPECT_DOUBLE_EQ(completed.bottom(), plot.bottom());
        // Side by side in the week's own column, in order, none overlapping the next week's.
        EXPECT_GE(received.left(), previous_right);
        EXPECT_LT(received.right(), completed.left());
        previous_right = completed.right();
        EXPECT_EQ(m_chart.week_at(received.center().toPoint() - QPoint(0, 1)), week);
        EXPECT_EQ(m_chart.week_at(completed.center().toPoint() - QPoint(0, 1)), week);
        // The open count on the right scale.
        const QPointF point = m_chart.open_point(week);
        EXPECT_EQ(std::lround((plot.bottom() - point.y()) / plot.height() * m_chart.open_top()), row.open_at_end);
    }
    EXPECT_LE(previous_right, plot.right());
    EXPECT_TRUE(m_chart.bar_rect(12, WeeklyChart::Series::Received).isEmpty());
    EXPECT_TRUE(m_chart.bar_rect(-1, WeeklyChart::Series::Completed).isEmpty());
}

TEST_F(WeeklyChartTest, PixelsShowTheBarsInTheirColoursAtOneAndTwoTimesDensity)
{
    const QColor received = token(theme::CLR_STATUS_INFO);
    const QColor completed = token(theme::CLR_STATUS_OK);
    const QColor card = token(theme::CLR_CARD);
    // As the screen shows it, at the program's own scale (QT_SCALE_FACTOR).
    save(m_chart.grab().toImage(), QStringLiteral("weekly_chart_screen_dpr%1.png").arg(m_chart.devicePixelRatio()));
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage image(m_chart.size() * ratio, QImage::Format_ARGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        m_chart.render(&image);
        save(image, QStringLiteral("weekly_chart_%1x.png").arg(ratio));
        // The device pixel that holds a logical point.
        const auto pixel = [&](const QPointF& at) {
            return image.pixelColor(int(std::floor(at.x() * ratio)), int(std::floor(at.y() * ratio)));
        };
        for (int week = 0; week < TWELVE.size(); ++week) {
            SCOPED_TRACE(week);
            for (const auto& [series, colour] : {std::pair{WeeklyChart::Series::Received, received},
                                                 std::pair{WeeklyChart::Series::Completed, completed}}) {
                const QRectF bar = m_chart.bar_rect(week, series);
                if (bar.height() >= 3) {
                    EXPECT_EQ(pixel(QPointF(bar.center().x(), bar.bottom() - 2)).name(), colour.name());
                } else {
                    // A zero is no bar: the card shows just above the base line.
                    EXPECT_EQ(pixel(QPointF(bar.center().x(), bar.bottom() - 3)).name(), card.name());
                }
            }
        }
        // The open count's line passes through its points, in gold.
        const QPointF a = m_chart.open_point(4);
        const QPointF b = m_chart.open_point(5);
        EXPECT_EQ(pixel((a + b) / 2).name(), token(theme::CLR_GOLD).name());
    }
}

TEST_F(WeeklyChartTest, TooltipsNameTheWeekUnderTheMouse)
{
    const QRectF bar = m_chart.bar_rect(9, WeeklyChart::Series::Received);
    const QPoint at = bar.center().toPoint();
    QHelpEvent help(QEvent::ToolTip, at, m_chart.mapToGlobal(at));
    QApplication::sendEvent(&m_chart, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("4/27 からの週\n受付：17 件\n完了：4 件\n未完了（週末時点）：55 件"));
    for (int week = 0; week < TWELVE.size(); ++week)
        EXPECT_TRUE(m_chart.week_text(week).startsWith(TWELVE.at(week).week_start.toString(QStringLiteral("M/d "))));

    // Outside the columns (in the legend, on the scale) nothing is shown.
    for (const QPoint& outside : {QPoint(2, 2), QPoint(m_chart.width() / 2, m_chart.height() - 4)}) {
        QHelpEvent away(QEvent::ToolTip, outside, m_chart.mapToGlobal(outside));
        QApplication::sendEvent(&m_chart, &away);
        EXPECT_EQ(m_chart.week_at(outside), -1);
        // (Qt hides a tooltip after a short delay.)
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000)) << outside.x() << "," << outside.y();
    }
}

TEST_F(WeeklyChartTest, KeyboardStepsThroughTheWeeksAndSaysTheirFigures)
{
    EXPECT_EQ(m_chart.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(m_chart.accessibleName(), QStringLiteral("週別の受付・完了（直近12週）"));
    m_chart.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(m_chart.current_week(), 11) << "the latest week first";
    EXPECT_EQ(m_chart.accessibleDescription(), m_chart.week_text(11));
    struct Step
    {
        Qt::Key key;
        int week;
    };
    for (const Step& s : {Step{Qt::Key_Right, 11}, Step{Qt::Key_Left, 10}, Step{Qt::Key_Home, 0}, Step{Qt::Key_Left, 0},
                          Step{Qt::Key_Right, 1}, Step{Qt::Key_End, 11}}) {
        QTest::keyClick(&m_chart, s.key);
        EXPECT_EQ(m_chart.current_week(), s.week) << s.key;
        EXPECT_EQ(m_chart.accessibleDescription(), m_chart.week_text(s.week));
    }
    // Fewer weeks after a refresh: the pick stays within them.
    m_chart.set_rows(weeks({{1, 0, 2}, {2, 1, 3}}));
    EXPECT_EQ(m_chart.current_week(), 1);
    EXPECT_EQ(m_chart.accessibleDescription(), QStringLiteral("3/2 からの週\n受付：2 件\n完了：1 件\n未完了（週末時点）：3 件"));
}

TEST(WeeklyChartScale, TopsAreRoundAndHoldTheLargestValue)
{
    WeeklyChart chart;
    struct Case
    {
        int largest;
        int top;
    };
    for (const Case& c : {Case{0, 5}, Case{5, 5}, Case{6, 10}, Case{10, 10}, Case{11, 20}, Case{21, 50}, Case{51, 100},
                          Case{101, 200}, Case{999, 1000}, Case{123456, 200000}}) {
        chart.set_rows(weeks({{c.largest, 0, c.largest}, {0, c.largest / 2, 0}}));
        EXPECT_EQ(chart.count_top(), c.top) << c.largest;
        EXPECT_EQ(chart.open_top(), c.top) << c.largest;
    }
    // No weeks (the read failed): the scales still draw, and nothing is under the mouse.
    chart.set_rows({});
    chart.resize(500, 300);
    EXPECT_EQ(chart.count_top(), 5);
    EXPECT_EQ(chart.week_at(chart.plot_rect().center().toPoint()), -1);
    EXPECT_TRUE(chart.week_text(0).isEmpty());
    QImage image(chart.size(), QImage::Format_ARGB32);
    chart.render(&image);
}

} // namespace
