#include "support/report_fixture.h"
#include "support/temp_data_root.h"

#include "tessary/core/clock.h"
#include "tessary/core/models.h"
#include "tessary/db/db.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/dashboard_service.h"

#include <gtest/gtest.h>

using namespace tessary;
using tessary::test::IncidentSeed;
using tessary::test::insert_incident;

namespace {

// Wednesday 13 May 2026: the week began on Monday the 11th, the month on the 1st.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

class DashboardServiceTest : public tessary::test::TempDataRoot
{
protected:
    qint64 add(IncidentSeed seed) { return insert_incident(cfg, seed); }
};

QStringList keys_of(const QList<CategoryRow>& rows)
{
    QStringList keys;
    for (const CategoryRow& r : rows)
        keys << r.key;
    return keys;
}

QStringList numbers_of(const QList<IncidentBriefRow>& rows)
{
    QStringList numbers;
    for (const IncidentBriefRow& r : rows)
        numbers << r.incident_no;
    return numbers;
}

} // namespace

TEST_F(DashboardServiceTest, SummaryFiguresFollowTheirDefinitions)
{
    clock::FixedClock fixed(at("2026-05-13T10:00:00"));
    // Overdue and active; received today; updated today.
    add({.title = "A", .received_at = "2026-05-13T08:00:00", .due_date = "2026-05-12",
         .status = "new"});
    // On hold and overdue: overdue yes, stale no (not active).
    add({.title = "B", .due_date = "2026-05-01", .status = "on_hold"});
    // Due today (with a time part the first ten characters still match): not overdue.
    add({.title = "C", .received_at = "2026-05-11T09:00:00", .due_date = "2026-05-13",
         .status = "legal_working", .updated_at = "2026-05-13T09:00:00"});
    // Completed on Monday (this week); completed on Sunday (last week, this month).
    add({.title = "D", .due_date = "2026-05-01", .status = "completed",
         .completed_at = "2026-05-11T08:00:00"});
    add({.title = "E", .status = "completed", .completed_at = "2026-05-10T23:59:59"});
    // Withdrawn with a past due date: closed, so not overdue.
    add({.title = "F", .due_date = "2026-04-01", .status = "withdrawn"});
    // Updated exactly 7, 14 and 3 days ago; G received on Sunday, H last month.
    add({.title = "G", .received_at = "2026-05-10T12:00:00", .status = "requester_waiting",
         .updated_at = "2026-05-06T18:00:00"});
    add({.title = "H", .received_at = "2026-04-30T12:00:00", .status = "external_waiting",
         .updated_at = "2026-04-29T08:00:00"});
    add({.title = "I", .status = "checking", .updated_at = "2026-05-10T23:00:00"});
    // A stray status: counted apart and active.
    add({.title = "K", .status = "mystery", .waiting_on = "someone",
         .updated_at = "2026-05-13T00:00:00"});
    // Deleted: takes part in nothing.
    add({.title = "X", .received_at = "2026-05-13T09:00:00", .due_date = "2026-01-01",
         .status = "new", .is_deleted = 1});

    const DashboardSummary s = DashboardService::get_dashboard_summary(cfg);
    EXPECT_EQ(s.status_counts.size(), 10);
    EXPECT_EQ(s.status_counts.value("new"), 1);
    EXPECT_EQ(s.status_counts.value("completed"), 2);
    EXPECT_EQ(s.status_counts.value("internal_waiting"), 0);
    EXPECT_EQ(s.status_counts.value("mystery"), 1);
    // Not closed: A, B, C, G, H, I, K.
    EXPECT_EQ(s.waiting_counts.value("legal"), 3);
    EXPECT_EQ(s.waiting_counts.value("none"), 1);
    EXPECT_EQ(s.waiting_counts.value("requester"), 1);
    EXPECT_EQ(s.waiting_counts.value("external"), 1);
    EXPECT_EQ(s.waiting_counts.value("internal"), 0);
    EXPECT_EQ(s.waiting_counts.value("someone"), 1);

    EXPECT_EQ(s.overdue_count, 2);  // A, B
    EXPECT_EQ(s.today_due_count, 1); // C
    EXPECT_EQ(s.stale_3d_count, 3);  // G, H, I
    EXPECT_EQ(s.stale_7d_count, 2);  // G, H
    EXPECT_EQ(s.stale_14d_count, 1); // H
    EXPECT_EQ(s.received_today_count, 1);
    EXPECT_EQ(s.received_this_week_count, 2);  // A, C
    EXPECT_EQ(s.received_this_month_count, 3); // A, C, G
    EXPECT_EQ(s.completed_this_week_count, 1);
    EXPECT_EQ(s.completed_this_month_count, 2);
    EXPECT_EQ(s.active_count, 6); // A, C, G, H, I, K
    EXPECT_EQ(s.on_hold_count, 1);
}

