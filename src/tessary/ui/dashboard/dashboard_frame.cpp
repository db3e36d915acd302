/*
 * Runs the workload dashboard. The constructor builds the header, the button bar, the title and
 * five tabs, then calls refresh, which reads each figure from DashboardService into lists on the
 * frame. It gives every DashTableModel closures that format cells from those lists on demand.
 * Opening an incident records its table and id, so place and restore can return to that row.
 * Exports go through run_export, which disables the bar buttons while a job runs and then reports
 * the outcome.
 */
#include "tessary/ui/dashboard/dashboard_frame.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/core/models.h"
#include "tessary/core/strings.h"
#include "tessary/services/export_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/format.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"
#include "tessary/ui/dashboard/dashboard_tabs.h"
#include "tessary/ui/dashboard/weekly_chart.h"

#include <QColor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QTableView>
#include <QVBoxLayout>

namespace tessary::ui {

using namespace theme;
using namespace detail;

namespace {

Q_LOGGING_CATEGORY(lcDash, "tessary.ui.dashboard_frame")

constexpr int DETAIL_LIMIT = 240;

// An absent value shows as an empty cell rather than as 0.
QString opt_number(const std::optional<int>& v)
{
    return v ? QString::number(*v) : QString();
}

// Only the first 16 characters of the stored stamp reach stamp_text; a shorter text passes whole.
QString first16(const QString& text)
{
    return stamp_text(text.left(16));
}

} // namespace

namespace detail {

// The muted colour is set on the label's palette, so only its text colour changes and the rest of
// the style is kept.
QLabel* section_heading(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setFont(FONT_H3);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(qs(CLR_MUTED)));
    label->setPalette(pal);
    return label;
}

QString export_failure_detail(const QString& kind, const QString& message)
{
    const QString detail = kind + QStringLiteral(": ") + message;
    // The length is counted in code points, not UTF-16 units, so a character outside the BMP
    // counts once and the cut never splits a surrogate pair. For example, 300 code points become
    // the first 240 plus "...", which is 243.
    const QList<uint> chars = detail.toUcs4();
    if (chars.size() <= DETAIL_LIMIT)
        return detail;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), DETAIL_LIMIT) + QStringLiteral("...");
}

} // namespace detail

// --- The table model --------------------------------------------------------------------------

DashTableModel::DashTableModel(QList<DashColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns))
{
}

// The swap sits between beginResetModel and endResetModel, so attached views drop every index and
// ask again. The count and the closures must agree, because data calls the text closure only for
// rows below m_count.
void DashTableModel::set_rows(int count, Text text, RowId id, RowFlag danger)
{
    beginResetModel();
    m_count = count;
    m_text = std::move(text);
    m_id = std::move(id);
    m_danger = std::move(danger);
    endResetModel();
}

int DashTableModel::rowCount(const QModelIndex& parent) const
{
    // The model is a flat table: a valid parent has no children.
    return parent.isValid() ? 0 : m_count;
}

int DashTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant DashTableModel::data(const QModelIndex& index, int role) const
{
    // An index past the current count gets nothing, for example a request that arrives during a
    // reset.
    if (!index.isValid() || index.row() >= m_count)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Accessible text matches the display text. Without a text closure every cell is empty.
        return m_text ? m_text(index.row(), index.column()) : QString();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(m_columns.at(index.column()).align | Qt::AlignVCenter);
    case Qt::BackgroundRole: {
        // The stripes come from the row's parity: row 0 gets the even colour and row 1 the odd
        // one. The colours are read once, on first use, as function-local statics.
        static const QColor even(qs(CLR_TBL_ROW_EVEN));
        static const QColor odd(qs(CLR_TBL_ROW_ODD));
        return index.row() % 2 == 0 ? even : odd;
    }
    case Qt::ForegroundRole: {
        static const QColor danger(qs(CLR_STATUS_DANGER));
        // The danger colour applies only when a danger closure was given and it returns true for
        // the row; otherwise the view uses its default text colour.
        if (m_danger && m_danger(index.row()))
            return danger;
        return {};
    }
    case Qt::UserRole:
        // This is the incident id that open_selected and restore read. Without an id closure the
        // QVariant is invalid, and toLongLong turns that into 0.
        return m_id ? QVariant(m_id(index.row())) : QVariant();
    default:
        return {};
    }
}

