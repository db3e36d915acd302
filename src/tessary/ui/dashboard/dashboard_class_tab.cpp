/*
 * Builds the 分類 tab: two count tables side by side, one by 依頼元 and one by 種別, inside a frameless
 * scroll area. Each table sits in its own column under a section heading and is fixed to eight
 * rows high and to a set width. refresh fills both models later: the label goes in column 0, then
 * the open, completed and total counts.
 */
#include "tessary/ui/dashboard/dashboard_frame.h"

#include "tessary/core/strings.h"
#include "tessary/ui/dashboard/dashboard_tabs.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;
using namespace detail;

namespace {

// Both tables share these four columns; only the first heading differs. The base widths add up to
// 220 + 80 + 80 + 80 = 460, the figure build_class_tab uses for each table's fixed width.
QList<DashColumn> class_columns(const QString& first)
{
    return {{QStringLiteral("label"), first, 220, LEFT},
            {QStringLiteral("open"), S::DASH_COL_ACTIVE, 80, RIGHT},
            {QStringLiteral("completed"), QStringLiteral("完了"), 80, RIGHT},
            {QStringLiteral("total"), QStringLiteral("累計"), 80, RIGHT}};
}

} // namespace

QWidget* DashboardFrame::build_class_tab()
{
    // The two tables stand side by side; a narrow window scrolls to the second one.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("classScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("classPage"));
    set_background(page, qs(CLR_BG));
    auto* columns = new QHBoxLayout(page);
    columns->setContentsMargins(PAD_SEC, 14, PAD_SEC, PAD_SEC);
    columns->setSpacing(PAD_SEC);
    m_sourceModel = new DashTableModel(class_columns(QStringLiteral("依頼元")), this);
    m_categoryModel = new DashTableModel(class_columns(QStringLiteral("種別")), this);
    const struct
    {
        const QString& heading;
        DashTableModel* model;
        const char* name;
    } tables[] = {{S::DASH_SECTION_SOURCE, m_sourceModel, "sourceTable"},
                  {S::DASH_SECTION_CATEGORY, m_categoryModel, "categoryTable"}};
    // Side by side: both tables keep their eight rows in a window of the smallest size.
    for (const auto& t : tables) {
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        column->addWidget(section_heading(page, t.heading));
        column->addSpacing(6);
        QTableView* view = make_table(page, t.model, qs(t.name), t.heading, 8, false);
        // The width is 460 for the base columns, plus the frame on both sides, 2 spare pixels and
        // room for a vertical scroll bar. With a frame of 1 and a 15 px bar that is 460 + 2 + 2 +
        // 15 = 479.
        view->setFixedWidth(460 + 2 * view->frameWidth() + 2 + view->verticalScrollBar()->sizeHint().width());
        column->addWidget(view);
        column->addStretch(1);
        columns->addLayout(column);
    }
    // The trailing stretch keeps both tables at the left of a wide window instead of spreading
    // them apart.
    columns->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

} // namespace tessary::ui
