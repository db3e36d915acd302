#include "tessary/ui/dashboard/weekly_chart.h"

#include "tessary/core/errors.h"
#include "tessary/core/modules.h"
#include "tessary/core/strings.h"
#include "tessary/ui/dashboard/weekly_chart_abi.h"
#include "tessary/ui/widgets/theme.h"

#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;

namespace {

const modules::Loaded& charts_module()
{
    static const modules::Loaded once = modules::load("quorin-inbox-charts", TESSARY_CHARTS_ENTRY, TESSARY_CHARTS_ABI);
    return once;
}

const TessaryChartsTable* charts()
{
    return static_cast<const TessaryChartsTable*>(charts_module().table);
}

TessaryChartStyle chart_style()
{
    return {QColor(QString::fromLatin1(CLR_CARD)), QColor(QString::fromLatin1(CLR_MUTED)),
            QColor(QString::fromLatin1(CLR_BORDER)), FONT_MUTED};
}

} // namespace

bool charts_available()
{
    return charts() != nullptr;
}

QString charts_version()
{
    if (!charts())
        throw Error(QStringLiteral("Qt Charts のモジュールを読み込めません: ") + charts_module().reason, "ImportError");
    return QString::fromUtf8(charts()->version);
}

struct WeeklyChart::Impl
{
    QWidget* view = nullptr;
};

WeeklyChart::WeeklyChart(QWidget* parent) : QWidget(parent), d(new Impl)
{
    setObjectName(QStringLiteral("weeklyChart"));
    setAccessibleName(S::DASH_SECTION_WEEKLY);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (charts()) {
        d->view = charts()->create(this, chart_style());
        layout->addWidget(d->view);
    }
    setMinimumSize(420, 300);
}

WeeklyChart::~WeeklyChart()
{
    delete d;
}

void WeeklyChart::set_rows(const QList<WeeklyRow>& rows)
{
    m_rows = rows;
    if (!d->view)
        return;
    TessaryChartData data;
    data.received_name = S::DASH_CHART_RECEIVED;
    data.completed_name = S::DASH_CHART_COMPLETED;
    data.open_name = S::DASH_CHART_OPEN;
    data.received_colour = QColor(QString::fromLatin1(CLR_STATUS_INFO));
    data.completed_colour = QColor(QString::fromLatin1(CLR_STATUS_OK));
    data.open_colour = QColor(QString::fromLatin1(CLR_GOLD));
    for (const WeeklyRow& r : rows) {
        data.weeks << r.week_start.toString(QStringLiteral("M/d"));
        data.received << r.received_count;
        data.completed << r.completed_count;
        data.open << r.open_at_end;
    }
    charts()->set_data(d->view, data, chart_style());
}

} // namespace tessary::ui