QVariant DashTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only column headings are answered; the vertical header is hidden in make_table.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_columns.at(section).heading;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(m_columns.at(section).align | Qt::AlignVCenter);
    return {};
}

// --- The screen -------------------------------------------------------------------------------

DashboardFrame::DashboardFrame(QWidget* parent, InboxApp& app) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("dashboardFrame"));
    set_background(this, qs(CLR_BG));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The shared app header shows the signed-in user's name above the body.
    build_app_header(this, {.user_name = app.current_user});

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("dashboardBody"));
    set_background(body, qs(CLR_BG));
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(PAD_WIN, 12, PAD_WIN, PAD_WIN);
    inner->setSpacing(0);
    column->addWidget(body, 1);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    // The back button goes on the left; the stretch after it pushes the export and refresh buttons
    // to the right.
    auto* back = make_ghost_button(body, S::DASH_BTN_BACK, [this] { m_app.go_back(); });
    back->setObjectName(QStringLiteral("backButton"));
    bar->addWidget(back);
    bar->addStretch(1);
    auto* excel = make_primary_button(body, {.text = S::DASH_BTN_EXPORT_EXCEL, .command = [this] { on_export_excel(); }});
    excel->setObjectName(QStringLiteral("exportExcelButton"));
    auto* csv = make_secondary_button(body, {.text = S::DASH_BTN_EXPORT_CSV, .command = [this] { on_export_csv(); }});
    csv->setObjectName(QStringLiteral("exportCsvButton"));
    auto* folder = make_secondary_button(body, {.text = S::DASH_BTN_OPEN_EXPORT_DIR, .command = [this] { on_open_export_dir(); }});
    folder->setObjectName(QStringLiteral("openExportDirButton"));
    auto* refresh_button = make_secondary_button(body, {.text = S::HOME_BTN_REFRESH, .command = [this] { refresh(); }});
    refresh_button->setObjectName(QStringLiteral("refreshButton"));
    // The four right-hand buttons join m_barButtons in bar order. back is appended afterwards, so
    // set_busy also disables leaving the screen while an export runs.
    for (QPushButton* b : {excel, csv, folder, refresh_button}) {
        bar->addWidget(b);
        m_barButtons << b;
    }
    m_barButtons << back;
    inner->addLayout(bar);
    inner->addSpacing(10);

    auto* title = new QLabel(S::DASH_TITLE, body);
    title->setObjectName(QStringLiteral("dashboardTitleLabel"));
    title->setFont(FONT_H2);
    inner->addWidget(title);
    inner->addSpacing(8);
    auto* line = new QFrame(body);
    line->setObjectName(QStringLiteral("dashboardDivider"));
    line->setFixedHeight(1);
    set_background(line, qs(CLR_DIVIDER));
    inner->addWidget(line);
    inner->addSpacing(10);

    m_tabs = new QTabWidget(body);
    m_tabs->setObjectName(QStringLiteral("dashboardTabs"));
    m_tabs->tabBar()->setFont(FONT_BODY);
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 8px 14px; }"));
    // The tab order here is the index that place records and restore sets again, so reordering the
    // tabs changes which page a saved place returns to.
    m_tabs->addTab(build_overview_tab(), S::DASH_TAB_OVERVIEW);
    m_tabs->addTab(build_assignee_tab(), S::DASH_TAB_ASSIGNEE);
    m_tabs->addTab(build_overdue_tab(), S::DASH_TAB_OVERDUE);
    m_tabs->addTab(build_class_tab(), S::DASH_TAB_CLASS);
    m_tabs->addTab(build_waiting_time_tab(), S::DASH_TAB_WAITING_TIME);
    inner->addWidget(m_tabs, 1);
    // The tabs' pages scroll; the keyboard goes to what they hold, not to the page itself.
    for (QScrollArea* page : m_tabs->findChildren<QScrollArea*>())
        make_scroll_area_pass_focus(page);

    // The first read comes only after every tab is built, because refresh writes to all the
    // models, m_cards and m_chart that the tab builders create.
    refresh();
}

