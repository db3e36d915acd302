/*
 * Checks how WaitingTimeService splits an incident's time from receipt to completion into business
 * days per waiting party, and how those days roll up into period reports. waiting_of is fed
 * status-change steps built by step(). It should give exact days for a complete log chain, and
 * otherwise an estimate bounded by the working days available. The report tests write incidents
 * and their status logs into the fixture's database through insert_incident and log(). They then
 * check get_report and get_reports output against the fixed clock's date.
 */
#include "support/report_fixture.h"
#include "support/temp_data_root.h"

#include "tessary/core/calendar.h"
#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/services/waiting_time_service.h"

#include <gtest/gtest.h>

using namespace tessary;
using tessary::test::insert_incident;

namespace {

// Builds a WaitingStep from Latin-1 literals in the order old status, new status, old party, new
// party, change time, the same order log() writes them.
WaitingStep step(const char* from, const char* to, const char* from_party, const char* to_party, const char* at)
{
    return {QString::fromLatin1(from), QString::fromLatin1(to), QString::fromLatin1(from_party),
            QString::fromLatin1(to_party), QString::fromLatin1(at)};
}

// Mon 11 May 2026 → legal 1 + 2, requester 5 (a weekend inside), legal 1 again.
const std::vector<WaitingStep> FULL = {
    step("new", "legal_working", "legal", "legal", "2026-05-12T10:00:00"),
    step("legal_working", "requester_waiting", "legal", "requester", "2026-05-14T10:00:00"),
    step("requester_waiting", "legal_working", "requester", "legal", "2026-05-21T10:00:00"),
    step("legal_working", "completed", "legal", "none", "2026-05-22T10:00:00"),
};

TEST(WaitingTimeTest, BusinessDaysPerPartyAndEstimatesWhereTheLogsHaveGaps)
{
    const WorkCalendar cal;
    const QString received = QStringLiteral("2026-05-11T09:00:00");
    const QString completed = QStringLiteral("2026-05-22T10:00:00");
    // Receipt is Mon 11 May 09:00, and legal holds the incident through the 14th and again from
    // the 21st to the 22nd, so 3 + 1 = 4 legal days; the 14th to the 21st loses its weekend,
    // leaving 5 requester days.
    IncidentWaiting w = WaitingTimeService::waiting_of(cal, received, completed, FULL);
    EXPECT_FALSE(w.estimated);
    EXPECT_EQ(w.days, (QMap<QString, int>{{"legal", 4}, {"requester", 5}}));

    // No log at all: counted from the received time, on 法務, marked.
    w = WaitingTimeService::waiting_of(cal, received, QStringLiteral("2026-05-15T17:00:00"), {});
    // Mon 11 May to Fri 15 May is 4 business days, all put on legal since no log names another
    // party.
    EXPECT_TRUE(w.estimated);
    EXPECT_EQ(w.days, (QMap<QString, int>{{"legal", 4}}));

    // Each case breaks one condition of a complete log chain, so waiting_of has to fall back to an
    // estimate.
    const struct
    {
        const char* why;
        std::vector<WaitingStep> steps;
    } gaps[] = {
        {"first change not from 新規", {step("legal_working", "completed", "legal", "none", "2026-05-22T10:00:00")}},
        {"chain broken", {FULL[0], FULL[2], FULL[3]}},
        {"never completed in the logs", {FULL[0], FULL[1]}},
        {"out of order", {FULL[1], FULL[0], FULL[2], FULL[3]}},
    };
    for (const auto& g : gaps) {
        w = WaitingTimeService::waiting_of(cal, received, completed, g.steps);
        EXPECT_TRUE(w.estimated) << g.why;
        int total = 0;
        for (int d : w.days)
            total += d;
        // Mon 11 May to Fri 22 May spans 11 calendar days with one weekend, so 9 working days cap
        // whatever split the estimate makes.
        EXPECT_LE(total, 9) << g.why << ": never more than the working days from receipt to completion";
    }
    EXPECT_EQ(WaitingTimeService::median({}), 0);
    EXPECT_EQ(WaitingTimeService::median({5, 1, 3}), 3);
    // An even count averages the middle pair of the sorted values, (3 + 4) / 2 = 3.5, and an empty
    // list gives 0.
    EXPECT_EQ(WaitingTimeService::median({4, 1, 3, 10}), 3.5);
}

class WaitingTimeReportTest : public tessary::test::TempDataRoot
{
protected:
    // Writes one status-change row for incident id through db::with_retry, with a fixed changer
    // name and an empty comment, so a step list can be replayed from the database.
    void log(qint64 id, const WaitingStep& s)
    {
        db::with_retry(cfg, [&](db::Connection& c) {
            c.insert(QStringLiteral("INSERT INTO incident_status_logs (incident_id, old_status, new_status,"
                                    " old_waiting_on, new_waiting_on, changed_by, changed_at, comment)"
                                    " VALUES (?, ?, ?, ?, ?, 'tester', ?, '')"),
                     {id, s.old_status, s.new_status, s.old_waiting_on, s.new_waiting_on, s.changed_at});
        });
    }
};

TEST_F(WaitingTimeReportTest, PeriodsPartiesAndAssignees)
{
    // Every period bound below follows this date; with it in late May, ThisMonth starts on 1 May.
    clock::FixedClock fixed(QDateTime::fromString(QStringLiteral("2026-05-29T12:00:00"), Qt::ISODate));
    const qint64 a = insert_incident(cfg, {.received_at = "2026-05-11T09:00:00", .assigned_to = "佐藤",
                                           .status = "completed", .completed_at = "2026-05-22T10:00:00"});
    for (const WaitingStep& s : FULL)
        log(a, s);
    // No logs: estimated; 法務 only.
    insert_incident(cfg, {.received_at = "2026-05-18T09:00:00", .assigned_to = "佐藤", .status = "completed",
                          .completed_at = "2026-05-20T09:00:00"});
    // Completed in March: in 直近3か月 and 今年, not in 今月.
    insert_incident(cfg, {.received_at = "2026-03-02T09:00:00", .status = "completed",
                          .completed_at = "2026-03-10T09:00:00"});
    // Not completed, or deleted: never counted.
    insert_incident(cfg, {.received_at = "2026-05-11T09:00:00", .status = "legal_working"});
    insert_incident(cfg, {.status = "completed", .completed_at = "2026-05-20T09:00:00", .is_deleted = 1});

    // Only the first two incidents completed in May and are neither deleted nor still open; the
    // second has no logs, hence one estimate.
    const WaitingTimeReport month = WaitingTimeService::get_report(cfg, WaitingTimeService::Period::ThisMonth);
    EXPECT_EQ(month.from, QDate(2026, 5, 1));
    EXPECT_EQ(month.incident_count, 2);
    EXPECT_EQ(month.estimated_count, 1);
    // Four party rows come back even when a party has no incidents, as parties[2] with zero shows.
    ASSERT_EQ(month.parties.size(), 4);
    EXPECT_EQ(month.parties[0].party, "legal");
    EXPECT_EQ(month.parties[0].incident_count, 2);
    EXPECT_EQ(month.parties[0].total_days, 6); // 4 + 2
    // The legal days are {4, 2}, whose median is (2 + 4) / 2 = 3.
    EXPECT_EQ(month.parties[0].median_days, 3);
    EXPECT_EQ(month.parties[0].estimated_count, 1);
    EXPECT_EQ(month.parties[1].party, "requester");
    EXPECT_EQ(month.parties[1].incident_count, 1);
    EXPECT_EQ(month.parties[1].total_days, 5);
    EXPECT_EQ(month.parties[2].incident_count, 0);
    ASSERT_EQ(month.assignees.size(), 1);
    EXPECT_EQ(month.assignees[0].assignee, "佐藤");
    EXPECT_EQ(month.assignees[0].median_legal_days, 3);

    const WaitingTimeReport quarter = WaitingTimeService::get_report(cfg, WaitingTimeService::Period::Last3Months);
    // Both quarter starts in these tests fit today minus three months plus one day: 29 May gives
    // 28 Feb, as 2026 has no 29 Feb, then 1 Mar; 20 Jan 2027 gives 20 Oct, then 21 Oct.
    EXPECT_EQ(quarter.from, QDate(2026, 3, 1));
    EXPECT_EQ(quarter.incident_count, 3);
    // The March incident has no assignee, so it is grouped under the unassigned label, listed
    // after the named assignee.
    EXPECT_EQ(quarter.assignees.last().assignee, "未割当");
    EXPECT_EQ(WaitingTimeService::get_report(cfg, WaitingTimeService::Period::ThisYear).incident_count, 3);
}

// Checks that get_reports, building several periods at once, gives each period the same figures as
// a separate get_report call.
TEST_F(WaitingTimeReportTest, OneReadForSeveralPeriodsGivesEachPeriodsOwnReport)
{
    // In January the three months reach back into the year before, past the year's first day.
    clock::FixedClock fixed(QDateTime::fromString(QStringLiteral("2027-01-20T12:00:00"), Qt::ISODate));
    const qint64 a = insert_incident(cfg, {.received_at = "2027-01-04T09:00:00", .assigned_to = "佐藤",
                                           .status = "completed", .completed_at = "2027-01-15T10:00:00"});
    log(a, {"new", "completed", "legal", "none", "2027-01-15T10:00:00"});
    insert_incident(cfg, {.received_at = "2026-12-01T09:00:00", .assigned_to = "鈴木", .status = "completed",
                          .completed_at = "2026-12-15T09:00:00"});
    insert_incident(cfg, {.received_at = "2026-09-01T09:00:00", .status = "completed",
                          .completed_at = "2026-09-30T09:00:00"}); // before every period

    using P = WaitingTimeService::Period;
    const std::vector<P> periods{P::ThisMonth, P::Last3Months, P::ThisYear};
    const std::vector<WaitingTimeReport> together = WaitingTimeService::get_reports(cfg, periods);
    ASSERT_EQ(together.size(), 3u);
    // The January incident lands in all three periods, and the 15 Dec one only in the three
    // months, which reach back before 1 Jan; the September one lands in none.
    const int expected_counts[] = {1, 2, 1};
    for (size_t k = 0; k < periods.size(); ++k) {
        const WaitingTimeReport alone = WaitingTimeService::get_report(cfg, periods[k]);
        const WaitingTimeReport& r = together[k];
        EXPECT_EQ(r.from, alone.from);
        EXPECT_EQ(r.incident_count, expected_counts[k]) << k;
        EXPECT_EQ(r.incident_count, alone.incident_count) << k;
        EXPECT_EQ(r.estimated_count, alone.estimated_count) << k;
        ASSERT_EQ(r.parties.size(), alone.parties.size());
        for (qsizetype i = 0; i < r.parties.size(); ++i) {
            EXPECT_EQ(r.parties[i].incident_count, alone.parties[i].incident_count) << k << "/" << i;
            EXPECT_EQ(r.parties[i].total_days, alone.parties[i].total_days) << k << "/" << i;
            EXPECT_EQ(r.parties[i].median_days, alone.parties[i].median_days) << k << "/" << i;
        }
        ASSERT_EQ(r.assignees.size(), alone.assignees.size()) << k;
        for (qsizetype i = 0; i < r.assignees.size(); ++i)
            EXPECT_EQ(r.assignees[i].assignee, alone.assignees[i].assignee) << k << "/" << i;
    }
    EXPECT_EQ(together[1].from, QDate(2026, 10, 21));
    EXPECT_EQ(together[1].assignees.size(), 2) << "佐藤 and 鈴木 in the three months";
}

} // namespace