TEST_F(DashboardServiceTest, OnAMondayTheWeekIsThatDay)
{
    clock::FixedClock fixed(at("2026-05-11T07:30:00"));
    add({.received_at = "2026-05-10T23:59:59"});
    add({.received_at = "2026-05-11T00:00:00"});
    add({.received_at = "2026-05-12T09:00:00"}); // dated later still counts: no upper bound
    add({.status = "completed", .completed_at = "2026-05-10T20:00:00"});
    add({.status = "completed", .completed_at = "2026-05-11T07:00:00"});

    const DashboardSummary s = DashboardService::get_dashboard_summary(cfg);
    EXPECT_EQ(s.received_this_week_count, 2);
    EXPECT_EQ(s.received_this_month_count, 3); // the two completed ones came in April
    EXPECT_EQ(s.completed_this_week_count, 1);
}

TEST_F(DashboardServiceTest, EmptyDatabaseGivesZerosAndTheEightChannels)
{
    clock::FixedClock fixed(at("2026-05-13T10:00:00"));
    const DashboardSummary s = DashboardService::get_dashboard_summary(cfg);
    EXPECT_EQ(s.status_counts.keys().size(), IncidentStatus::ALL.size());
    EXPECT_EQ(s.waiting_counts.keys().size(), WaitingOn::ALL.size());
    for (int n : s.status_counts)
        EXPECT_EQ(n, 0);
    EXPECT_EQ(s.overdue_count + s.active_count + s.received_this_month_count, 0);

    const QList<CategoryRow> sources = DashboardService::get_source_summary(cfg);
    EXPECT_EQ(keys_of(sources), SourceType::ALL);
    for (const CategoryRow& r : sources) {
        EXPECT_EQ(r.label, SourceType::label(r.key));
        EXPECT_EQ(r.open_count + r.completed_count + r.total_count, 0);
    }
    EXPECT_TRUE(DashboardService::get_category_summary(cfg).isEmpty());
    EXPECT_TRUE(DashboardService::get_assignee_summary(cfg).isEmpty());
    EXPECT_TRUE(DashboardService::list_overdue_incidents(cfg).isEmpty());
    EXPECT_TRUE(DashboardService::list_stale_incidents(cfg).isEmpty());
    EXPECT_TRUE(DashboardService::list_export_rows(cfg).isEmpty());
}

