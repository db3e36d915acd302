/*
 * Exercises the incident repositories against a temporary data root: incident numbering, soft
 * deletion, how NULL and empty values are stored and read, list filters and the inbox summary,
 * field and status updates, and the child tables for files, notes and timeline events. The
 * fixture's make creates rows through IncidentRepo::create. sql writes raw statements to put rows
 * into states such as deleted flags or fixed completion times, and column reads a stored value
 * back unmapped. Tests that compare timestamps pin the clock with FixedClock first, because stored
 * times come from the clock at write time.
 */
#include "support/temp_data_root.h"

#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/core/errors.h"
#include "tessary/repositories/incident_repository.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <set>

using namespace tessary;

namespace {

class IncidentRepoTest : public test::TempDataRoot
{
protected:
    // Creates an incident titled after its number, received at the current clock time. It derives
    // waiting_on from status with waiting_on_for_status so the two stay consistent, and returns
    // the new row id. A repeated number throws DatabaseError, as a later test shows.
    qint64 make(const QString& no, const QString& status = IncidentStatus::NEW,
                std::optional<QString> due = std::nullopt)
    {
        return IncidentRepo::create(cfg, NewIncident{
            .incident_no = no,
            .title = QStringLiteral("件名 ") + no,
            .received_at = now_text(),
            .registered_by = QStringLiteral("山田"),
            .due_date = due,
            .status = status,
            .waiting_on = waiting_on_for_status(status),
        });
    }

    // Runs one raw statement inside db::with_retry, so a test can set columns directly and then
    // check how the repository reads them.
    void sql(const QString& statement, const QVariantList& params = {})
    {
        db::with_retry(cfg, [&](db::Connection& c) { c.exec(statement, params); });
    }

    // Reads one column through a read-only connection, which lets a test tell a stored NULL from
    // empty text. The name is concatenated into the SQL, so only literal column names from the
    // tests belong here.
    QVariant column(qint64 id, const QString& name)
    {
        return db::readonly(cfg, [&](db::Connection& c) {
            return c.scalar(QStringLiteral("SELECT ") + name + QStringLiteral(" FROM incidents WHERE id = ?"), {id});
        });
    }

    // Collects incident numbers in row order, so order checks compare plain lists.
    static QStringList numbers(const std::vector<Incident>& rows)
    {
        QStringList out;
        for (const Incident& r : rows)
            out << r.incident_no;
        return out;
    }
};

// A Monday, so "this week" begins today.
const QDateTime MONDAY(QDate(2026, 5, 4), QTime(9, 30, 0));

} // namespace

// Numbering takes the largest readable number for the year plus one. In 2028, 0002 is readable
// while 0003a and the empty suffix are not, giving 0003. In 2029 the lower-case prefix still
// counts. In 2031, 10000 beats 0042 numerically, giving 10001. In 2032 the other prefix and the
// year 20320 are ignored, so the count restarts at 0001.
TEST_F(IncidentRepoTest, NumberingFollowsTheLargestReadableNumberOfTheYear)
{
    // One year, the numbers inserted for it, and the number expected next.
    struct Case
    {
        int year;
        QStringList existing;
        QString expected;
    };
    // Each case uses its own year, so the others' numbers must not count.
    const std::vector<Case> cases = {
        {2026, {}, QStringLiteral("INQ-2026-0001")},
        {2027, {QStringLiteral("INQ-2027-0009")}, QStringLiteral("INQ-2027-0010")},
        {2028, {QStringLiteral("INQ-2028-0002"), QStringLiteral("INQ-2028-0003a"), QStringLiteral("INQ-2028-")},
         QStringLiteral("INQ-2028-0003")},
        {2029, {QStringLiteral("inq-2029-0004")}, QStringLiteral("INQ-2029-0005")},
        {2030, {QStringLiteral("INQ-2030-9999")}, QStringLiteral("INQ-2030-10000")},
        {2031, {QStringLiteral("INQ-2031-10000"), QStringLiteral("INQ-2031-0042")}, QStringLiteral("INQ-2031-10001")},
        {2032, {QStringLiteral("XYZ-2032-0005"), QStringLiteral("INQ-20320-0005")}, QStringLiteral("INQ-2032-0001")},
    };
    // Rows from earlier cases stay in the database, which is why each case needs a distinct year.
    for (const Case& c : cases) {
        for (const QString& no : c.existing)
            make(no);
        EXPECT_EQ(IncidentRepo::next_incident_no(cfg, c.year), c.expected) << c.year;
    }
}

