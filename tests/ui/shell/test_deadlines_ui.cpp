// Deadlines as the user meets them: the due-date helpers in the new incident dialog, due-soon
// rows on the home list and the dashboard, the 待ち時間 tab and the morning digest.
#include "ui/home/inbox_fixture.h"

#include "support/report_fixture.h"
#include "support/ui_actions.h"
#include "tessary/core/calendar.h"
#include "tessary/core/clock.h"
#include "tessary/ui/dashboard/dashboard_frame.h"
#include "tessary/ui/home/incident_list_model.h"
#include "tessary/ui/shell/deadline_watch.h"
#include "tessary/ui/widgets/due_date_assist.h"
#include "tessary/ui/widgets/format.h"
#include "tessary/ui/widgets/theme.h"

#include <QAction>
#include <QBrush>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;
using tessary::test::insert_incident;

namespace {

// Friday 18 September 2026, before a weekend and three holidays (21 敬老の日, 22 国民の休日, 23 秋分の日).
const QDateTime FRIDAY = QDateTime::fromString(QStringLiteral("2026-09-18T09:30:00"), Qt::ISODate);
// Assignee of the seeded incidents; the sign-in user's digest and notifications are expected to
// cover these and not the other assignee's.
const char* const ME = "法務 太郎";

// Adds the seeded deadline mix and a way to reach the digest panel through the application's
// deadline watch.
class DeadlinesUiTest : public test::InboxFixture
{
protected:
    // Seeded as seen on the fixed Friday: one incident two business days overdue, one due today,
    // one due on the first working day after the holidays, one far ahead, and one overdue for
    // someone else.
    void seed()
    {
        insert_incident(cfg, {.incident_no = "INQ-2026-0001", .title = "期限超過の契約", .assigned_to = ME,
                              .due_date = "2026-09-16", .status = "legal_working"});
        insert_incident(cfg, {.incident_no = "INQ-2026-0002", .title = "本日期限の相談", .assigned_to = ME,
                              .due_date = "2026-09-18", .status = "new"});
        insert_incident(cfg, {.incident_no = "INQ-2026-0003", .title = "連休明けの確認", .assigned_to = ME,
                              .due_date = "2026-09-24", .status = "requester_waiting"});
        insert_incident(cfg, {.incident_no = "INQ-2026-0004", .title = "まだ先", .assigned_to = ME,
                              .due_date = "2026-10-30", .status = "new"});
        // Overdue for another assignee: counted on the dashboard's overdue card, but absent from
        // the signed-in user's digest.
        insert_incident(cfg, {.incident_no = "INQ-2026-0005", .title = "他の人の期限超過", .assigned_to = "佐藤",
                              .due_date = "2026-09-01", .status = "new"});
    }
    // Returns the panel only while it is on screen, so a hidden or never-shown panel reads as
    // nullptr and tests can assert that no digest appeared.
    DigestPanel* digest() const
    {
        DigestPanel* p = m_app ? m_app->deadline_watch()->panel() : nullptr;
        return p && p->isVisible() ? p : nullptr;
    }
};

// Quick buttons count working days from today and the note names any day off typed, but the note
// only informs and never blocks the date.
TEST_F(DeadlinesUiTest, DueDateHelpersCountBusinessDaysNameDaysOffAndRefuseNothing)
{
    clock::FixedClock fixed(FRIDAY);
    open_app();
    m_app->show_new_incident_dialog();
    QApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    auto* due = dialog()->findChild<QLineEdit*>(QStringLiteral("dueLineEdit"));
    auto* assist = dialog()->findChild<DueDateAssist*>(QStringLiteral("dueDateAssist"));
    ASSERT_TRUE(due && assist);

    const struct
    {
        const char* button;
        const char* date;
    } quick[] = {{"dueAfter3Button", "2026-09-28"}, {"dueAfter5Button", "2026-09-30"}, {"dueAfter10Button", "2026-10-07"}};
    for (const auto& q : quick) {
        QTest::mouseClick(assist->findChild<QPushButton*>(QString::fromLatin1(q.button)), Qt::LeftButton);
        EXPECT_EQ(due->text(), QString::fromLatin1(q.date)) << q.button;
        // Each quick-button date is a working day, so the note stays empty.
        EXPECT_EQ(assist->note(), QString());
    }
    due->setText(QStringLiteral("2026-09-22"));
    EXPECT_EQ(assist->note(), QStringLiteral("2026-09-22 は国民の休日です"));
    due->setText(QStringLiteral("2026-12-30"));
    EXPECT_EQ(assist->note(), QStringLiteral("2026-12-30 は会社休日です"));
    due->setText(QStringLiteral("2026-09-19"));
    EXPECT_EQ(assist->note(), QStringLiteral("2026-09-19 は土曜日（休業日）です"));
    due->setText(QStringLiteral("2026-9-32"));
    // A day 32 cannot be read as a date, so the helper stays silent and leaves the complaint to
    // the dialog's check when it is submitted.
    EXPECT_EQ(assist->note(), QString()) << "not a date: the field's own rule speaks on submit";

    due->setText(QStringLiteral("2026-09-22"));
    // The calendar opens on the typed day, a national holiday, to show how holidays and weekends
    // are drawn there.
    WorkCalendarWidget* cal = assist->open_calendar();
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(cal->selectedDate(), QDate(2026, 9, 22));
    EXPECT_EQ(cal->dateTextFormat(QDate(2026, 9, 21)).toolTip(), QStringLiteral("敬老の日"));
    // A holiday is painted in the danger colour like Saturdays, while Mondays are not, so days off
    // stand out from working days.
    EXPECT_EQ(cal->dateTextFormat(QDate(2026, 9, 23)).foreground().color(), QColor(QString::fromLatin1(theme::CLR_STATUS_DANGER)));
    EXPECT_EQ(cal->weekdayTextFormat(Qt::Saturday).foreground().color(), QColor(QString::fromLatin1(theme::CLR_STATUS_DANGER)));
    EXPECT_NE(cal->weekdayTextFormat(Qt::Monday).foreground().color(), QColor(QString::fromLatin1(theme::CLR_STATUS_DANGER)));
    // The month's cells answer the name as their tooltip.
    auto* view = cal->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_NE(view, nullptr);
    QStringList tips;
    // Scans every cell of the month grid, since the tooltip must come from the view's model and
    // not only from the date's text format.
    for (int r = 0; r < view->model()->rowCount(); ++r)
        for (int c = 0; c < view->model()->columnCount(); ++c)
            if (const QString tip = view->model()->index(r, c).data(Qt::ToolTipRole).toString(); !tip.isEmpty())
                tips << tip;
    EXPECT_TRUE(tips.contains(QStringLiteral("国民の休日"))) << tips.join(QLatin1Char(',')).toStdString();
    test::render_shot(*cal->window(), QStringLiteral("due_calendar"));
    // Emitting the click stands for choosing a day; the chosen date is written back into the
    // field.
    Q_EMIT cal->clicked(QDate(2026, 9, 25));
    EXPECT_EQ(due->text(), QStringLiteral("2026-09-25"));
    test::render_shot(*dialog(), QStringLiteral("new_incident_due"));
}

TEST_F(DeadlinesUiTest, DueSoonOnTheHomeListAndTheDashboard)
{
    clock::FixedClock fixed(FRIDAY);
    seed();
    open_app();
    auto* model = home()->findChild<IncidentListModel*>();
    ASSERT_NE(model, nullptr);
    // row_of takes the incident id; id 3 is due on the Thursday after the holidays, the first
    // business day after the fixed Friday.
    const int soon = model->row_of(3);
    ASSERT_GE(soon, 0);
    const QModelIndex cell = model->index(soon, IncidentListModel::DUE);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), QStringLiteral("あと 1 営業日"));
    EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(QString::fromLatin1(theme::CLR_STATUS_WARN)));
    // Ids 1, 2 and 4 are overdue, due today and far off, so none of them has a due-soon count.
    for (qint64 other : {1, 2, 4})
        EXPECT_FALSE(model->due_soon_days(model->row_of(other)).has_value()) << other;

    m_app->show_dashboard();
    QApplication::processEvents();
    auto* dash = qobject_cast<DashboardFrame*>(m_app->current_screen());
    ASSERT_NE(dash, nullptr);
    EXPECT_EQ(dash->card_text(QStringLiteral("due_soon")), QStringLiteral("1"));
    // The overdue card counts both overdue incidents, including the one assigned to someone else.
    EXPECT_EQ(dash->card_text(QStringLiteral("overdue")), QStringLiteral("2"));
    EXPECT_EQ(dash->card_text(QStringLiteral("today_due")), QStringLiteral("1"));
    QTableView* list = dash->table(QStringLiteral("dueSoonTable"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("INQ-2026-0003"));
    // Column 8 holds the business days left, 1 for the incident due after the holidays.
    EXPECT_EQ(list->model()->index(0, 8).data().toString(), QStringLiteral("1"));
    // Tab 2 holds the deadline lists; it is drawn before switching back so each screenshot shows
    // its own tab.
    dash->tabs()->setCurrentIndex(2);
    test::render_shot(*dash, QStringLiteral("dashboard_due_soon"));
    dash->tabs()->setCurrentIndex(0);
    test::render_shot(*dash, QStringLiteral("dashboard_cards"));
}

