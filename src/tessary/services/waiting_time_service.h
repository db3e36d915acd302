#pragma once

#include "tessary/core/config.h"
#include "tessary/services/dashboard_service.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>

#include <vector>

namespace tessary {

class WorkCalendar;

/// One status change as the waiting-time count reads it.
struct WaitingStep
{
    QString old_status;
    QString new_status;
    QString old_waiting_on;
    QString new_waiting_on;
    QString changed_at;
};

/// The business days one completed incident spent waiting on each party.
struct IncidentWaiting
{
    QMap<QString, int> days; // WaitingOn code -> business days
    /// The logs do not cover the whole life (none at all, a broken chain, times out of order, no
    /// final completion): the uncovered time is counted from the received time and guessed.
    bool estimated = false;
};

/// One party of the 待ち時間 table.
struct WaitingPartyRow
{
    QString party; // a WaitingOn code
    QString label;
    int incident_count = 0;  // incidents that waited on the party at all
    double median_days = 0;
    qint64 total_days = 0;
    int estimated_count = 0; // of those, incidents counted by estimate
};

/// Per assignee: the median business days their incidents waited on 法務.
struct WaitingAssigneeRow
{
    QString assignee; // "未割当" for none
    int incident_count = 0;
    double median_legal_days = 0;
};

struct WaitingTimeReport
{
    QDate from; // first day of the period
    QDate to;   // today
    int incident_count = 0;
    int estimated_count = 0;
    QList<WaitingPartyRow> parties;       // legal, requester, external, internal
    QList<WaitingAssigneeRow> assignees;  // by name, the unassigned line last
};

/// Where completed cases waited, from the status logs, in business days of the configured
/// calendar. Failures pass to the caller.
namespace WaitingTimeService {

enum class Period { ThisMonth, Last3Months, ThisYear };
inline constexpr Period ALL_PERIODS[] = {Period::ThisMonth, Period::Last3Months, Period::ThisYear};

/// 今月 / 直近3か月 / 今年.
QString period_label(Period period);
/// First day of the period that ends today: the month's first day, the day after the same day
/// three months ago, the year's first day.
QDate period_start(Period period, const QDate& today);

/// Walks one incident's status changes (in time order) from its received time to its completion.
IncidentWaiting waiting_of(const WorkCalendar& calendar, const QString& received_at, const QString& completed_at,
                           const std::vector<WaitingStep>& steps);

/// Incidents completed from the period's first day to today.
WaitingTimeReport get_report(const InboxConfig& cfg, Period period);
/// The same for several periods, in their order, from one read of the status logs.
std::vector<WaitingTimeReport> get_reports(const InboxConfig& cfg, const std::vector<Period>& periods);

/// The statement behind get_report with its parameters (the benchmark runs the same SQL).
DashboardService::Statement statement(Period period);
/// The statement behind get_reports: from the earliest period's first day.
DashboardService::Statement statement(const std::vector<Period>& periods);

/// The median of a list of day counts (0 for none).
double median(std::vector<int> values);

} // namespace WaitingTimeService

} // namespace tessary
