/*
 * Builds the waiting-time tab and fills it. build_waiting_time_tab lays out a period combo box
 * whose item data holds each WaitingTimeService::Period as an int, a summary label, a per-party
 * table, a per-assignee table and a note, all inside a scroll area. refresh_waiting_time reads the
 * chosen period, fetches a WaitingTimeReport into m_waitingTime, writes the summary text and gives
 * both models a row count and a cell function that reads m_waitingTime by row and column. A change
 * of period in the combo box calls refresh_waiting_time again. Until the builder has run,
 * m_waitingPeriod is null and refresh_waiting_time does nothing.
 */
#include "tessary/ui/dashboard/dashboard_frame.h"

#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/ui/dashboard/dashboard_tabs.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTableView>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;
using namespace detail;

namespace {

// The logging category under which failed report loads are written.
Q_LOGGING_CATEGORY(lcWaiting, "tessary.ui.dashboard_waiting_tab")

QString days_text(double days)
{
    // Whole numbers of days show with no decimals and others with one: 3.0 gives "3", 2.5 gives
    // "2.5".
    return QString::number(days, 'f', days == int(days) ? 0 : 1);
}

} // namespace

QWidget* DashboardFrame::build_waiting_time_tab()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("waitingTimePage"));
    set_background(page, qs(CLR_BG));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(PAD_SEC, 14, PAD_SEC, PAD_SEC);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    auto* periodLabel = new QLabel(S::WAIT_COL_PERIOD, page);
    periodLabel->setFont(FONT_BODY);
    m_waitingPeriod = new QComboBox(page);
    m_waitingPeriod->setObjectName(QStringLiteral("waitingPeriodComboBox"));
    m_waitingPeriod->setFont(FONT_BODY);
    // Each period is added with its label as text and its enum value as item data;
    // refresh_waiting_time turns that data back into a Period.
    for (const WaitingTimeService::Period p : WaitingTimeService::ALL_PERIODS)
        m_waitingPeriod->addItem(WaitingTimeService::period_label(p), int(p));
    // The buddy ties the label to the combo box, so the label can move focus to the combo and
    // names it for assistive tools.
    periodLabel->setBuddy(m_waitingPeriod);
    bar->addWidget(periodLabel);
    bar->addWidget(m_waitingPeriod);
    m_waitingSummary = new QLabel(page);
    m_waitingSummary->setObjectName(QStringLiteral("waitingSummaryLabel"));
    m_waitingSummary->setFont(FONT_BODY);
    bar->addSpacing(12);
    bar->addWidget(m_waitingSummary);
    bar->addStretch(1);
    column->addLayout(bar);
    column->addSpacing(12);

    // The five columns are in the order the cell function in refresh_waiting_time switches on:
    // party, count, median, total, estimated.
    m_waitingPartyModel = new DashTableModel({{QStringLiteral("party"), S::WAIT_COL_PARTY, 140, LEFT},
                                              {QStringLiteral("count"), S::WAIT_COL_COUNT, 70, RIGHT},
                                              {QStringLiteral("median"), S::WAIT_COL_MEDIAN, 80, RIGHT},
                                              {QStringLiteral("total"), S::WAIT_COL_TOTAL, 80, RIGHT},
                                              {QStringLiteral("estimated"), S::WAIT_COL_ESTIMATED, 80, RIGHT}},
                                             this);
    // Three columns, matched by the assignee cell function: assignee, count, median.
    m_waitingAssigneeModel = new DashTableModel({{QStringLiteral("assignee"), S::WAIT_COL_ASSIGNEE, 160, LEFT},
                                                 {QStringLiteral("count"), S::WAIT_COL_COUNT, 70, RIGHT},
                                                 {QStringLiteral("median"), S::WAIT_COL_LEGAL_MEDIAN, 120, RIGHT}},
                                                this);
    column->addWidget(section_heading(page, S::WAIT_SECTION_PARTY));
    column->addSpacing(6);
    QTableView* parties = make_table(page, m_waitingPartyModel, QStringLiteral("waitingPartyTable"), S::WAIT_SECTION_PARTY, 4, false);
    column->addWidget(parties);
    column->addSpacing(16);
    column->addWidget(section_heading(page, S::WAIT_SECTION_ASSIGNEE));
    column->addSpacing(6);
    QTableView* assignees =
        make_table(page, m_waitingAssigneeModel, QStringLiteral("waitingAssigneeTable"), S::WAIT_SECTION_ASSIGNEE, 8, false);
    // Only the assignee table has a stretch factor, so it takes any spare height on the page.
    column->addWidget(assignees, 1);
    column->addSpacing(8);
    auto* note = new QLabel(S::WAIT_ESTIMATED_NOTE, page);
    note->setObjectName(QStringLiteral("waitingEstimatedNote"));
    note->setWordWrap(true);
    note->setFont(FONT_MUTED);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(qs(CLR_MUTED)));
    column->addWidget(note);
    column->addStretch(0);

    // The connection is made only after the combo box is filled and both models exist. The first
    // addItem selects index 0 and emits currentIndexChanged, which would otherwise call
    // refresh_waiting_time before m_waitingPartyModel had been created.
    connect(m_waitingPeriod, &QComboBox::currentIndexChanged, this, [this] { refresh_waiting_time(); });
    // Two tables one above the other: a short window scrolls instead of stretching the tabs.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("waitingScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}