// A row marked is_deleted still holds its number, so the next number is 0008. It is hidden from
// get, get_by_no, list and the summary.
TEST_F(IncidentRepoTest, DeletedNumbersAreNeverReusedAndDeletedRowsStayHidden)
{
    const qint64 id = make(QStringLiteral("INQ-2026-0007"));
    sql(QStringLiteral("UPDATE incidents SET is_deleted = 1 WHERE id = ?"), {id});
    EXPECT_EQ(IncidentRepo::next_incident_no(cfg, 2026), QStringLiteral("INQ-2026-0008"));
    EXPECT_FALSE(IncidentRepo::get(cfg, id));
    EXPECT_FALSE(IncidentRepo::get_by_no(cfg, QStringLiteral("INQ-2026-0007")));
    EXPECT_TRUE(IncidentRepo::list(cfg, {.include_completed = true}).empty());
    EXPECT_EQ(IncidentRepo::count_summary(cfg).new_count, 0);
}

// The prefix holds an underscore, which is a single-character wildcard in an SQL LIKE pattern.
// LGXQ-2026-0050 must be ignored, so the next number follows 0003 and not 0050.
TEST_F(IncidentRepoTest, PrefixWildcardsMatchOnlyThemselves)
{
    cfg.incident_id_prefix = QStringLiteral("LG_Q");
    make(QStringLiteral("LGXQ-2026-0050"));
    make(QStringLiteral("LG_Q-2026-0003"));
    EXPECT_EQ(IncidentRepo::next_incident_no(cfg, 2026), QStringLiteral("LG_Q-2026-0004"));
}

// The second insert of the same number is rejected by the database's uniqueness rule and surfaces
// as DatabaseError.
TEST_F(IncidentRepoTest, DuplicateNumberIsRefusedByTheDatabase)
{
    make(QStringLiteral("INQ-2026-0001"));
    EXPECT_THROW(make(QStringLiteral("INQ-2026-0001")), DatabaseError);
}

// Fields never set, such as assigned_to and source_subject, are stored as NULL. requester_name,
// passed as an empty QString, is stored as empty text rather than NULL. created_at and updated_at
// both take the pinned clock time.
TEST_F(IncidentRepoTest, CreateStoresEmptyOptionalTextsAsNullAndReadsThemBack)
{
    clock::FixedClock fixed(MONDAY);
    const qint64 id = IncidentRepo::create(cfg, NewIncident{
        .incident_no = QStringLiteral("INQ-2026-0001"),
        .title = QStringLiteral("NDA確認依頼"),
        .requester_name = QString(),
        .received_at = now_text(),
        .registered_by = QStringLiteral("山田"),
        .category = QString(),
        .source_received_at = QStringLiteral("2026-05-01T09:15:00+09:00"),
    });
    EXPECT_TRUE(column(id, QStringLiteral("assigned_to")).isNull());
    EXPECT_TRUE(column(id, QStringLiteral("source_subject")).isNull());
    EXPECT_EQ(column(id, QStringLiteral("requester_name")).toString(), QString());
    EXPECT_FALSE(column(id, QStringLiteral("requester_name")).isNull());
    EXPECT_EQ(column(id, QStringLiteral("created_at")).toString(), QStringLiteral("2026-05-04T09:30:00"));
    EXPECT_EQ(column(id, QStringLiteral("updated_at")).toString(), QStringLiteral("2026-05-04T09:30:00"));

    // These columns are cleared directly. On read, a NULL priority maps to NORMAL, while a NULL
    // category reads as empty.
    sql(QStringLiteral("UPDATE incidents SET priority = NULL, category = NULL WHERE id = ?"), {id});
    const Incident r = *IncidentRepo::get(cfg, id);
    EXPECT_EQ(r.priority, Priority::NORMAL);
    EXPECT_EQ(r.category, QString()); // NULL reads as empty, not as the record's default
    EXPECT_EQ(r.created_at, QDateTime(QDate(2026, 5, 4), QTime(9, 30, 0)));
    ASSERT_TRUE(r.source_received_at);
    // The +09:00 offset survives the round trip as 9 × 3600 = 32400 seconds.
    EXPECT_EQ(r.source_received_at->offsetFromUtc(), 9 * 3600);
    // completed_at was never written, so it reads as absent.
    EXPECT_FALSE(r.completed_at);

    // A raw mail header date is not ISO 8601 and reads as no value rather than an error.
    sql(QStringLiteral("UPDATE incidents SET source_received_at = 'Fri, 1 May 2026 09:15:00 +0900' WHERE id = ?"), {id});
    EXPECT_FALSE(IncidentRepo::get(cfg, id)->source_received_at);
}

