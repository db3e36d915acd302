/*
 * Builds the dashboard's overview page inside a scroll area: a heading, a wrapping set of twelve
 * summary cards, and below them the status and waiting-party count tables beside the weekly chart.
 * card_at is the table the cards are built from: each entry gives the key, the label, the two
 * colours and a pointer to the DashboardSummary member the card stands for. The builder stores
 * each card's LiveText in m_cards under its key, and keeps the two table models in m_statusModel
 * and m_waitingModel and the chart in m_chart. It writes no figures itself, so it must run before
 * anything fills those members.
 */
#include "tessary/ui/dashboard/dashboard_frame.h"

#include "tessary/core/strings.h"
#include "tessary/ui/dashboard/dashboard_tabs.h"
#include "tessary/ui/dashboard/weekly_chart.h"
#include "tessary/ui/widgets/flow_layout.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;
using namespace detail;

namespace {

// Fixed size in pixels of every card; the flow layout wraps whole cards, so these sizes decide how
// many fit on a line.
constexpr int CARD_W = 176;
constexpr int CARD_H = 108;

} // namespace

namespace detail {

const CardDef& card_at(int i)
{
    // A function-local static, built once on the first call; its order is the display order. Each
    // label is held by reference (CardDef::label is a const QString&), so the S:: strings must
    // outlive every caller.
    static const CardDef cards[] = {
        {"active", S::DASH_CARD_ACTIVE, CLR_STATUS_INFO_BG, CLR_STATUS_INFO, &DashboardSummary::active_count},
        {"overdue", S::DASH_CARD_OVERDUE, CLR_STATUS_DANGER_BG, CLR_STATUS_DANGER, &DashboardSummary::overdue_count},
        {"today_due", S::DASH_CARD_TODAY_DUE, CLR_STATUS_WARN_BG, CLR_STATUS_WARN, &DashboardSummary::today_due_count},
        {"due_soon", S::DASH_CARD_DUE_SOON, CLR_STATUS_WARN_BG, CLR_STATUS_WARN, &DashboardSummary::due_soon_count},
        {"stale_3", S::DASH_CARD_STALE_3D, CLR_STATUS_WARN_BG, CLR_STATUS_WARN, &DashboardSummary::stale_3d_count},
        {"stale_7", S::DASH_CARD_STALE_7D, CLR_STATUS_DANGER_BG, CLR_STATUS_DANGER, &DashboardSummary::stale_7d_count},
        {"stale_14", S::DASH_CARD_STALE_14D, CLR_STATUS_DANGER_BG, CLR_STATUS_DANGER, &DashboardSummary::stale_14d_count},
        {"recv_week", S::DASH_CARD_RECV_WEEK, CLR_STATUS_INFO_BG, CLR_STATUS_INFO, &DashboardSummary::received_this_week_count},
        {"recv_month", S::DASH_CARD_RECV_MONTH, CLR_STATUS_INFO_BG, CLR_STATUS_INFO, &DashboardSummary::received_this_month_count},
        {"done_week", S::DASH_CARD_DONE_WEEK, CLR_STATUS_OK_BG, CLR_STATUS_OK, &DashboardSummary::completed_this_week_count},
        {"done_month", S::DASH_CARD_DONE_MONTH, CLR_STATUS_OK_BG, CLR_STATUS_OK, &DashboardSummary::completed_this_month_count},
        {"on_hold", S::DASH_CARD_ON_HOLD, CLR_STATUS_NEUTRAL_BG, CLR_STATUS_NEUTRAL, &DashboardSummary::on_hold_count},
    };
    // The index is not checked here: callers keep 0 <= i < CARD_COUNT, and CARD_COUNT must equal
    // the twelve entries above.
    return cards[i];
}

} // namespace detail