TEST_F(DashboardServiceTest, AssigneeTableCountsByStatusAndPutsUnassignedLast)
{
    clock::FixedClock fixed(at("2026-05-13T10:00:00"));
    // The unassigned line (NULL and empty alike) has the most active incidents and still comes last.
    for (int i = 0; i < 3; ++i)
        add({.assigned_to = std::nullopt, .status = "new"});
    add({.assigned_to = "", .status = "legal_working"});
    // 佐藤: one of each counted status, an overdue one, an overdue on-hold one (not counted).
    add({.assigned_to = "佐藤", .due_date = "2026-05-01", .status = "new"});
    add({.assigned_to = "佐藤", .status = "checking"});
    add({.assigned_to = "佐藤", .status = "requester_waiting"});
    add({.assigned_to = "佐藤", .due_date = "2026-05-01", .status = "on_hold"});
    add({.assigned_to = "佐藤", .due_date = "2026-05-01", .status = "completed",
         .completed_at = "2026-05-02T00:00:00"});
    add({.assigned_to = "佐藤", .status = "mystery"}); // counts in total_open only
    // Ties on total_open are broken by code-point order: "Bob" < "Zed" < "鈴木".
    add({.assigned_to = "鈴木", .status = "external_waiting"});
    add({.assigned_to = "Zed", .status = "internal_waiting"});
    add({.assigned_to = "Bob", .status = "new"});
    // Only withdrawn: a line of zeros.
    add({.assigned_to = "田中", .status = "withdrawn"});
    add({.assigned_to = "田中", .status = "new", .is_deleted = 1});

    const QList<AssigneeRow> rows = DashboardService::get_assignee_summary(cfg);
    QStringList labels;
    for (const AssigneeRow& r : rows)
        labels << r.assignee_label;
    EXPECT_EQ(labels, (QStringList{"佐藤", "Bob", "Zed", "鈴木", "田中", "未割当"}));

    const AssigneeRow& sato = rows.at(0);
    EXPECT_EQ(sato.assignee_key, std::optional<QString>("佐藤"));
    EXPECT_EQ(sato.new_count, 1);
    EXPECT_EQ(sato.legal_working_count, 1);
    EXPECT_EQ(sato.requester_waiting_count, 1);
    EXPECT_EQ(sato.on_hold_count, 1);
    EXPECT_EQ(sato.overdue_count, 1); // the on-hold one does not count here
    EXPECT_EQ(sato.total_open, 4);
    EXPECT_EQ(sato.completed_count, 1);

    EXPECT_EQ(rows.at(3).external_waiting_count, 1);
    EXPECT_EQ(rows.at(2).internal_waiting_count, 1);
    const AssigneeRow& tanaka = rows.at(4);
    EXPECT_EQ(tanaka.total_open + tanaka.completed_count + tanaka.on_hold_count, 0);
    const AssigneeRow& unassigned = rows.last();
    EXPECT_FALSE(unassigned.assignee_key.has_value());
    EXPECT_EQ(unassigned.total_open, 4);
    EXPECT_EQ(unassigned.legal_working_count, 1);
}

TEST_F(DashboardServiceTest, ChannelAndCategoryTablesGroupAndOrder)
{
    clock::FixedClock fixed(at("2026-05-13T10:00:00"));
    add({.source_type = "slack", .category = "契約審査", .status = "new"});
    add({.source_type = "slack", .category = "契約審査", .status = "completed"});
    add({.source_type = "fax", .category = "", .status = "on_hold"});
    add({.source_type = "", .category = std::nullopt, .status = "withdrawn"});
    add({.source_type = "outlook", .category = "法律相談", .status = "new"});
    add({.source_type = "outlook", .category = "機関法務", .status = "new"});

    const QList<CategoryRow> sources = DashboardService::get_source_summary(cfg);
    QStringList expected = SourceType::ALL;
    expected << "fax" << DashboardService::UNSET_KEY;
    EXPECT_EQ(keys_of(sources), expected);
    const CategoryRow& slack = sources.at(SourceType::ALL.indexOf("slack"));
    EXPECT_EQ(slack.label, "Slack");
    EXPECT_EQ(slack.open_count, 1);
    EXPECT_EQ(slack.completed_count, 1);
    EXPECT_EQ(slack.total_count, 2);
    EXPECT_EQ(sources.at(8).label, "fax");
    EXPECT_EQ(sources.at(8).open_count, 0); // on hold is not active
    EXPECT_EQ(sources.at(8).total_count, 1);
    EXPECT_EQ(sources.last().label, "（未指定）");

    // By total descending; the two single ones keep ascending value order, where "__UNSET__"
    // (NULL and empty together) sorts by its own text.
    const QList<CategoryRow> categories = DashboardService::get_category_summary(cfg);
    QStringList labels;
    for (const CategoryRow& r : categories)
        labels << r.label + ":" + QString::number(r.total_count);
    EXPECT_EQ(labels, (QStringList{"（未指定）:2", "契約審査:2", "機関法務:1", "法律相談:1"}));
}