// Seven rows, all created Monday at 09:30. fresh is NEW. on_hold_late and withdrawn_late are due
// yesterday. due_today is LEGAL_WORKING and due today. done_monday and done_sunday are completed.
// waiting is REQUESTER_WAITING.
TEST_F(IncidentRepoTest, ListFiltersAndSummaryAgreeOnClosedOverdueTodayAndThisWeek)
{
    clock::FixedClock fixed(MONDAY);
    const QString yesterday = QStringLiteral("2026-05-03");
    const qint64 fresh = make(QStringLiteral("INQ-2026-0001"));
    const qint64 on_hold_late = make(QStringLiteral("INQ-2026-0002"), IncidentStatus::ON_HOLD, yesterday);
    const qint64 due_today = make(QStringLiteral("INQ-2026-0003"), IncidentStatus::LEGAL_WORKING, QStringLiteral("2026-05-04"));
    const qint64 done_monday = make(QStringLiteral("INQ-2026-0004"), IncidentStatus::COMPLETED, yesterday);
    const qint64 done_sunday = make(QStringLiteral("INQ-2026-0005"), IncidentStatus::COMPLETED);
    const qint64 withdrawn_late = make(QStringLiteral("INQ-2026-0006"), IncidentStatus::WITHDRAWN, yesterday);
    const qint64 waiting = make(QStringLiteral("INQ-2026-0007"), IncidentStatus::REQUESTER_WAITING);
    // done_monday completes at Monday 08:00 and done_sunday one second before Monday, so they fall
    // on either side of the week boundary.
    sql(QStringLiteral("UPDATE incidents SET completed_at = '2026-05-04T08:00:00' WHERE id = ?"), {done_monday});
    sql(QStringLiteral("UPDATE incidents SET completed_at = '2026-05-03T23:59:59' WHERE id = ?"), {done_sunday});
    // Moving waiting's received time to Sunday 23:59:59 takes it out of "received today".
    sql(QStringLiteral("UPDATE incidents SET received_at = '2026-05-03T23:59:59' WHERE id = ?"), {waiting});
    Q_UNUSED(fresh);
    Q_UNUSED(due_today);
    Q_UNUSED(withdrawn_late);

    const auto ids = [](const std::vector<Incident>& rows) {
        std::set<qint64> out;
        for (const Incident& r : rows)
            out.insert(r.id);
        return out;
    };

    // By default the two completed rows and the withdrawn one are hidden, leaving 7 − 3 = 4.
    EXPECT_EQ(IncidentRepo::list(cfg).size(), 4u);
    // A status filter alone does not bring back completed rows; include_completed must also be
    // set.
    EXPECT_TRUE(IncidentRepo::list(cfg, {.status_filter = IncidentStatus::COMPLETED}).empty());
    EXPECT_EQ(ids(IncidentRepo::list(cfg, {.include_completed = true, .status_filter = IncidentStatus::COMPLETED})),
              (std::set<qint64>{done_monday, done_sunday}));
    // An empty status_filter means no status filtering, so all seven rows come back.
    EXPECT_EQ(IncidentRepo::list(cfg, {.include_completed = true, .status_filter = QString()}).size(), 7u);
    // Overdue means strictly before today and never closed, even when closed rows are included.
    EXPECT_EQ(ids(IncidentRepo::list(cfg, {.include_completed = true, .only_overdue = true})),
              (std::set<qint64>{on_hold_late}));
    // Only the REQUESTER_WAITING row gets REQUESTER as its waiting_on from make.
    EXPECT_EQ(ids(IncidentRepo::list(cfg, {.waiting_on_filter = WaitingOn::REQUESTER})), (std::set<qint64>{waiting}));
    // The statuses the 法務 count takes, new ones included, as one filter.
    EXPECT_EQ(ids(IncidentRepo::list(cfg, {.include_completed = true, .status_any_of = IncidentRepo::legal_working_statuses()})),
              (std::set<qint64>{fresh, due_today}));
    // Every row was received Monday except waiting, giving 6.
    EXPECT_EQ(IncidentRepo::list(cfg, {.include_completed = true, .only_received_today = true}).size(), 6u);
    // The week begins Monday 00:00, so done_monday at 08:00 counts and done_sunday at 23:59:59 the
    // night before does not.
    EXPECT_EQ(ids(IncidentRepo::list(cfg, {.include_completed = true, .only_completed_this_week = true})),
              (std::set<qint64>{done_monday}));

    // Each count matches its list filter above. Overdue is 1 because withdrawn_late and
    // done_monday, though due yesterday, are closed.
    const InboxSummary s = IncidentRepo::count_summary(cfg);
    EXPECT_EQ(s.new_count, 1);
    EXPECT_EQ(s.legal_working_count, 2); // new counts here as well
    EXPECT_EQ(s.requester_waiting_count, 1);
    EXPECT_EQ(s.overdue_count, 1);
    EXPECT_EQ(s.received_today_count, 6);
    EXPECT_EQ(s.completed_this_week_count, 1);

    // A Sunday belongs to the week that began six days before it.
    clock::set_fixed(QDateTime(QDate(2026, 5, 10), QTime(12, 0)));
    // On Sunday 10 May the week began Monday 4 May, so only done_monday counts.
    EXPECT_EQ(IncidentRepo::count_summary(cfg).completed_this_week_count, 1);
    clock::set_fixed(QDateTime(QDate(2026, 5, 3), QTime(12, 0)));
    // On Sunday 3 May the week began Monday 27 April. Both completions are on or after that start,
    // including done_monday, which lies after the pinned time, so the count is 2.
    EXPECT_EQ(IncidentRepo::count_summary(cfg).completed_this_week_count, 2);
}

