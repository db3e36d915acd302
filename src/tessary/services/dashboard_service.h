#pragma once

#include "tessary/core/config.h"

#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>

namespace tessary {

/// The dashboard's overall figures. Every count counts incidents that are not deleted.
struct DashboardSummary
{
    /// Every IncidentStatus code (0 when none) plus any other status found in the data.
    QMap<QString, int> status_counts;
    /// Every WaitingOn code (0 when none) plus any other value found, among incidents not closed.
    QMap<QString, int> waiting_counts;
    int overdue_count = 0;
    int today_due_count = 0;
    int stale_3d_count = 0;
    int stale_7d_count = 0;
    int stale_14d_count = 0;
    int received_today_count = 0;
    int received_this_week_count = 0;
    int received_this_month_count = 0;
    int completed_this_week_count = 0;
    int completed_this_month_count = 0;
    int active_count = 0;
    int on_hold_count = 0;
    /// Not closed, due after today and within due_soon_business_days business days.
    int due_soon_count = 0;
};

/// One line of the per-assignee table. The waiting columns follow the status, not waiting_on.
struct AssigneeRow
{
    QString assignee_label;                  // "未割当" for the unassigned line
    std::optional<QString> assignee_key;     // absent for the unassigned line
    int new_count = 0;
    int legal_working_count = 0;             // checking or legal_working
    int requester_waiting_count = 0;
    int external_waiting_count = 0;
    int internal_waiting_count = 0;
    int on_hold_count = 0;
    int overdue_count = 0;                   // on-hold incidents not included
    int total_open = 0;                      // active incidents
    int completed_count = 0;
};

/// One line of the per-channel or per-category table.
struct CategoryRow
{
    QString key;   // "__UNSET__" for NULL or empty values
    QString label;
    int open_count = 0;
    int completed_count = 0;
    int total_count = 0; // withdrawn and on-hold included
};

/// One line of the overdue or stale list. Day counts are absent for missing or invalid dates.
struct IncidentBriefRow
{
    qint64 id = 0;
    QString incident_no;
    QString title;
    QString requester_name;
    QString assigned_to;
    QString status;
    QString waiting_on;
    QString received_at;
    QString due_date;
    QString updated_at;
    std::optional<int> days_since_received;
    std::optional<int> days_since_updated;
    std::optional<int> days_overdue; // business days, only when the due date lies before today
    std::optional<int> business_days_left; // only in the due-soon list
};

/// One week of the workload chart: the week from Monday to Sunday.
struct WeeklyRow
{
    QDate week_start;        // a Monday
    int received_count = 0;  // received during the week, any status
    int completed_count = 0; // status "completed", completed during the week
    int open_at_end = 0;     // received by the week's end and not closed by then
};

/// One incident as the exports write it: the stored values (text, integer or NULL) by column.
struct ExportRow
{
    enum Column {
        Id, IncidentNo, Title, SourceType, Category, Priority, RequesterName, RequesterEmail,
        RequesterDepartment, AssignedTo, Status, WaitingOn, ReceivedAt, DueDate, UpdatedAt,
        CompletedAt, BodyText, SourceSubject, SourceSender, SourceReceivedAt, FileCount,
        ColumnCount
    };
    /// The column names in the order of Column.
    static const QStringList KEYS;

    std::array<QVariant, ColumnCount> values;

    const QVariant& operator[](Column c) const { return values[c]; }
    QVariant& operator[](Column c) { return values[c]; }
    /// The value of a named column; a null QVariant for an unknown name.
    QVariant value(const QString& key) const;
};

/// One value of an export row as the stream hands it over: straight from the database, the
/// text as UTF-8 bytes valid only during the callback.
struct ExportCellView
{
    enum Kind { Null, Integer, Text };
    Kind kind = Null;
    qint64 integer = 0;
    QByteArrayView text;
};
using ExportRowView = std::array<ExportCellView, ExportRow::ColumnCount>;

/// The workload figures of the dashboard and the rows of the exports, all counted by SQL over
/// the incidents table on one read connection per call. Failures pass to the caller.
namespace DashboardService {
inline const QString UNSET_KEY = QStringLiteral("__UNSET__");
inline const QString UNSET_LABEL = QStringLiteral("（未指定）");
inline const QString UNASSIGNED_LABEL = QStringLiteral("未割当");

DashboardSummary get_dashboard_summary(const InboxConfig& cfg);
QList<AssigneeRow> get_assignee_summary(const InboxConfig& cfg);
QList<CategoryRow> get_source_summary(const InboxConfig& cfg);
QList<CategoryRow> get_category_summary(const InboxConfig& cfg);
QList<IncidentBriefRow> list_overdue_incidents(const InboxConfig& cfg);
QList<IncidentBriefRow> list_stale_incidents(const InboxConfig& cfg, int days = 7);
/// Incidents not closed whose due date lies after today within due_soon_business_days business
/// days, the nearest first.
QList<IncidentBriefRow> list_due_soon_incidents(const InboxConfig& cfg);
/// Incidents not closed due today (the rows today_due_count counts), by due date, then id.
QList<IncidentBriefRow> list_due_today_incidents(const InboxConfig& cfg);
QList<ExportRow> list_export_rows(const InboxConfig& cfg, bool include_completed = true);
/// The rows of list_export_rows, in the same order, handed to sink one at a time without
/// building the list: the exports write 100,000 rows without holding them all.
void stream_export_rows(const InboxConfig& cfg, bool include_completed,
                        const std::function<void(const ExportRowView&)>& sink);

/// One statement of the six dashboard reads with its parameters bound for the current day,
/// so the benchmark can run the very same SQL in the sqlite3 shell.
struct Statement
{
    QString sql;
    QVariantList params;
};
QList<Statement> dashboard_statements(int stale_days = 7);

/// The last `weeks` weeks, oldest first, the current week last. An incident counts as closed
/// on its completion day (completed) or its last update (withdrawn); on-hold incidents are
/// open. Incidents with an unreadable received date take part in nothing.
QList<WeeklyRow> get_weekly_summary(const InboxConfig& cfg, int weeks = 12);
/// The statement behind get_weekly_summary with its parameters, for the benchmark.
Statement weekly_statement(int weeks = 12);

/// How many rows list_export_rows would give (for progress reports).
qint64 count_export_rows(const InboxConfig& cfg, bool include_completed = true);
} // namespace DashboardService

} // namespace tessary