TEST_F(DashboardServiceTest, OverdueAndStaleListsWithDayCounts)
{
    clock::FixedClock fixed(at("2026-05-13T10:00:00"));
    add({.incident_no = "INQ-2026-0101", .received_at = "2026-05-03T09:00:00",
         .due_date = "2026-05-10", .status = "on_hold", .updated_at = "2026-05-04T00:00:00"});
    add({.incident_no = "INQ-2026-0102", .due_date = "2026-05-01", .status = "new",
         .updated_at = "2026-05-12T00:00:00"});
    add({.incident_no = "INQ-2026-0103", .due_date = "2026-05-10", .status = "legal_working",
         .updated_at = "2026-05-06T10:00:00"});
    // Not a real date but before today as text: listed, with no overdue day count.
    add({.incident_no = "INQ-2026-0104", .requester_name = std::nullopt, .received_at = "不明",
         .due_date = "2026-02-30", .status = "checking", .updated_at = "2026-05-06T09:00:00"});
    add({.incident_no = "INQ-2026-0105", .due_date = "2026-05-13", .status = "new"}); // today
    add({.incident_no = "INQ-2026-0106", .due_date = "2026-05-01", .status = "completed"});
    add({.incident_no = "INQ-2026-0107", .due_date = "2026-05-01", .status = "new",
         .is_deleted = 1});

    const QList<IncidentBriefRow> overdue = DashboardService::list_overdue_incidents(cfg);
    EXPECT_EQ(numbers_of(overdue),
              (QStringList{"INQ-2026-0104", "INQ-2026-0102", "INQ-2026-0101", "INQ-2026-0103"}));
    EXPECT_FALSE(overdue.at(0).days_overdue.has_value());
    EXPECT_FALSE(overdue.at(0).days_since_received.has_value());
    EXPECT_EQ(overdue.at(0).requester_name, QString()); // NULL reads as empty
    // In business days: 1 May to 13 May 2026 passes 4-6 May (holidays) and two weekends.
    EXPECT_EQ(overdue.at(1).days_overdue, 5);
    EXPECT_EQ(overdue.at(1).days_since_received, 42); // 2026-04-01
    EXPECT_EQ(overdue.at(2).days_overdue, 3);
    EXPECT_EQ(overdue.at(2).days_since_updated, 9);
    EXPECT_EQ(overdue.at(2).status, "on_hold");

    // Stale for 7 days: active only (the on-hold one is not), longest untouched first.
    const QList<IncidentBriefRow> stale = DashboardService::list_stale_incidents(cfg);
    EXPECT_EQ(numbers_of(stale),
              (QStringList{"INQ-2026-0105", "INQ-2026-0104", "INQ-2026-0103"}));
    EXPECT_EQ(stale.at(2).days_since_updated, 7);
    EXPECT_EQ(stale.at(0).days_overdue, std::nullopt); // due today is not overdue
    EXPECT_EQ(numbers_of(DashboardService::list_stale_incidents(cfg, 30)),
              QStringList{"INQ-2026-0105"});
}

TEST_F(DashboardServiceTest, ExportRowsCarryStoredValuesNewestFirst)
{
    clock::FixedClock fixed(at("2026-05-13T10:00:00"));
    const qint64 a = add({.received_at = "2026-05-01T09:00:00", .priority = std::nullopt,
                          .status = "on_hold", .visible_files = 2, .hidden_files = 1});
    const qint64 b = add({.received_at = "2026-05-02T09:00:00", .status = "completed"});
    const qint64 c = add({.received_at = "2026-05-02T09:00:00", .status = "withdrawn"});
    add({.received_at = "2026-05-03T09:00:00", .is_deleted = 1});

    const QList<ExportRow> all = DashboardService::list_export_rows(cfg);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.at(0)[ExportRow::Id].toLongLong(), c); // same time: higher id first
    EXPECT_EQ(all.at(1)[ExportRow::Id].toLongLong(), b);
    EXPECT_EQ(all.at(2).value("id").toLongLong(), a);
    EXPECT_EQ(all.at(2).value("file_count").toInt(), 2);
    EXPECT_TRUE(all.at(2).value("priority").isNull());
    EXPECT_TRUE(all.at(2).value("completed_at").isNull());
    EXPECT_EQ(all.at(2).value("category").toString(), "契約審査");

    const QList<ExportRow> open = DashboardService::list_export_rows(cfg, false);
    ASSERT_EQ(open.size(), 1); // completed and withdrawn left out, on hold stays
    EXPECT_EQ(open.at(0)[ExportRow::Status].toString(), "on_hold");
}

