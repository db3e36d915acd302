/*
 * Builds the dashboard's 担当者 tab: a muted, word-wrapped hint above one selectable table with a row
 * per assignee and a count for each state. The model is only created here; refresh fills it from
 * the assignee summary and picks each cell's number by column position, so the column order here
 * must match the order of its values array.
 */
#include "tessary/ui/dashboard/dashboard_frame.h"

#include "tessary/core/strings.h"
#include "tessary/ui/dashboard/dashboard_tabs.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QColor>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;
using namespace detail;

QWidget* DashboardFrame::build_assignee_tab()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("assigneePage"));
    set_background(page, qs(CLR_BG));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(PAD_SEC, 14, PAD_SEC, PAD_SEC);
    column->setSpacing(8);
    auto* hint = new QLabel(S::DASH_SECTION_ASSIGNEE_HINT, page);
    hint->setObjectName(QStringLiteral("assigneeHintLabel"));
    hint->setFont(FONT_MUTED);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, QColor(qs(CLR_MUTED)));
    hint->setPalette(pal);
    column->addWidget(hint);
    // Each column gives its key, heading, base width and alignment. Column 0 holds the assignee's
    // name; the other nine are right-aligned counts. make_table widens any column whose heading
    // needs more room than its base width.
    m_assigneeModel = new DashTableModel({{QStringLiteral("name"), QStringLiteral("担当者"), 180, LEFT},
                                          {QStringLiteral("new"), QStringLiteral("未着手"), 70, RIGHT},
                                          {QStringLiteral("legal"), QStringLiteral("法務対応中"), 90, RIGHT},
                                          {QStringLiteral("rqst"), WaitingOn::label(WaitingOn::REQUESTER), 90, RIGHT},
                                          {QStringLiteral("ext"), WaitingOn::label(WaitingOn::EXTERNAL), 90, RIGHT},
                                          {QStringLiteral("intl"), WaitingOn::label(WaitingOn::INTERNAL), 90, RIGHT},
                                          {QStringLiteral("hold"), QStringLiteral("保留"), 60, RIGHT},
                                          {QStringLiteral("overdue"), QStringLiteral("期限超過"), 80, RIGHT},
                                          {QStringLiteral("open_total"), S::DASH_CARD_ACTIVE, 100, RIGHT},
                                          {QStringLiteral("completed"), QStringLiteral("完了"), 70, RIGHT}},
                                         this);
    // Stretch factor 1 gives the table all the height left under the hint. rows_high 0 leaves the
    // height unfixed, and selectable true lets one row be chosen and take the keyboard.
    column->addWidget(make_table(page, m_assigneeModel, QStringLiteral("assigneeTable"), S::DASH_TAB_ASSIGNEE, 0, true), 1);
    return page;
}

} // namespace tessary::ui