// The default period only covers recent work, and choosing this year adds the older completed
// incident.
TEST_F(DeadlinesUiTest, WaitingTimeTabFollowsThePeriod)
{
    clock::FixedClock fixed(FRIDAY);
    // Received Monday, completed Thursday: 3 business days, the figure checked in column 2 below.
    insert_incident(cfg, {.received_at = "2026-09-07T09:00:00", .assigned_to = ME, .status = "completed",
                          .completed_at = "2026-09-10T09:00:00"});
    insert_incident(cfg, {.received_at = "2026-03-02T09:00:00", .assigned_to = "佐藤", .status = "completed",
                          .completed_at = "2026-03-06T09:00:00"});
    open_app();
    m_app->show_dashboard();
    QApplication::processEvents();
    auto* dash = qobject_cast<DashboardFrame*>(m_app->current_screen());
    ASSERT_NE(dash, nullptr);
    // The waiting-time tab is expected to be the last one.
    const int tab = dash->tabs()->count() - 1;
    EXPECT_EQ(dash->tabs()->tabText(tab), QStringLiteral("待ち時間"));
    dash->tabs()->setCurrentIndex(tab);
    QTableView* parties = dash->table(QStringLiteral("waitingPartyTable"));
    QTableView* assignees = dash->table(QStringLiteral("waitingAssigneeTable"));
    ASSERT_TRUE(parties && assignees);
    EXPECT_EQ(parties->model()->index(0, 0).data().toString(), QStringLiteral("法務"));
    EXPECT_EQ(parties->model()->index(0, 1).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(parties->model()->index(0, 2).data().toString(), QStringLiteral("3"));
    // Neither incident has status logs, so its waiting time is counted as estimated.
    EXPECT_EQ(parties->model()->index(0, 4).data().toString(), QStringLiteral("1")) << "no logs: estimated";
    EXPECT_EQ(assignees->model()->rowCount(), 1);
    auto* period = dash->findChild<QComboBox*>(QStringLiteral("waitingPeriodComboBox"));
    // With this year chosen, the older incident adds a second count and a second assignee.
    period->setCurrentIndex(2); // 今年
    EXPECT_EQ(parties->model()->index(0, 1).data().toString(), QStringLiteral("2"));
    EXPECT_EQ(assignees->model()->rowCount(), 2);
    EXPECT_TRUE(dash->findChild<QLabel*>(QStringLiteral("waitingSummaryLabel"))->text().contains(QStringLiteral("2026-01-01")));
    test::render_shot(*dash, QStringLiteral("dashboard_waiting_time"));
}

// While days off lie before the due date, the distance is given in calendar days and names the day
// off; once working days lie before it, business days are counted instead.
TEST(DueDistance, ADayOffAheadIsCountedInCalendarDaysAndNamed)
{
    // Default calendar: weekends and national holidays are the days off.
    const WorkCalendar calendar; // Monday to Friday and the national holidays
    const QDate friday(2026, 9, 18);
    const struct
    {
        QDate due;
        QDate today;
        const char* expected;
    } cases[] = {
        {QDate(2026, 9, 19), friday, "あと 1 日（2026-09-19 は土曜日）"},
        {QDate(2026, 9, 21), friday, "あと 3 日（2026-09-21 は敬老の日）"},
        {QDate(2026, 9, 23), QDate(2026, 9, 22), "あと 1 日（2026-09-23 は秋分の日）"},
        {QDate(2026, 9, 24), friday, "あと 1 営業日"},
        {QDate(2026, 9, 27), friday, "あと 2 営業日"}, // a Sunday with working days before it
        {friday, friday, "本日期限"},
        {QDate(2026, 9, 16), friday, "2 営業日超過"},
        {friday, QDate(2026, 9, 20), "2 日超過"}, // seen on the Sunday: no working day has passed
    };
    // Seen on the Sunday, a due date on the Friday before has no working day between them, so the
    // lateness falls back to 2 calendar days.
    for (const auto& c : cases)
        EXPECT_EQ(ui::detail::due_distance_text(calendar, c.due, c.today), QString::fromUtf8(c.expected))
            << c.due.toString(Qt::ISODate).toStdString() << " seen " << c.today.toString(Qt::ISODate).toStdString();
}

// The list's tooltip and the digest share one wording for a due date on a holiday: 3 calendar days
// ahead, naming the holiday.
TEST_F(DeadlinesUiTest, AHolidayDueDateReadsTheSameOnTheListAndInTheDigest)
{
    clock::FixedClock fixed(FRIDAY);
    const qint64 id = insert_incident(cfg, {.title = "敬老の日が期限", .assigned_to = ME, .due_date = "2026-09-21",
                                            .status = "legal_working"});
    open_app(true);
    auto* model = home()->findChild<IncidentListModel*>();
    ASSERT_NE(model, nullptr);
    const QString expected = QStringLiteral("あと 3 日（2026-09-21 は敬老の日）");
    EXPECT_EQ(model->index(model->row_of(id), IncidentListModel::DUE).data(Qt::ToolTipRole).toString(), expected);
    // The digest is open because this sign-in is on a new day; its only row carries the same text.
    ASSERT_NE(digest(), nullptr);
    EXPECT_EQ(digest()->table()->item(0, 3)->text(), expected);
}

// The digest opens once per day on its own, and each incident raises its notification at most once
// per day.
TEST_F(DeadlinesUiTest, DigestOncePerDayNotificationsOncePerIncidentAndDay)
{
    clock::FixedClock fixed(FRIDAY);
    seed();
    open_app(true);
    DigestPanel* panel = digest();
    ASSERT_NE(panel, nullptr) << "shown after sign-in";
    QTableWidget* table = panel->table();
    // Three rows: the user's overdue, due-today and due-soon incidents, with the overdue listed
    // first; the other assignee's and the far-off incident are left out.
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("INQ-2026-0001"));
    EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("2 営業日超過"));
    EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("本日期限"));
    EXPECT_EQ(table->item(2, 3)->text(), QStringLiteral("あと 1 営業日"));
    EXPECT_EQ(table->item(2, 4)->text(), QStringLiteral("依頼者確認中"));
    test::render_shot(*panel, QStringLiteral("digest_panel"));
    table->setCurrentCell(2, 0);
    QTest::keyClick(table, Qt::Key_Return);
    // Return on the third row opens that incident, id 3.
    EXPECT_EQ(m_opened, (QList<qint64>{3}));
    panel->close();
    QApplication::processEvents();

    // The same day again: no panel, until it is asked for from the menu.
    m_app->logout();
    // Signing in again as the first active user, on the same fixed day.
    m_app->after_login_user(AuthService::list_active_users(*m_cfg).first());
    QApplication::processEvents();
    EXPECT_EQ(digest(), nullptr);
    QAction* entry = nullptr;
    // Looks for the digest entry in the first menu of the menu bar.
    for (QAction* a : m_app->menuBar()->actions().first()->menu()->actions())
        if (a->text() == QStringLiteral("今日の確認(&T)…"))
            entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_NE(digest(), nullptr);
    EXPECT_EQ(digest()->table()->rowCount(), 3);

    // Notifications: the overdue and the due-today one, once each per day.
    QStringList shown;
    // The notifier is replaced by a collector so raised notifications can be counted instead of
    // shown.
    m_app->deadline_watch()->set_notifier([&](const QString& title, const QString& text) { shown << title + QLatin1Char('|') + text; });
    m_app->deadline_watch()->check();
    // The same day's sign-in already raised them, so a check adds none.
    EXPECT_TRUE(shown.isEmpty()) << "already raised at sign-in today";
    // The clock moves three days to the Monday while the fixed clock is still in scope; refreshing
    // the home list runs a check on the new day.
    clock::set_fixed(FRIDAY.addDays(3)); // Monday 21st (a holiday): the 24th is now due soon
    m_app->refresh_home_list();
    // On the new day, exactly two notifications are raised.
    EXPECT_EQ(shown.size(), 2) << shown.join(QLatin1Char('\n')).toStdString();
    m_app->deadline_watch()->check();
    // A second check on the same day repeats none of them.
    EXPECT_EQ(shown.size(), 2);
    m_cfg->notifications = false;
    // Another day would raise new notifications, but with them turned off in the configuration
    // none arrive.
    clock::set_fixed(FRIDAY.addDays(4));
    m_app->deadline_watch()->check();
    EXPECT_EQ(shown.size(), 2) << "notifications: false";
}

} // namespace