QTableView* DashboardFrame::make_table(QWidget* parent, DashTableModel* model, const QString& objectName,
                                       const QString& accessibleName, int rows_high, bool selectable)
{
    auto* view = new QTableView(parent);
    view->setObjectName(objectName);
    view->setAccessibleName(accessibleName);
    view->setModel(model);
    view->setFont(FONT_TBL_BODY);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A selectable table holds one row at a time and takes the keyboard; the others take neither
    // selection nor focus, so Tab skips them.
    view->setSelectionMode(selectable ? QAbstractItemView::SingleSelection : QAbstractItemView::NoSelection);
    view->setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
    make_keyboard_table(view);
    view->verticalHeader()->hide();
    // Fixed row heights: a list of tens of thousands of rows is laid out without measuring each.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(TBL_ROW_HEIGHT);
    QHeaderView* header = view->horizontalHeader();
    header->setFont(FONT_TBL_HDR);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    // Both the base and the alternate background use the even-row colour, so the stripes come only
    // from the model's BackgroundRole. A focused table gets a 2 px border in the focus colour.
    view->setStyleSheet(QStringLiteral(
        "QTableView { background-color: %1; alternate-background-color: %1; border: 1px solid %2;"
        " selection-background-color: %3; selection-color: %4; }"
        "QTableView:focus { border: 2px solid %7; }"
        "QHeaderView::section { background-color: %5; color: %6; border: none;"
        " border-bottom: 1px solid %2; padding: 4px 6px; }")
                            .arg(qs(CLR_TBL_ROW_EVEN), qs(CLR_BORDER), qs(CLR_TBL_SELECT), qs(CLR_TBL_SELECT_FG),
                                 qs(CLR_TBL_HDR_BG), qs(CLR_TBL_HDR_FG), qs(CLR_FOCUS)));
    // A heading wider than its column (bold headings in a CJK font) widens the column to fit:
    // measured as the styled header draws it, padding and bold face included, so no heading is
    // cut at any scale.
    view->ensurePolished();
    header->ensurePolished();
    // These metrics are taken after polishing, so they use the font the stylesheet gives the
    // header.
    const QFontMetrics heading_metrics(header->font());
    for (int c = 0; c < model->columns().size(); ++c) {
        const int text = heading_metrics.horizontalAdvance(model->columns().at(c).heading);
        // The width is the largest of three values: the column's base width, the heading text plus
        // 12 px for the 6 px side padding and 10 px spare, and the header's own size hint. For
        // example, base 70 and a heading 80 px wide give 80 + 12 + 10 = 102.
        view->setColumnWidth(c, std::max({model->columns().at(c).width, text + 2 * 6 + 10, header->sectionSizeHint(c)}));
    }
    if (rows_high > 0) {
        // A row is never lower than its font allows, which can be more than the height asked for:
        // counted at TBL_ROW_HEIGHT, the last row would hide behind a scroll bar.
        const QHeaderView* lines = view->verticalHeader();
        const int row = std::max(lines->defaultSectionSize(), lines->minimumSectionSize());
        // For example, a 30 px header, 8 rows of 28 px and a 1 px frame give 30 + 224 + 2 + 2 =
        // 258 px.
        view->setFixedHeight(header->sizeHint().height() + rows_high * row + 2 * view->frameWidth() + 2);
    }
    return view;
}