void DashboardFrame::refresh_waiting_time()
{
    // Guards calls made before the tab has been built.
    if (!m_waitingPeriod)
        return;
    // The item data is the int stored when the period was added, so this cast gives back the same
    // Period.
    const auto period = WaitingTimeService::Period(m_waitingPeriod->currentData().toInt());
    try {
        m_waitingTime = WaitingTimeService::get_report(*m_app.cfg, period);
    } catch (const std::exception& e) {
        logging::error(lcWaiting(), QStringLiteral("waiting time 失敗"), e);
        m_waitingTime = WaitingTimeReport{};
    }
    // The period's dates are written as year-month-day; a default-constructed report has null
    // dates, which format as empty strings.
    m_waitingSummary->setText(S::fill(S::WAIT_SUMMARY, {{"from", m_waitingTime.from.toString(QStringLiteral("yyyy-MM-dd"))},
                                                        {"to", m_waitingTime.to.toString(QStringLiteral("yyyy-MM-dd"))},
                                                        {"n", QString::number(m_waitingTime.incident_count)},
                                                        {"estimated", QString::number(m_waitingTime.estimated_count)}}));
    // The cell function reads m_waitingTime when a cell is asked for, not a copy of the rows; each
    // refresh replaces the report and sets the row count again.
    m_waitingPartyModel->set_rows(static_cast<int>(m_waitingTime.parties.size()), [this](int row, int col) -> QString {
        const WaitingPartyRow& p = m_waitingTime.parties.at(row);
        switch (col) {
        case 0: return p.label;
        case 1: return QString::number(p.incident_count);
        // A party with no incidents has no median, so its cell shows "-" instead of a number.
        case 2: return p.incident_count ? days_text(p.median_days) : QStringLiteral("-");
        case 3: return QString::number(p.total_days);
        default: return QString::number(p.estimated_count);
        }
    });
    m_waitingAssigneeModel->set_rows(static_cast<int>(m_waitingTime.assignees.size()), [this](int row, int col) -> QString {
        const WaitingAssigneeRow& a = m_waitingTime.assignees.at(row);
        switch (col) {
        case 0: return a.assignee;
        case 1: return QString::number(a.incident_count);
        // Unlike the party table, the assignee median is shown for every row without a zero-count
        // check.
        default: return days_text(a.median_legal_days);
        }
    });
}

} // namespace tessary::ui
