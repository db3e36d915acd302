#pragma once

#include "tessary/services/dashboard_service.h"
#include "tessary/services/waiting_time_service.h"
#include "tessary/ui/dashboard/export_progress.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <vector>

class QPushButton;
class QComboBox;
class QLabel;
class QTabWidget;
class QTableView;

namespace tessary::ui {

class InboxApp;
class LiveText;
class WeeklyChart;

/// One column of a dashboard table.
struct DashColumn
{
    QString key;
    QString heading;
    int width = 80;
    Qt::Alignment align = Qt::AlignLeft;
};

/// The rows of one dashboard table, formatted on demand from the frame's last read: striped
/// rows, an optional danger colour per row and the incident id under Qt::UserRole.
class DashTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using Text = std::function<QString(int row, int column)>;
    using RowFlag = std::function<bool(int row)>;
    using RowId = std::function<qint64(int row)>;

    DashTableModel(QList<DashColumn> columns, QObject* parent);

    /// Replaces every row in one reset.
    void set_rows(int count, Text text, RowId id = {}, RowFlag danger = {});
    const QList<DashColumn>& columns() const { return m_columns; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<DashColumn> m_columns;
    int m_count = 0;
    Text m_text;
    RowId m_id;
    RowFlag m_danger;
};

/// Where the user was on the dashboard when an incident was opened: the tab, the list and the
/// incident's row, to come back to.
struct DashboardPlace
{
    int tab = 0;
    QString table;
    qint64 incident_id = 0;
};

/// The workload dashboard: four tabs of figures read from DashboardService, the two lists
/// that open an incident, and the CSV and Excel exports, which run on a worker thread behind a
/// progress box.
class DashboardFrame : public QWidget
{
    Q_OBJECT
public:
    DashboardFrame(QWidget* parent, InboxApp& app);

    /// Re-reads every figure; each read is guarded on its own, so one failure leaves the rest.
    void refresh();

    void on_export_csv();
    void on_export_excel();
    void on_open_export_dir();

    /// The text of an overview card by its key ("active", "overdue", …).
    QString card_text(const QString& key) const;
    QTabWidget* tabs() const { return m_tabs; }
    /// The table under an object name ("statusTable", "overdueTable", …).
    QTableView* table(const QString& objectName) const;
    /// The tab shown and the list and row last opened from it.
    DashboardPlace place() const;
    /// Shows that tab and selects that row again (when it is still listed), with the keyboard on it.
    void restore(const DashboardPlace& place);
    /// The weekly chart on the overview tab.
    WeeklyChart* weekly_chart() const { return m_chart; }
    /// Called with the progress box of each export once it is shown (tests, screenshots).
    void set_progress_dialog_hook(std::function<void(ExportProgressDialog&)> hook) { m_progressHook = std::move(hook); }

private:
    QWidget* build_overview_tab();
    QWidget* build_assignee_tab();
    QWidget* build_overdue_tab();
    QWidget* build_class_tab();
    QWidget* build_waiting_time_tab();
    /// Re-reads the 待ち時間 tab for the chosen period.
    void refresh_waiting_time();
    QTableView* make_table(QWidget* parent, DashTableModel* model, const QString& objectName,
                           const QString& accessibleName, int rows_high, bool selectable);
    void open_selected(QTableView* view);
    /// Sizes the 期限・待ち先 lists to their rows after a read.
    void fit_brief_lists();
    void run_export(const QString& title, const QString& failure_log, const ExportJob& job);
    void set_busy(bool busy);

    InboxApp& m_app;
    QTabWidget* m_tabs = nullptr;
    QList<QPushButton*> m_barButtons;
    QMap<QString, LiveText*> m_cards;
    WeeklyChart* m_chart = nullptr;
    bool m_exporting = false;
    QString m_openedTable;
    qint64 m_openedId = 0;
    std::function<void(ExportProgressDialog&)> m_progressHook;

    DashboardSummary m_summary;
    QList<AssigneeRow> m_assignees;
    QList<IncidentBriefRow> m_overdue;
    QList<IncidentBriefRow> m_stale;
    QList<IncidentBriefRow> m_dueSoon;
    QList<IncidentBriefRow> m_dueToday;
    QList<CategoryRow> m_sources;
    QList<CategoryRow> m_categories;

    DashTableModel* m_statusModel = nullptr;
    DashTableModel* m_waitingModel = nullptr;
    DashTableModel* m_assigneeModel = nullptr;
    DashTableModel* m_overdueModel = nullptr;
    DashTableModel* m_staleModel = nullptr;
    DashTableModel* m_dueSoonModel = nullptr;
    DashTableModel* m_dueTodayModel = nullptr;
    QList<QTableView*> m_briefViews;
    QList<QLabel*> m_briefEmpty;
    DashTableModel* m_sourceModel = nullptr;
    DashTableModel* m_categoryModel = nullptr;

    WaitingTimeReport m_waitingTime;
    QComboBox* m_waitingPeriod = nullptr;
    QLabel* m_waitingSummary = nullptr;
    DashTableModel* m_waitingPartyModel = nullptr;
    DashTableModel* m_waitingAssigneeModel = nullptr;
};

namespace detail {
/// The failure detail of the export box: "Kind: message", its first 240 characters and "..."
/// when longer.
QString export_failure_detail(const QString& kind, const QString& message);
} // namespace detail

} // namespace tessary::ui
