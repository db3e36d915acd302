#include "tessary/ui/dashboard/weekly_chart.h"

#include "tessary/buildconfig.h"
#include "tessary/core/errors.h"
#include "tessary/core/strings.h"
#include "tessary/ui/widgets/theme.h"

#include <QVBoxLayout>

#if TESSARY_WITH_CHARTS
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLineSeries>
#include <QValueAxis>
#include <QtChartsVersion>
#endif

#include <algorithm>

namespace tessary::ui {

using namespace theme;

bool charts_available()
{
    return TESSARY_WITH_CHARTS;
}

QString charts_version()
{
#if TESSARY_WITH_CHARTS
    return QStringLiteral("Qt Charts " QTCHARTS_VERSION_STR);
#else
    throw Error(QStringLiteral("Qt Charts を組み込まずにビルドされています（TESSARY_WITH_CHARTS）。"), "ImportError");
#endif
}

#if TESSARY_WITH_CHARTS

struct WeeklyChart::Impl
{
    QChart* chart = nullptr;
    QChartView* view = nullptr;
};

namespace {

/// A scale top that is a round number at or above the largest value.
int nice_top(int value)
{
    if (value <= 5)
        return 5;
    int step = 1;
    while (step * 10 < value)
        step *= 10;
    for (int m : {1, 2, 5, 10})
        if (step * m >= value)
            return step * m;
    return value;
}

} // namespace

WeeklyChart::WeeklyChart(QWidget* parent) : QWidget(parent), d(new Impl)
{
    setObjectName(QStringLiteral("weeklyChart"));
    setAccessibleName(S::DASH_SECTION_WEEKLY);
    d->chart = new QChart;
    d->chart->setBackgroundBrush(QColor(QString::fromLatin1(CLR_CARD)));
    d->chart->setBackgroundRoundness(0);
    d->chart->setMargins(QMargins(6, 6, 6, 6));
    d->chart->legend()->setAlignment(Qt::AlignBottom);
    d->chart->legend()->setFont(FONT_MUTED);
    d->chart->legend()->setLabelColor(QColor(QString::fromLatin1(CLR_MUTED)));
    d->view = new QChartView(d->chart, this);
    d->view->setObjectName(QStringLiteral("weeklyChartView"));
    d->view->setRenderHint(QPainter::Antialiasing);
    d->view->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->view);
    setMinimumSize(420, 300);
}

WeeklyChart::~WeeklyChart()
{
    delete d;
}

void WeeklyChart::set_rows(const QList<WeeklyRow>& rows)
{
    m_rows = rows;
    QChart* chart = d->chart;
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }

    auto* received = new QBarSet(S::DASH_CHART_RECEIVED);
    received->setColor(QColor(QString::fromLatin1(CLR_STATUS_INFO)));
    received->setBorderColor(QColor(QString::fromLatin1(CLR_STATUS_INFO)));
    auto* completed = new QBarSet(S::DASH_CHART_COMPLETED);
    completed->setColor(QColor(QString::fromLatin1(CLR_STATUS_OK)));
    completed->setBorderColor(QColor(QString::fromLatin1(CLR_STATUS_OK)));
    auto* open = new QLineSeries;
    open->setName(S::DASH_CHART_OPEN);
    QPen pen(QColor(QString::fromLatin1(CLR_GOLD)));
    pen.setWidth(2);
    open->setPen(pen);
    open->setPointsVisible(true);

    QStringList weeks;
    int bar_max = 0;
    int line_max = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const WeeklyRow& r = rows.at(i);
        weeks << r.week_start.toString(QStringLiteral("M/d"));
        *received << r.received_count;
        *completed << r.completed_count;
        open->append(i, r.open_at_end);
        bar_max = std::max({bar_max, r.received_count, r.completed_count});
        line_max = std::max(line_max, r.open_at_end);
    }
    auto* bars = new QBarSeries;
    bars->append(received);
    bars->append(completed);
    chart->addSeries(bars);
    chart->addSeries(open);

    const QColor muted(QString::fromLatin1(CLR_MUTED));
    const QColor grid(QString::fromLatin1(CLR_BORDER));
    auto* x = new QBarCategoryAxis;
    x->append(weeks);
    x->setLabelsFont(FONT_MUTED);
    x->setLabelsColor(muted);
    x->setGridLineVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    bars->attachAxis(x);
    open->attachAxis(x);

    auto* counts = new QValueAxis;
    counts->setRange(0, nice_top(bar_max));
    counts->setLabelFormat(QStringLiteral("%d"));
    counts->setLabelsFont(FONT_MUTED);
    counts->setLabelsColor(muted);
    counts->setGridLineColor(grid);
    counts->setTickCount(6);
    chart->addAxis(counts, Qt::AlignLeft);
    bars->attachAxis(counts);

    // The open count is of another size than a week's intake, so it has its own scale.
    auto* opens = new QValueAxis;
    opens->setRange(0, nice_top(line_max));
    opens->setLabelFormat(QStringLiteral("%d"));
    opens->setLabelsFont(FONT_MUTED);
    opens->setLabelsColor(QColor(QString::fromLatin1(CLR_GOLD)));
    opens->setGridLineVisible(false);
    opens->setTickCount(6);
    chart->addAxis(opens, Qt::AlignRight);
    open->attachAxis(opens);
}

#else

struct WeeklyChart::Impl
{
};

WeeklyChart::WeeklyChart(QWidget* parent) : QWidget(parent) {}
WeeklyChart::~WeeklyChart() = default;
void WeeklyChart::set_rows(const QList<WeeklyRow>& rows)
{
    m_rows = rows;
}

#endif

} // namespace tessary::ui
