#include "tessary/ui/dashboard/dashboard_frame.h"

#include "tessary/core/strings.h"
#include "tessary/ui/dashboard/dashboard_tabs.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;
using namespace detail;

namespace {

QList<DashColumn> brief_columns(bool overdue, bool due_soon = false)
{
    QList<DashColumn> cols = {
        {QStringLiteral("no"), QStringLiteral("受付番号"), 110, LEFT},
        {QStringLiteral("title"), QStringLiteral("件名"), 240, LEFT},
        {QStringLiteral("requester"), QStringLiteral("依頼者"), 100, LEFT},
        {QStringLiteral("assigned"), QStringLiteral("担当者"), 90, LEFT},
        {QStringLiteral("status"), QStringLiteral("ステータス"), 110, LEFT},
        {QStringLiteral("waiting"), QStringLiteral("現在の待ち先"), 100, LEFT},
    };
    if (overdue) {
        cols << DashColumn{QStringLiteral("due"), QStringLiteral("期限"), 90, LEFT}
             << DashColumn{QStringLiteral("days"), QStringLiteral("経過日数"), 60, LEFT}
             << (due_soon ? DashColumn{QStringLiteral("left"), S::DASH_COL_BUSINESS_DAYS_LEFT, 60, LEFT}
                          : DashColumn{QStringLiteral("over"), S::DASH_COL_BUSINESS_DAYS_OVER, 60, LEFT});
    } else {
        cols << DashColumn{QStringLiteral("received"), QStringLiteral("受付日時"), 130, LEFT}
             << DashColumn{QStringLiteral("days"), QStringLiteral("経過日数"), 60, LEFT}
             << DashColumn{QStringLiteral("stale"), QStringLiteral("更新からの日数"), 80, LEFT};
    }
    cols << DashColumn{QStringLiteral("updated"), QStringLiteral("最終更新"), 130, LEFT};
    return cols;
}

} // namespace

QWidget* DashboardFrame::build_overdue_tab()
{
    // The lists share the height by what they hold (see fit_brief_lists); a window too low for
    // all of them scrolls.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("overdueScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("overduePage"));
    set_background(page, qs(CLR_BG));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(PAD_SEC, 14, PAD_SEC, PAD_SEC);
    column->setSpacing(0);
    m_dueTodayModel = new DashTableModel(brief_columns(true), this);
    m_overdueModel = new DashTableModel(brief_columns(true), this);
    m_staleModel = new DashTableModel(brief_columns(false), this);
    m_dueSoonModel = new DashTableModel(brief_columns(true, true), this);
    // Due today first: it is what still can be met.
    const struct
    {
        const QString& heading;
        DashTableModel* model;
        const char* name;
    } lists[] = {{S::DASH_SECTION_DUE_TODAY_LIST, m_dueTodayModel, "dueTodayTable"},
                 {S::DASH_SECTION_OVERDUE_LIST, m_overdueModel, "overdueTable"},
                 {S::DASH_SECTION_DUE_SOON_LIST, m_dueSoonModel, "dueSoonTable"},
                 {S::DASH_SECTION_STALE_LIST, m_staleModel, "staleTable"}};
    bool first = true;
    for (const auto& l : lists) {
        if (!first)
            column->addSpacing(12);
        first = false;
        column->addWidget(section_heading(page, l.heading));
        column->addSpacing(4);
        // An empty list is one muted line instead of an empty table, and takes no Tab stop.
        auto* none = new QLabel(S::DASH_LIST_EMPTY, page);
        none->setObjectName(qs(l.name) + QStringLiteral("Empty"));
        none->setFont(FONT_MUTED);
        none->setStyleSheet(QStringLiteral("color: %1;").arg(qs(CLR_MUTED)));
        column->addWidget(none);
        QTableView* view = make_table(page, l.model, qs(l.name), l.heading, 0, true);
        connect(view, &QTableView::doubleClicked, this, [this, view] { open_selected(view); });
        on_enter_key(view, [this, view] { open_selected(view); });
        // What is late gets twice the share of any room left over.
        column->addWidget(view, l.model == m_overdueModel ? 2 : 1);
        m_briefViews << view;
        m_briefEmpty << none;
    }
    column->addStretch(0);
    scroll->setWidget(page);
    return scroll;
}

void DashboardFrame::fit_brief_lists()
{
    // Each list is at most as high as its rows (one empty row when it has none), so a short
    // list gives its room to a long one.
    for (qsizetype i = 0; i < m_briefViews.size(); ++i) {
        QTableView* view = m_briefViews.at(i);
        const bool empty = view->model()->rowCount() == 0;
        view->setVisible(!empty);
        m_briefEmpty.at(i)->setVisible(empty);
        const QHeaderView* lines = view->verticalHeader();
        const int row = std::max(lines->defaultSectionSize(), lines->minimumSectionSize());
        const int chrome = view->horizontalHeader()->sizeHint().height() + 2 * view->frameWidth() + 2
                           + view->horizontalScrollBar()->sizeHint().height();
        const int rows = std::max(1, view->model()->rowCount());
        view->setMaximumHeight(chrome + rows * row);
        // The late list keeps five rows in sight, the others two; the scroll bar reaches the rest.
        const int least = view == table(QStringLiteral("overdueTable")) ? 5 : 2;
        view->setMinimumHeight(chrome + std::min(rows, least) * row);
    }
}

} // namespace tessary::ui