TEST_F(DashboardServiceTest, WeeklySummaryCountsIntakeCompletionAndTheOpenLine)
{
    clock::FixedClock fixed(at("2026-05-13T10:00:00")); // weeks start Monday 2026-02-23 … 2026-05-11
    // Before the first shown week: one still open, one closed before it, one closed inside it.
    add({.received_at = "2026-01-05T09:00:00", .status = "legal_working"});
    add({.received_at = "2026-01-06T09:00:00", .status = "completed", .completed_at = "2026-01-20T09:00:00"});
    add({.received_at = "2026-02-02T09:00:00", .status = "completed", .completed_at = "2026-03-04T17:00:00"});
    // Inside: week 0 (Sunday edge), week 1, a withdrawal closes on its last update, on hold stays open.
    add({.received_at = "2026-03-01T23:59:00", .status = "new"});
    add({.received_at = "2026-03-02T00:00:00", .status = "withdrawn", .updated_at = "2026-03-10T09:00:00"});
    add({.received_at = "2026-05-11T08:00:00", .status = "on_hold"});
    add({.received_at = "2026-05-12T08:00:00", .status = "completed", .completed_at = "2026-05-13T09:00:00"});
    // Deleted, and an unreadable received date: neither takes part.
    add({.received_at = "2026-05-12T08:00:00", .status = "new", .is_deleted = 1});
    add({.received_at = "garbage", .status = "new"});

    const QList<WeeklyRow> weeks = DashboardService::get_weekly_summary(cfg, 12);
    ASSERT_EQ(weeks.size(), 12);
    EXPECT_EQ(weeks.first().week_start, QDate(2026, 2, 23));
    EXPECT_EQ(weeks.last().week_start, QDate(2026, 5, 11));
    struct Expect
    {
        int week, received, completed, open;
    } const cases[] = {
        {0, 1, 0, 3},  // 2 carried in + the Sunday intake
        {1, 1, 1, 3},  // one received Monday 00:00, the carried-in completion on Wednesday
        {2, 0, 0, 2},  // the withdrawal closes on its update
        {10, 0, 0, 2},
        {11, 2, 1, 3}, // this week: on hold (open) and one received and completed
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.week);
        EXPECT_EQ(weeks[e.week].received_count, e.received);
        EXPECT_EQ(weeks[e.week].completed_count, e.completed);
        EXPECT_EQ(weeks[e.week].open_at_end, e.open);
    }
    // The current week matches the cards: the undated incident takes part in neither. It is
    // still open, which the chart cannot place in a week.
    const DashboardSummary s = DashboardService::get_dashboard_summary(cfg);
    EXPECT_EQ(weeks.last().received_count, s.received_this_week_count);
    EXPECT_EQ(weeks.last().completed_count, s.completed_this_week_count);
    EXPECT_EQ(weeks.last().open_at_end, s.active_count + s.on_hold_count - 1);
    EXPECT_EQ(DashboardService::count_export_rows(cfg, true), 8);
    EXPECT_EQ(DashboardService::count_export_rows(cfg, false), 4);
}