void DashboardFrame::refresh()
{
    // 1. Summary: the cards and the two count tables.
    try {
        m_summary = DashboardService::get_dashboard_summary(*m_app.cfg);
    } catch (const std::exception& e) {
        logging::error(lcDash(), QStringLiteral("dashboard summary 取得失敗"), e);
        // After a failed read the summary is reset to its defaults, so the cards and both count
        // tables show the empty summary rather than the last good one.
        m_summary = DashboardSummary{};
    }
    for (int i = 0; i < CARD_COUNT; ++i) {
        const CardDef& def = card_at(i);
        // Each card's figure is the summary member that its CardDef points to through a pointer to
        // member.
        m_cards.value(qs(def.key))->set_text(count_number(m_summary.*def.field));
    }
    // Rows follow DISPLAY_ORDER whatever the summary holds. A status missing from the counts shows
    // 0, and column 1 is the count.
    m_statusModel->set_rows(static_cast<int>(IncidentStatus::DISPLAY_ORDER.size()), [this](int row, int col) {
        const QString& code = IncidentStatus::DISPLAY_ORDER.at(row);
        return col == 0 ? IncidentStatus::label(code) : count_number(m_summary.status_counts.value(code, 0));
    });
    m_waitingModel->set_rows(static_cast<int>(WaitingOn::ALL.size()), [this](int row, int col) {
        const QString& code = WaitingOn::ALL.at(row);
        return col == 0 ? WaitingOn::label(code) : count_number(m_summary.waiting_counts.value(code, 0));
    });

    // 2. Assignees.
    try {
        m_assignees = DashboardService::get_assignee_summary(*m_app.cfg);
    } catch (const std::exception& e) {
        logging::error(lcDash(), QStringLiteral("assignee summary 失敗"), e);
        m_assignees.clear();
    }
    m_assigneeModel->set_rows(static_cast<int>(m_assignees.size()), [this](int row, int col) {
        const AssigneeRow& a = m_assignees.at(row);
        // Slot 0 is a placeholder because column 0 is the name. Each later slot must sit at its
        // column's index in build_assignee_tab.
        const int values[] = {0, a.new_count, a.legal_working_count, a.requester_waiting_count, a.external_waiting_count,
                              a.internal_waiting_count, a.on_hold_count, a.overdue_count, a.total_open, a.completed_count};
        return col == 0 ? a.assignee_label : count_number(values[col]);
    });

    // 3. The overdue and stale lists, together.
    try {
        // The four lists are read into locals and assigned only after every read has succeeded, so
        // a failure partway never mixes new lists with old ones. On failure all four are cleared.
        QList<IncidentBriefRow> overdue = DashboardService::list_overdue_incidents(*m_app.cfg);
        QList<IncidentBriefRow> stale = DashboardService::list_stale_incidents(*m_app.cfg, 7);
        QList<IncidentBriefRow> dueSoon = DashboardService::list_due_soon_incidents(*m_app.cfg);
        QList<IncidentBriefRow> dueToday = DashboardService::list_due_today_incidents(*m_app.cfg);
        m_dueToday = std::move(dueToday);
        m_overdue = std::move(overdue);
        m_stale = std::move(stale);
        m_dueSoon = std::move(dueSoon);
    } catch (const std::exception& e) {
        logging::error(lcDash(), QStringLiteral("overdue/stale list 失敗"), e);
        m_overdue.clear();
        m_stale.clear();
        m_dueSoon.clear();
        m_dueToday.clear();
    }
    // Columns 6 and 8 depend on the overdue flag: true gives the due date and the days overdue,
    // false gives the received stamp and the days since the last update.
    auto brief_text = [](const IncidentBriefRow& b, int col, bool overdue) -> QString {
        switch (col) {
        case 0: return b.incident_no;
        case 1: return b.title;
        case 2: return b.requester_name;
        case 3: return b.assigned_to;
        case 4: return IncidentStatus::label(b.status);
        case 5: return WaitingOn::label(b.waiting_on);
        case 6: return overdue ? b.due_date : first16(b.received_at);
        case 7: return opt_number(b.days_since_received);
        case 8: return opt_number(overdue ? b.days_overdue : b.days_since_updated);
        case 9: return first16(b.updated_at);
        default: return {};
        }
    };
    // In the overdue list, a row is drawn in the danger colour only when it has a days_overdue
    // value.
    m_overdueModel->set_rows(
        static_cast<int>(m_overdue.size()), [this, brief_text](int row, int col) { return brief_text(m_overdue.at(row), col, true); },
        [this](int row) { return m_overdue.at(row).id; },
        [this](int row) { return m_overdue.at(row).days_overdue.has_value(); });
    // The stale list passes no danger closure, so its rows keep the default text colour.
    m_staleModel->set_rows(
        static_cast<int>(m_stale.size()), [this, brief_text](int row, int col) { return brief_text(m_stale.at(row), col, false); },
        [this](int row) { return m_stale.at(row).id; });
    // The due-soon list has the overdue list's columns, with the business days left last but one.
    m_dueSoonModel->set_rows(
        static_cast<int>(m_dueSoon.size()),
        [this, brief_text](int row, int col) {
            const IncidentBriefRow& b = m_dueSoon.at(row);
            // Only column 8 differs from the overdue layout: the business days left replace the
            // days overdue.
            return col == 8 ? opt_number(b.business_days_left) : brief_text(b, col, true);
        },
        [this](int row) { return m_dueSoon.at(row).id; });
    m_dueTodayModel->set_rows(
        static_cast<int>(m_dueToday.size()), [this, brief_text](int row, int col) { return brief_text(m_dueToday.at(row), col, true); },
        [this](int row) { return m_dueToday.at(row).id; });
    // Runs after all four models have their new counts, since the lists are sized to their rows.
    fit_brief_lists();

    // 4. Channels and categories, together.
    try {
        // Same pattern as the brief lists: both summaries are read before either member is
        // replaced.
        QList<CategoryRow> sources = DashboardService::get_source_summary(*m_app.cfg);
        QList<CategoryRow> categories = DashboardService::get_category_summary(*m_app.cfg);
        m_sources = std::move(sources);
        m_categories = std::move(categories);
    } catch (const std::exception& e) {
        logging::error(lcDash(), QStringLiteral("class summary 失敗"), e);
        m_sources.clear();
        m_categories.clear();
    }
    auto class_text = [](const CategoryRow& r, int col) -> QString {
        switch (col) {
        case 0: return r.label;
        case 1: return count_number(r.open_count);
        case 2: return count_number(r.completed_count);
        // The default case serves column 3, the cumulative total.
        default: return count_number(r.total_count);
        }
    };
    m_sourceModel->set_rows(static_cast<int>(m_sources.size()),
                            [this, class_text](int row, int col) { return class_text(m_sources.at(row), col); });
    m_categoryModel->set_rows(static_cast<int>(m_categories.size()),
                              [this, class_text](int row, int col) { return class_text(m_categories.at(row), col); });

    // 5. The weekly chart.
    {
        QList<WeeklyRow> weeks;
        try {
            // The weekly summary asks for 12 weeks. On failure weeks stays empty, and the chart is
            // given that empty list.
            weeks = DashboardService::get_weekly_summary(*m_app.cfg, 12);
        } catch (const std::exception& e) {
            logging::error(lcDash(), QStringLiteral("weekly summary 失敗"), e);
        }
        m_chart->set_rows(weeks);
    }

    // 6. Where completed cases waited.
    refresh_waiting_time();
}

