/*
 * Counts, for each completed incident, the business days it spent waiting on each party by
 * replaying its status log from received time to completion. One query joins every completed
 * incident of the widest requested period to its status changes. collect groups the rows per
 * incident and hands each group to waiting_of, which walks the changes and flags guessed time as
 * estimated. summarise filters that shared list to each period's first day and builds per-party
 * and per-assignee medians, so several periods cost one read.
 */
#include "tessary/services/waiting_time_service.h"

#include "tessary/core/calendar.h"
#include "tessary/core/clock.h"
#include "tessary/core/models.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"

#include <QSqlQuery>

#include <algorithm>

namespace tessary {

namespace {

// The joined rows of every completed incident of the period with its status changes, one
// incident after the other, each in time order.
const QString WAITING_SQL = QStringLiteral(
    "SELECT i.id, i.assigned_to, i.received_at, i.completed_at, l.old_status, l.new_status,"
    " l.old_waiting_on, l.new_waiting_on, l.changed_at"
    " FROM incidents i LEFT JOIN incident_status_logs l ON l.incident_id = i.id"
    " WHERE i.is_deleted = 0 AND i.status = 'completed' AND i.completed_at >= ? AND i.completed_at < ?"
    " ORDER BY i.id, l.changed_at, l.id");

// Stored times are compared as text, so a day must be written in this year-month-day form for >=
// and < to order correctly.
QString iso(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

/// The party a logged waiting-on value names; an empty one falls back to the status's own.
QString party_of(const QString& waiting_on, const QString& status)
{
    if (!waiting_on.isEmpty())
        return waiting_on;
    // An empty logged value with an empty status falls back to legal; otherwise the status decides
    // the party.
    return status.isEmpty() ? WaitingOn::LEGAL : waiting_on_for_status(status);
}

// One incident as read: its assignee as stored, its completion time kept as text for the
// per-period filter, and its waiting already counted.
struct Collected
{
    QString assignee;
    QString completed_at;
    IncidentWaiting waiting;
};

/// Every completed incident of [from, to) with its waiting, the logs read in one pass.
std::vector<Collected> collect(const InboxConfig& cfg, const WorkCalendar& calendar, const QString& from,
                               const QString& to)
{
    std::vector<Collected> incidents;
    db::readonly(cfg, [&](db::Connection& c) {
        incidents.clear(); // a retried read starts again
        QSqlQuery q = c.exec(WAITING_SQL, {from, to});
        // -1 means no incident has started yet, so the flush before the first row adds nothing.
        qint64 current = -1;
        QString assignee, received, completed;
        std::vector<WaitingStep> steps;
        // Rows arrive grouped by id through the statement's ORDER BY, so each incident is flushed
        // once, after its last row.
        auto flush = [&] {
            if (current >= 0)
                incidents.push_back({assignee, completed, WaitingTimeService::waiting_of(calendar, received, completed, steps)});
            steps.clear();
        };
        while (q.next()) {
            const qint64 id = q.value(0).toLongLong();
            if (id != current) {
                flush();
                current = id;
                assignee = q.value(1).toString();
                received = q.value(2).toString();
                completed = q.value(3).toString();
            }
            // Through the LEFT JOIN an incident with no log still yields one row with null log
            // columns; it gets no step, and waiting_of then estimates it whole.
            if (!q.value(8).isNull())
                steps.push_back({q.value(4).toString(), q.value(5).toString(), q.value(6).toString(),
                                 q.value(7).toString(), q.value(8).toString()});
        }
        // The last incident has no following id to trigger its flush.
        flush();
    });
    return incidents;
}

/// The report over the incidents completed on or after the report's first day.
void summarise(WaitingTimeReport& report, const std::vector<Collected>& all)
{
    // Compared as the statement compares: the stored text against the day's.
    const QString from = iso(report.from);
    // The rows cover the earliest of all requested periods, and the upper bound is shared, so only
    // the lower one is checked here.
    std::vector<const Collected*> incidents;
    for (const Collected& i : all)
        if (i.completed_at >= from)
            incidents.push_back(&i);
    report.incident_count = int(incidents.size());
    const std::pair<QString, QString> parties[] = {{WaitingOn::LEGAL, S::WAIT_PARTY_LEGAL},
                                                   {WaitingOn::REQUESTER, S::WAIT_PARTY_REQUESTER},
                                                   {WaitingOn::EXTERNAL, S::WAIT_PARTY_EXTERNAL},
                                                   {WaitingOn::INTERNAL, S::WAIT_PARTY_INTERNAL}};
    // An incident counts for a party when its map holds the party's key, even with zero days.
    for (const auto& [party, label] : parties) {
        WaitingPartyRow row;
        row.party = party;
        row.label = label;
        std::vector<int> days;
        for (const Collected* i : incidents) {
            const auto it = i->waiting.days.constFind(party);
            if (it == i->waiting.days.cend())
                continue;
            days.push_back(*it);
            row.total_days += *it;
            row.estimated_count += i->waiting.estimated ? 1 : 0;
        }
        row.incident_count = int(days.size());
        row.median_days = WaitingTimeService::median(std::move(days));
        report.parties.append(row);
    }
    QMap<QString, std::vector<int>> legal_by_assignee;
    std::vector<int> unassigned;
    for (const Collected* i : incidents) {
        report.estimated_count += i->waiting.estimated ? 1 : 0;
        // Every kept incident joins an assignee group, with 0 legal days when it never waited on
        // legal; QMap keeps names sorted and blank names go to the unassigned line last.
        const int legal = i->waiting.days.value(WaitingOn::LEGAL, 0);
        if (i->assignee.trimmed().isEmpty())
            unassigned.push_back(legal);
        else
            legal_by_assignee[i->assignee].push_back(legal);
    }
    for (auto it = legal_by_assignee.begin(); it != legal_by_assignee.end(); ++it)
        report.assignees.append({it.key(), int(it->size()), WaitingTimeService::median(std::move(*it))});
    if (!unassigned.empty())
        report.assignees.append({DashboardService::UNASSIGNED_LABEL, int(unassigned.size()),
                                 WaitingTimeService::median(std::move(unassigned))});
}

} // namespace

QString WaitingTimeService::period_label(Period period)
{
    switch (period) {
    case Period::ThisMonth:
        return S::WAIT_PERIOD_MONTH;
    case Period::Last3Months:
        return S::WAIT_PERIOD_3MONTHS;
    case Period::ThisYear:
        return S::WAIT_PERIOD_YEAR;
    }
    return {};
}

QDate WaitingTimeService::period_start(Period period, const QDate& today)
{
    switch (period) {
    case Period::ThisMonth:
        return QDate(today.year(), today.month(), 1);
    case Period::Last3Months:
        // The span ends today: from the 15th it starts on the 16th three months back, and since
        // addMonths clamps to a short month's last day, from the 31st it can start on the 1st.
        return today.addMonths(-3).addDays(1);
    case Period::ThisYear:
        return QDate(today.year(), 1, 1);
    }
    return today;
}

double WaitingTimeService::median(std::vector<int> values)
{
    if (values.empty())
        return 0;
    const size_t mid = values.size() / 2;
    // nth_element puts the middle value in place with no larger value before it, so the lower
    // middle is the largest of those: {4, 1, 3, 2} gives 3 and 2, median 2.5; {5, 1, 3} gives 3.
    std::nth_element(values.begin(), values.begin() + qsizetype(mid), values.end());
    const int upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    const int lower = *std::max_element(values.begin(), values.begin() + qsizetype(mid));
    return (lower + upper) / 2.0;
}

IncidentWaiting WaitingTimeService::waiting_of(const WorkCalendar& calendar, const QString& received_at,
                                               const QString& completed_at, const std::vector<WaitingStep>& steps)
{
    IncidentWaiting w;
    const auto received = parse_dt(received_at);
    const auto completed = parse_dt(completed_at);
    // Without both end times nothing can be counted: no days, flagged as estimated.
    if (!received || !completed)
        return {{}, true};
    QDateTime at = *received;
    // Adds business days from the running position to until on the party, then moves the position;
    // an equal time adds nothing, so two changes logged at once are fine.
    auto count = [&](const QString& party, const QDateTime& until) {
        if (until <= at) {
            if (until < at)
                w.estimated = true; // a change dated before the one it follows
            return;
        }
        w.days[party] += calendar.business_days_between(at.date(), until.date());
        at = until;
    };
    if (steps.empty()) {
        // No log at all (the incident predates them): all of it on the party a new case waits on.
        w.estimated = true;
        count(WaitingOn::LEGAL, *completed);
        return w;
    }
    QString status = IncidentStatus::NEW;
    QString party;
    bool first = true;
    for (const WaitingStep& s : steps) {
        const auto changed = parse_dt(s.changed_at);
        // An undated step is skipped whole: status and party stay, so the next step is compared
        // with the one before this.
        if (!changed) {
            w.estimated = true;
            continue;
        }
        // A chain that does not follow on from the step before has a gap: the time up to this
        // step is put on the party this step says it left.
        if (s.old_status != status)
            w.estimated = true;
        if (!first && party_of(s.old_waiting_on, s.old_status) != party)
            w.estimated = true;
        count(party_of(s.old_waiting_on, s.old_status), *changed);
        status = s.new_status;
        party = party_of(s.new_waiting_on, s.new_status);
        first = false;
    }
    if (status != IncidentStatus::COMPLETED)
        w.estimated = true; // completed without a logged change: edited by hand
    // After a logged completion the remaining time goes on the none party, dropped next; without
    // one it stays on the last party.
    count(status == IncidentStatus::COMPLETED ? WaitingOn::NONE : party, *completed);
    w.days.remove(WaitingOn::NONE);
    return w;
}

DashboardService::Statement WaitingTimeService::statement(Period period)
{
    return statement(std::vector<Period>{period});
}

DashboardService::Statement WaitingTimeService::statement(const std::vector<Period>& periods)
{
    const QDate today = clock::today();
    QDate from = today;
    for (const Period p : periods)
        from = std::min(from, period_start(p, today));
    // The upper bound is tomorrow, exclusive, so completions made today are included; with no
    // periods the range is today alone.
    return {WAITING_SQL, {iso(from), iso(today.addDays(1))}};
}

WaitingTimeReport WaitingTimeService::get_report(const InboxConfig& cfg, Period period)
{
    return get_reports(cfg, {period}).front();
}

std::vector<WaitingTimeReport> WaitingTimeService::get_reports(const InboxConfig& cfg, const std::vector<Period>& periods)
{
    const auto calendar = WorkCalendar::of(cfg);
    const DashboardService::Statement st = statement(periods);
    const std::vector<Collected> incidents =
        collect(cfg, *calendar, st.params.at(0).toString(), st.params.at(1).toString());
    std::vector<WaitingTimeReport> reports;
    for (const Period p : periods) {
        WaitingTimeReport& report = reports.emplace_back();
        report.to = clock::today();
        report.from = period_start(p, report.to);
        // Every report filters the same collected list, which is why the read starts at the
        // earliest period's first day.
        summarise(report, incidents);
    }
    return reports;
}

} // namespace tessary