// All three rows share one creation second, so ids decide the order, highest first. file_count
// counts only files that are not hidden: a has four files, one hidden, giving 3.
TEST_F(IncidentRepoTest, ListCountsVisibleFilesAndOrdersSameSecondRowsByIdDescending)
{
    clock::FixedClock fixed(MONDAY);
    const qint64 a = make(QStringLiteral("INQ-2026-0001"));
    const qint64 b = make(QStringLiteral("INQ-2026-0002"));
    const qint64 c = make(QStringLiteral("INQ-2026-0003"));
    for (int i = 0; i < 3; ++i)
        IncidentFileRepo::add_file(cfg, {.incident_id = a, .original_filename = QStringLiteral("f%1").arg(i)});
    const qint64 hidden = IncidentFileRepo::add_file(cfg, {.incident_id = a});
    IncidentFileRepo::hide_file(cfg, hidden);

    std::vector<Incident> rows = IncidentRepo::list(cfg);
    EXPECT_EQ(numbers(rows), QStringList({QStringLiteral("INQ-2026-0003"), QStringLiteral("INQ-2026-0002"),
                                          QStringLiteral("INQ-2026-0001")}));
    // rows[2] is a, the lowest id, so it comes last.
    EXPECT_EQ(rows[2].file_count, 3);
    EXPECT_EQ(rows[0].file_count, 0);
    EXPECT_EQ(IncidentRepo::get(cfg, a)->file_count, 3);

    // Advancing one second and then updating b gives b a newer updated_at, which puts it ahead of
    // c despite c's higher id.
    clock::advance_seconds(1);
    IncidentRepo::update_fields(cfg, b, {{QStringLiteral("title"), QStringLiteral("新しい件名")}});
    rows = IncidentRepo::list(cfg);
    EXPECT_EQ(rows.front().id, b);
    Q_UNUSED(c);
}