QString DashboardFrame::card_text(const QString& key) const
{
    const LiveText* value = m_cards.value(key);
    // An unknown key gives an empty string rather than a null dereference.
    return value ? value->text() : QString();
}

QTableView* DashboardFrame::table(const QString& objectName) const
{
    // findChild searches this frame's whole subtree and returns the first table with that object
    // name.
    return findChild<QTableView*>(objectName);
}

void DashboardFrame::open_selected(QTableView* view)
{
    // A view without a selection model, or with nothing selected, opens nothing.
    const QModelIndexList rows = view->selectionModel() ? view->selectionModel()->selectedRows() : QModelIndexList{};
    if (rows.isEmpty())
        return;
    const qint64 id = rows.first().data(Qt::UserRole).toLongLong();
    // A row without an id reads as 0 through the invalid QVariant, so nothing opens for it.
    if (id <= 0)
        return;
    // The table and id are recorded before the detail is shown, so place can report them when the
    // app leaves the dashboard.
    m_openedTable = view->objectName();
    m_openedId = id;
    m_app.show_incident_detail(id);
}

DashboardPlace DashboardFrame::place() const
{
    return {m_tabs->currentIndex(), m_openedTable, m_openedId};
}

void DashboardFrame::restore(const DashboardPlace& place)
{
    // A tab index out of range is ignored and the current tab stays.
    if (place.tab >= 0 && place.tab < m_tabs->count())
        m_tabs->setCurrentIndex(place.tab);
    QTableView* view = place.table.isEmpty() ? nullptr : table(place.table);
    if (!view)
        return;
    m_openedTable = place.table;
    m_openedId = place.incident_id;
    // The row is found by a linear search on column 0's id. If the incident is no longer listed,
    // nothing is selected, but focus still moves to the table.
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        if (index.data(Qt::UserRole).toLongLong() != place.incident_id)
            continue;
        view->setCurrentIndex(index);
        view->selectRow(row);
        view->scrollTo(index);
        break;
    }
    // The frame is put on screen after this returns: the focus follows once it is shown.
    QTimer::singleShot(0, view, [view] {
        if (view->isVisible())
            view->setFocus(Qt::OtherFocusReason);
    });
}

