// The quorin-inbox-charts module: the dashboard's weekly chart through Qt Charts, behind the
// table of tessary/ui/dashboard/weekly_chart_abi.h. Only the table's entry is exported.
#include "module_export.h"
#include "tessary/ui/dashboard/weekly_chart_abi.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLineSeries>
#include <QValueAxis>
#include <QtChartsVersion>

#include <algorithm>

namespace {

/// A scale top that is a round number at or above the largest value.
int nice_top(int value)
{
    // Up to 5, zero and negatives included, the top is 5, so a chart with no data still has a
    // scale.
    if (value <= 5)
        return 5;
    // `step` ends as the largest power of ten with step * 10 at or above value; then the first of
    // 1, 2, 5, 10 times step that reaches value wins. For 37: step 10, 10 and 20 fall short, 50
    // wins; for 100: step 10, and 10 * 10 gives 100.
    int step = 1;
    while (step * 10 < value)
        step *= 10;
    for (int m : {1, 2, 5, 10})
        if (step * m >= value)
            return step * m;
    return value;
}

QWidget* create(QWidget* parent, const TessaryChartStyle& style)
{
    // The view built below takes ownership of the chart, so set_data can later reach it through
    // the view.
    auto* chart = new QChart;
    chart->setBackgroundBrush(style.background);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(6, 6, 6, 6));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setFont(style.font);
    chart->legend()->setLabelColor(style.muted);
    auto* view = new QChartView(chart, parent);
    view->setObjectName(QStringLiteral("weeklyChartView"));
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    // set_data casts this widget back to QChartView, so only a view made here may be passed to it.
    return view;
}

QValueAxis* count_axis(int top, const QFont& font, const QColor& colour)
{
    auto* axis = new QValueAxis;
    axis->setRange(0, nice_top(top));
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setLabelsFont(font);
    axis->setLabelsColor(colour);
    // Six ticks are five equal steps; for the tops nice_top gives, such as 5, 20 or 50, every tick
    // lands on a whole number, which the "%d" labels need.
    axis->setTickCount(6);
    return axis;
}

void set_data(QWidget* view, const TessaryChartData& data, const TessaryChartStyle& style)
{
    QChart* chart = static_cast<QChartView*>(view)->chart();
    // Every call rebuilds the chart from scratch: the series are removed, and the axes are deleted
    // here since removeAxis hands their ownership back to the caller.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }

    // One bar per value, in list order, so the i-th value lines up with the i-th week label.
    const auto bar_set = [](const QString& name, const QColor& colour, const QList<int>& values) {
        auto* set = new QBarSet(name);
        set->setColor(colour);
        set->setBorderColor(colour);
        for (int v : values)
            *set << v;
        return set;
    };
    auto* bars = new QBarSeries;
    bars->append(bar_set(data.received_name, data.received_colour, data.received));
    bars->append(bar_set(data.completed_name, data.completed_colour, data.completed));
    auto* open = new QLineSeries;
    open->setName(data.open_name);
    QPen pen(data.open_colour);
    pen.setWidth(2);
    open->setPen(pen);
    open->setPointsVisible(true);
    // Points sit at x = 0, 1, 2, the category indexes, so the i-th open count is drawn over the
    // i-th week label.
    for (qsizetype i = 0; i < data.open.size(); ++i)
        open->append(qreal(i), data.open.at(i));
    chart->addSeries(bars);
    chart->addSeries(open);

    auto* x = new QBarCategoryAxis;
    x->append(data.weeks);
    x->setLabelsFont(style.font);
    x->setLabelsColor(style.muted);
    x->setGridLineVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    bars->attachAxis(x);
    // Bars and line share this one category axis, so both use the same week positions.
    open->attachAxis(x);

    const auto max_of = [](const QList<int>& values) {
        // An empty list counts as 0, which nice_top turns into a top of 5.
        return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
    };
    // The left scale covers the larger of the received and completed peaks, since both bar sets
    // are drawn against it.
    auto* counts = count_axis(std::max(max_of(data.received), max_of(data.completed)), style.font, style.muted);
    counts->setGridLineColor(style.grid);
    chart->addAxis(counts, Qt::AlignLeft);
    bars->attachAxis(counts);

    // The open count is of another size than a week's intake, so it has its own scale.
    auto* opens = count_axis(max_of(data.open), style.font, data.open_colour);
    // Only the left scale draws grid lines, so the two scales do not draw two grids over each
    // other.
    opens->setGridLineVisible(false);
    chart->addAxis(opens, Qt::AlignRight);
    open->attachAxis(opens);
}

} // namespace

TESSARY_MODULE_EXPORT const TessaryChartsTable* tessary_charts()
{
    static const TessaryChartsTable table{TESSARY_CHARTS_ABI, "Qt Charts " QTCHARTS_VERSION_STR, create, set_data};
    return &table;
}