// Each bad name throws ValueError: is_deleted, an injection-shaped name, status and the empty
// name. The valid title in the same call is not written, so validation runs before any write. The
// status column is changed through change_status instead.
TEST_F(IncidentRepoTest, UpdateFieldsRefusesUnknownColumnsBeforeTouchingTheDatabase)
{
    clock::FixedClock fixed(MONDAY);
    const qint64 id = make(QStringLiteral("INQ-2026-0001"));
    for (const QString& name : {QStringLiteral("is_deleted"), QStringLiteral("title = 'x', is_deleted"),
                                QStringLiteral("status"), QString()}) {
        EXPECT_THROW(IncidentRepo::update_fields(cfg, id, {{QStringLiteral("title"), QStringLiteral("ok")}, {name, QStringLiteral("1")}}),
                     ValueError)
            << name.toStdString();
    }
    const Incident r = *IncidentRepo::get(cfg, id);
    EXPECT_EQ(r.title, QStringLiteral("件名 INQ-2026-0001")); // the valid half was not written either
    EXPECT_FALSE(r.is_deleted);
}

TEST_F(IncidentRepoTest, UpdateFieldsSetsUpdatedAtItselfAndStoresNoneAsNull)
{
    clock::FixedClock fixed(MONDAY);
    const qint64 id = make(QStringLiteral("INQ-2026-0001"), IncidentStatus::NEW, QStringLiteral("2026-05-20"));
    clock::advance_seconds(60);
    // With no fields, nothing is written, so updated_at keeps 09:30 even though the clock has
    // moved 60 seconds.
    IncidentRepo::update_fields(cfg, id, {});
    EXPECT_EQ(column(id, QStringLiteral("updated_at")).toString(), QStringLiteral("2026-05-04T09:30:00"));

    // nullopt stores NULL. The passed updated_at is replaced by the clock time, 09:30 plus 60
    // seconds giving 09:31.
    IncidentRepo::update_fields(cfg, id, {{QStringLiteral("due_date"), std::nullopt},
                                          {QStringLiteral("updated_at"), QStringLiteral("1999-01-01T00:00:00")}});
    EXPECT_TRUE(column(id, QStringLiteral("due_date")).isNull());
    EXPECT_EQ(column(id, QStringLiteral("updated_at")).toString(), QStringLiteral("2026-05-04T09:31:00"));
    // An id without a row changes nothing and raises nothing.
    EXPECT_NO_THROW(IncidentRepo::update_fields(cfg, 999, {{QStringLiteral("title"), QStringLiteral("x")}}));
}