TEST_F(DashboardServiceTest, DueSoonCountsBusinessDaysAndLeavesTheOtherFiguresAlone)
{
    // Friday 18 September 2026: then a weekend and three holidays (21, 22, 23).
    clock::FixedClock fixed(at("2026-09-18T10:00:00"));
    add({.incident_no = "INQ-2026-0201", .due_date = "2026-09-18"}); // today: not due soon
    add({.incident_no = "INQ-2026-0202", .due_date = "2026-09-17"}); // overdue
    add({.incident_no = "INQ-2026-0203", .due_date = "2026-09-25", .status = "on_hold"}); // 2 business days
    add({.incident_no = "INQ-2026-0204", .due_date = "2026-09-22"});                      // 0: a holiday
    add({.incident_no = "INQ-2026-0205", .due_date = "2026-09-28"});                      // 3: outside
    add({.incident_no = "INQ-2026-0206", .due_date = "2026-09-24", .status = "completed"});
    add({.incident_no = "INQ-2026-0207", .due_date = "2026-09-24", .is_deleted = 1});

    const DashboardSummary s = DashboardService::get_dashboard_summary(cfg);
    EXPECT_EQ(s.due_soon_count, 2);
    EXPECT_EQ(s.overdue_count, 1);
    EXPECT_EQ(s.today_due_count, 1);
    const QList<IncidentBriefRow> soon = DashboardService::list_due_soon_incidents(cfg);
    EXPECT_EQ(numbers_of(soon), (QStringList{"INQ-2026-0204", "INQ-2026-0203"}));
    EXPECT_EQ(soon.at(0).business_days_left, 0);
    EXPECT_EQ(soon.at(1).business_days_left, 2);

    cfg.due_soon_business_days = 3;
    EXPECT_EQ(DashboardService::get_dashboard_summary(cfg).due_soon_count, 3);
    cfg.due_soon_business_days = 0;
    EXPECT_EQ(numbers_of(DashboardService::list_due_soon_incidents(cfg)), QStringList{"INQ-2026-0204"});
}

TEST_F(DashboardServiceTest, TextThatIsNoDateTakesPartInNoCountOrList)
{
    clock::FixedClock fixed(at("2026-05-13T10:00:00"));
    // Stored values the screens show no mark for: counted nowhere.
    add({.title = "unknown received", .received_at = "不明", .status = "new"});
    add({.title = "short due", .due_date = "2026-1-5", .status = "new", .updated_at = "2026-05-13T09:00:00"});
    add({.title = "word due", .due_date = "未定", .status = "legal_working", .updated_at = "2026-05-13T09:00:00"});
    const qint64 blank = add({.title = "blank updated", .status = "legal_working"});
    {
        db::Connection c(cfg);
        c.exec(QStringLiteral("UPDATE incidents SET updated_at = '', received_at = '2026-05-13T08:00:00' WHERE id = ?"),
               {blank});
    }
    // The control rows: a real overdue and a real stale incident.
    add({.title = "overdue", .received_at = "2026-05-01T09:00:00", .due_date = "2026-05-12", .status = "new",
         .updated_at = "2026-05-13T09:00:00"});
    add({.title = "stale", .received_at = "2026-04-01T09:00:00", .status = "checking", .updated_at = "2026-04-01T09:00:00"});

    const DashboardSummary s = DashboardService::get_dashboard_summary(cfg);
    EXPECT_EQ(s.overdue_count, 1);
    EXPECT_EQ(s.stale_3d_count, 1);
    EXPECT_EQ(s.stale_7d_count, 1);
    EXPECT_EQ(s.stale_14d_count, 1);
    EXPECT_EQ(s.received_this_week_count, 1) << "only the blank-updated one, received on Wednesday";
    EXPECT_EQ(s.received_this_month_count, 2);

    const QList<IncidentBriefRow> overdue = DashboardService::list_overdue_incidents(cfg);
    ASSERT_EQ(overdue.size(), 1);
    EXPECT_EQ(overdue[0].title, QStringLiteral("overdue"));
    const QList<IncidentBriefRow> stale = DashboardService::list_stale_incidents(cfg, 7);
    ASSERT_EQ(stale.size(), 1);
    EXPECT_EQ(stale[0].title, QStringLiteral("stale"));
    int assigneeOverdue = 0;
    for (const AssigneeRow& r : DashboardService::get_assignee_summary(cfg))
        assigneeOverdue += r.overdue_count;
    EXPECT_EQ(assigneeOverdue, 1);

    // The home screen's card and its list filter follow the same rule.
    EXPECT_EQ(IncidentRepo::count_summary(cfg).overdue_count, 1);
    IncidentListFilter only{.only_overdue = true};
    const auto rows = IncidentRepo::list(cfg, only);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, QStringLiteral("overdue"));
}