void DashboardFrame::set_busy(bool busy)
{
    // m_exporting is what run_export checks, so the flag and the disabled buttons change together.
    m_exporting = busy;
    for (QPushButton* b : std::as_const(m_barButtons))
        b->setEnabled(!busy);
}

void DashboardFrame::run_export(const QString& title, const QString& failure_log, const ExportJob& job)
{
    // A second export requested while one is running is ignored.
    if (m_exporting)
        return;
    set_busy(true);
    const ExportOutcome outcome = run_export_with_progress(this, title, job, m_progressHook);
    // The buttons come back once run_export_with_progress returns, whether the job finished,
    // failed or was cancelled.
    set_busy(false);
    Prompter& prompter = m_app.prompter();
    // A cancelled export is only logged; the user gets no message.
    if (outcome.cancelled) {
        logging::info(lcDash(), QStringLiteral("export cancelled: %1").arg(title));
        return;
    }
    if (outcome.error) {
        try {
            // Rethrowing lets the catch clauses sort the error by type: a missing Excel writer
            // gets a warning, any other std::exception an error box with its kind and a shortened
            // message, and anything else an "unknown" detail.
            std::rethrow_exception(outcome.error);
        } catch (const ExcelNotAvailable& e) {
            logging::warning(lcDash(), QStringLiteral("Excel output unavailable: %1").arg(QString::fromUtf8(e.what())));
            prompter.warning(this, S::INFO_TITLE, S::DASH_EXCEL_UNAVAILABLE);
        } catch (const std::exception& e) {
            logging::error(lcDash(), failure_log, e);
            prompter.error(this, S::ERR_TITLE,
                           S::fill(S::DASH_EXPORT_FAIL, {{"detail", detail::export_failure_detail(kind_of(e), QString::fromUtf8(e.what()))}}));
        } catch (...) {
            logging::error(lcDash(), failure_log);
            prompter.error(this, S::ERR_TITLE, S::fill(S::DASH_EXPORT_FAIL, {{"detail", QStringLiteral("unknown")}}));
        }
        return;
    }
    // After success the user is asked whether to open the folder that holds the file; a failure to
    // open it is logged only.
    if (prompter.ask_yes_no(this, S::INFO_TITLE, S::fill(S::DASH_EXPORT_DONE, {{"path", outcome.path}}))) {
        const QString folder = QFileInfo(outcome.path).absolutePath();
        if (!prompter.open_path(folder))
            logging::error(lcDash(), QStringLiteral("open path failed: %1").arg(folder));
    }
}

void DashboardFrame::on_export_csv()
{
    const InboxConfig cfg = *m_app.cfg; // the worker's own copy
    run_export(S::DASH_EXPORT_PROGRESS_CSV, QStringLiteral("CSV export failed"),
               [cfg](const ExportControl& control) { return export_incidents_csv(cfg, true, {}, control); });
}

void DashboardFrame::on_export_excel()
{
    // The check runs before any job starts, so no progress box appears when Excel output is
    // missing from the build.
    if (!is_excel_available()) {
        // The office message says what to do; the reason for whoever looks after the install.
        logging::warning(lcDash(), QStringLiteral("Excel output unavailable: this build has no libxlsxwriter (TESSARY_WITH_XLSX off)"));
        m_app.prompter().warning(this, S::INFO_TITLE, S::DASH_EXCEL_UNAVAILABLE);
        return;
    }
    const InboxConfig cfg = *m_app.cfg;
    run_export(S::DASH_EXPORT_PROGRESS_EXCEL, QStringLiteral("Excel export failed"),
               [cfg](const ExportControl& control) { return export_management_excel(cfg, true, {}, control); });
}

void DashboardFrame::on_open_export_dir()
{
    QString dir;
    try {
        dir = get_export_dir(*m_app.cfg);
    } catch (const std::exception&) {
        return; // the folder cannot be made: the button does nothing
    }
    // If the folder cannot be opened, the failure is logged and the user sees nothing.
    if (!m_app.prompter().open_path(dir))
        logging::error(lcDash(), QStringLiteral("open path failed: %1").arg(dir));
}

} // namespace tessary::ui