// Moving to COMPLETED writes the given completed_at and new waiting_on. Moving back to
// LEGAL_WORKING clears completed_at even though a value is passed. Each call adds a status log.
TEST_F(IncidentRepoTest, ChangeStatusSetsOrClearsCompletionAndLogsTheChange)
{
    clock::FixedClock fixed(MONDAY);
    const qint64 id = make(QStringLiteral("INQ-2026-0001"));
    IncidentRepo::change_status(cfg, {.incident_id = id, .old_status = IncidentStatus::NEW,
                                      .new_status = IncidentStatus::COMPLETED, .old_waiting_on = WaitingOn::LEGAL,
                                      .new_waiting_on = WaitingOn::NONE, .changed_by = QStringLiteral("山田"),
                                      .completed_at = QStringLiteral("2026-05-04T09:00:00")});
    EXPECT_EQ(column(id, QStringLiteral("completed_at")).toString(), QStringLiteral("2026-05-04T09:00:00"));
    EXPECT_EQ(column(id, QStringLiteral("waiting_on")).toString(), WaitingOn::NONE);

    IncidentRepo::change_status(cfg, {.incident_id = id, .old_status = IncidentStatus::COMPLETED,
                                      .new_status = IncidentStatus::LEGAL_WORKING, .old_waiting_on = WaitingOn::NONE,
                                      .new_waiting_on = WaitingOn::LEGAL, .changed_by = QStringLiteral("佐藤"),
                                      .comment = QStringLiteral(" 再確認 "),
                                      .completed_at = QStringLiteral("2026-05-04T09:10:00")});
    EXPECT_TRUE(column(id, QStringLiteral("completed_at")).isNull());

    const auto logs = IncidentRepo::list_status_logs(cfg, id);
    ASSERT_EQ(logs.size(), 2u);
    // Both changes share one second, so the later row is listed first.
    EXPECT_EQ(logs[0].new_status, IncidentStatus::LEGAL_WORKING); // same second: later row first
    // The comment is stored exactly as given, surrounding spaces included.
    EXPECT_EQ(logs[0].comment, QStringLiteral(" 再確認 "));
    EXPECT_EQ(logs[0].changed_by, QStringLiteral("佐藤"));
    EXPECT_EQ(logs[1].old_status, IncidentStatus::NEW);
    // changed_at comes from the clock, not from the completed_at argument.
    EXPECT_EQ(logs[1].changed_at, MONDAY);
}

// list_files and count_files skip hidden files unless true is passed to list_files. get still
// returns a hidden file, with is_hidden set. Unknown ids give an empty optional and a count of 0.
TEST_F(IncidentRepoTest, HiddenFilesLeaveListsAndCountsButStayReachableById)
{
    const qint64 id = make(QStringLiteral("INQ-2026-0001"));
    const qint64 kept = IncidentFileRepo::add_file(cfg, {.incident_id = id, .original_filename = QStringLiteral("a.pdf"),
                                                         .size_bytes = 10, .sha256 = QStringLiteral("ab")});
    const qint64 hidden = IncidentFileRepo::add_file(cfg, {.incident_id = id, .original_filename = QStringLiteral("b.pdf")});
    IncidentFileRepo::hide_file(cfg, hidden);

    const auto visible = IncidentFileRepo::list_files(cfg, id);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].id, kept);
    EXPECT_EQ(visible[0].size_bytes, 10);
    EXPECT_EQ(IncidentFileRepo::count_files(cfg, id), 1);
    ASSERT_TRUE(IncidentFileRepo::get(cfg, hidden));
    EXPECT_TRUE(IncidentFileRepo::get(cfg, hidden)->is_hidden);
    EXPECT_EQ(IncidentFileRepo::list_files(cfg, id, true).size(), 2u);
    EXPECT_FALSE(IncidentFileRepo::get(cfg, 999));
    EXPECT_EQ(IncidentFileRepo::count_files(cfg, 999), 0);
}

// Incident id 42 has no row, so the database rejects a note, a timeline event or a file pointing
// at it, and each raises DatabaseError.
TEST_F(IncidentRepoTest, ChildRowsForAMissingIncidentAreRefused)
{
    EXPECT_THROW(IncidentNoteRepo::add_note(cfg, 42, QStringLiteral("x"), QStringLiteral("y")), DatabaseError);
    EXPECT_THROW(IncidentTimelineRepo::add_event(cfg, 42, TimelineEvent::CREATED, QStringLiteral("x"), QStringLiteral("y")),
                 DatabaseError);
    EXPECT_THROW(IncidentFileRepo::add_file(cfg, {.incident_id = 42}), DatabaseError);
}