QWidget* DashboardFrame::build_overview_tab()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("overviewScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("overviewPage"));
    set_background(page, qs(CLR_BG));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(PAD_SEC, 14, PAD_SEC, PAD_SEC);
    column->setSpacing(0);

    column->addWidget(section_heading(page, S::DASH_SECTION_OVERVIEW));
    column->addSpacing(8);
    // The cards wrap onto as many lines as the width needs.
    auto* cardsHolder = new QWidget(page);
    cardsHolder->setObjectName(QStringLiteral("dashboardCards"));
    auto* cards = new FlowLayout(cardsHolder, SUMMARY_CARD_GAP / 2);
    for (int i = 0; i < CARD_COUNT; ++i) {
        const CardDef& def = card_at(i);
        // Each card shows "-" until a figure is set on its LiveText. The key is unique per entry,
        // so each key maps to exactly one text in m_cards.
        auto* value = new LiveText(QStringLiteral("-"), this);
        m_cards.insert(qs(def.key), value);
        // No click: the dashboard's cards are figures, not filters, and do not light up.
        SummaryCard card = make_summary_card(cardsHolder, {.label = def.label, .count_var = value, .card_bg = qs(def.bg),
                                                           .accent = qs(def.accent), .width = CARD_W, .height = CARD_H});
        // The object name is "card_" plus the key, for example "card_overdue".
        card.card->setObjectName(QStringLiteral("card_") + qs(def.key));
        cards->addWidget(card.card);
    }
    column->addWidget(cardsHolder);
    column->addSpacing(18);

    auto* lower = new QHBoxLayout;
    lower->setSpacing(PAD_SEC);
    auto* tables = new QVBoxLayout;
    tables->setSpacing(0);
    // Both tables have two columns, 220 + 80 = 300 pixels wide in total.
    m_statusModel = new DashTableModel({{QStringLiteral("label"), QStringLiteral("ステータス"), 220, LEFT},
                                        {QStringLiteral("count"), QStringLiteral("件数"), 80, RIGHT}},
                                       this);
    m_waitingModel = new DashTableModel({{QStringLiteral("label"), QStringLiteral("現在の待ち先"), 220, LEFT},
                                         {QStringLiteral("count"), QStringLiteral("件数"), 80, RIGHT}},
                                        this);
    tables->addWidget(section_heading(page, S::DASH_SECTION_STATUS));
    tables->addSpacing(6);
    QTableView* status = make_table(page, m_statusModel, QStringLiteral("statusTable"), S::DASH_SECTION_STATUS, 11, false);
    // The 300 is those two column widths; adding both frame edges and two pixels makes the view
    // exactly as wide as its columns.
    status->setFixedWidth(300 + 2 * status->frameWidth() + 2);
    tables->addWidget(status);
    tables->addSpacing(14);
    tables->addWidget(section_heading(page, S::DASH_SECTION_WAITING));
    tables->addSpacing(6);
    QTableView* waiting = make_table(page, m_waitingModel, QStringLiteral("waitingTable"), S::DASH_SECTION_WAITING, 5, false);
    // setFixedWidth also resizes the widget, so width() already returns the status table's fixed
    // width here and the two tables line up.
    waiting->setFixedWidth(status->width());
    tables->addWidget(waiting);
    // The stretch takes spare height below the tables, so they stay at the top of their column.
    tables->addStretch(1);
    lower->addLayout(tables);

    auto* chartColumn = new QVBoxLayout;
    chartColumn->setSpacing(0);
    chartColumn->addWidget(section_heading(page, S::DASH_SECTION_WEEKLY));
    chartColumn->addSpacing(6);
    auto* frame = new QFrame(page);
    frame->setObjectName(QStringLiteral("weeklyChartFrame"));
    // The frame's background is the border colour and its layout has one-pixel margins, so the
    // chart appears inside a one-pixel border.
    set_background(frame, qs(CLR_BORDER));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    m_chart = new WeeklyChart(frame);
    frameLayout->addWidget(m_chart);
    chartColumn->addWidget(frame, 1);
    // Only the chart column has a stretch factor, so it takes all the width the fixed-width tables
    // leave.
    lower->addLayout(chartColumn, 1);
    column->addLayout(lower, 1);
    scroll->setWidget(page);
    return scroll;
}

} // namespace tessary::ui