// meta_json keeps insertion order (zeta before alpha), uses ": " and ", " separators, leaves
// Japanese text unescaped, escapes the quote and keeps null values. An empty object is stored as
// NULL, the same as no meta, and reads back as an empty string.
TEST_F(IncidentRepoTest, TimelineDetailsKeepKeyOrderBlanksAndJapaneseText)
{
    clock::FixedClock fixed(MONDAY);
    const qint64 id = make(QStringLiteral("INQ-2026-0001"));
    MetaJson meta = MetaJson::object();
    meta["zeta"] = "件名：契約書";
    meta["alpha"] = 12;
    meta["diff"] = MetaJson::array({MetaJson{{"field", "title"}, {"old", "a\"b"}}, MetaJson::object()});
    meta["nothing"] = nullptr;
    IncidentTimelineRepo::add_event(cfg, id, TimelineEvent::NOTE_ADDED, QStringLiteral("first"), QStringLiteral("山田"), meta);
    IncidentTimelineRepo::add_event(cfg, id, TimelineEvent::NOTE_ADDED, QStringLiteral("second"), QStringLiteral("山田"),
                                    MetaJson::object());
    IncidentTimelineRepo::add_event(cfg, id, TimelineEvent::NOTE_ADDED, QStringLiteral("third"), QStringLiteral("山田"));

    const auto events = IncidentTimelineRepo::list_events(cfg, id);
    ASSERT_EQ(events.size(), 3u);
    // All three events share one second, so the latest insert comes first.
    EXPECT_EQ(events[0].event_text, QStringLiteral("third"));
    EXPECT_EQ(events[1].event_text, QStringLiteral("second"));
    EXPECT_EQ(events[2].event_text, QStringLiteral("first"));
    EXPECT_EQ(events[2].meta_json,
              QStringLiteral("{\"zeta\": \"件名：契約書\", \"alpha\": 12, "
                             "\"diff\": [{\"field\": \"title\", \"old\": \"a\\\"b\"}, {}], \"nothing\": null}"));
    EXPECT_EQ(events[1].meta_json, QString());
    const QVariant stored = db::readonly(cfg, [&](db::Connection& c) {
        return c.scalar(QStringLiteral("SELECT meta_json FROM incident_timeline WHERE id = ?"), {events[1].id});
    });
    EXPECT_TRUE(stored.isNull());
    EXPECT_EQ(events[0].occurred_at, MONDAY);
}

// Notes come newest first; all share one second here, so the higher id comes first. The row marked
// is_deleted is left out. A note added without a type reads as internal, with created_at taken
// from the clock.
TEST_F(IncidentRepoTest, NotesListNewestFirstWithoutDeletedOnes)
{
    clock::FixedClock fixed(MONDAY);
    const qint64 id = make(QStringLiteral("INQ-2026-0001"));
    const qint64 first = IncidentNoteRepo::add_note(cfg, id, QStringLiteral("一つ目"), QStringLiteral("山田"));
    const qint64 second = IncidentNoteRepo::add_note(cfg, id, QStringLiteral("二つ目"), QStringLiteral("山田"));
    const qint64 gone = IncidentNoteRepo::add_note(cfg, id, QStringLiteral("消した"), QStringLiteral("山田"));
    sql(QStringLiteral("UPDATE incident_notes SET is_deleted = 1 WHERE id = ?"), {gone});
    const auto notes = IncidentNoteRepo::list_notes(cfg, id);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].id, second);
    EXPECT_EQ(notes[1].id, first);
    EXPECT_EQ(notes[1].note_type, QStringLiteral("internal"));
    EXPECT_EQ(notes[1].created_at, MONDAY);
}
