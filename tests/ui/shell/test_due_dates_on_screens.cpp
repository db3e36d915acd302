// Due dates as a user types and reads them: the typed forms and the note under the field, the
// calendar pop-up, the keyboard order of the date buttons, due today on the home list and on
// 期限・待ち先, lateness in business days, the dashboard's room and headings, and the way back
// from a detail opened there. With TESSARY_SHOTS_DIR set, the screens are saved as PNG files.
#include "ui/home/inbox_fixture.h"

#include "support/report_fixture.h"
#include "support/ui_actions.h"
#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/ui/dashboard/dashboard_frame.h"
#include "tessary/ui/home/incident_list_model.h"
#include "tessary/ui/widgets/due_date_assist.h"
#include "tessary/ui/widgets/theme.h"

#include <QBrush>
#include <QDialog>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;
using tessary::test::insert_incident;

namespace {

// Friday 18 September 2026, before a weekend and three holidays (21 敬老の日, 22 国民の休日, 23 秋分の日).
const QDateTime FRIDAY = QDateTime::fromString(QStringLiteral("2026-09-18T09:30:00"), Qt::ISODate);
// Assignee of the inserted incidents.
const char* const ME = "法務 太郎";

// Reaches the new-incident dialog's due field and its helper by object name, and drives input the
// way a keyboard user does.
class DueDatesOnScreensTest : public test::InboxFixture
{
protected:
    // Only valid while the new-incident dialog is open; dialog() must not be null.
    QLineEdit* due_field() const { return dialog()->findChild<QLineEdit*>(QStringLiteral("dueLineEdit")); }
    DueDateAssist* assist() const { return dialog()->findChild<DueDateAssist*>(QStringLiteral("dueDateAssist")); }

    /// Replaces the field's text as a user does: select all, then type.
    static void retype(QLineEdit* field, const QString& text)
    {
        // The field needs focus for the key clicks to reach it; select all then Delete empties it
        // first.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        // Any character at or above 0x80, such as full-width digits or kanji, makes the whole text
        // go through the input method path.
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            QTest::keyClicks(field, text);
            return;
        }
        // Full-width text comes from the input method, committed as a whole.
        QInputMethodEvent typed;
        // A single commit event delivers the text at once, as an input method would after
        // conversion.
        typed.setCommitString(text);
        QApplication::sendEvent(field, &typed);
    }

    // Returns nullptr if the current screen is not a dashboard, so callers assert on it.
    DashboardFrame* open_dashboard()
    {
        m_app->show_dashboard();
        QApplication::processEvents();
        return qobject_cast<DashboardFrame*>(m_app->current_screen());
    }
};

// Every accepted spelling is first read into a date for the note, then saved in one normalised
// form.
TEST_F(DueDatesOnScreensTest, TypedFormsAreReadFirstThenNotedAndSavedNormalised)
{
    clock::FixedClock fixed(FRIDAY);
    open_app();
    m_app->show_new_incident_dialog();
    QApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    QLineEdit* due = due_field();
    ASSERT_TRUE(due && assist());

    // Every accepted form, full width too, gives the note of the day it names.
    const struct
    {
        const char* typed;
        const char* note;
    } cases[] = {
        {"２０２６－１２－２６", "2026-12-26 は土曜日（休業日）です"},
        {"2027/1/11", "2027-01-11 は成人の日です"},
        {"2026年9月22日", "2026-09-22 は国民の休日です"},
        {"２０２６年９月２２日", "2026-09-22 は国民の休日です"},
        {"令和8年12月26日", "2026-12-26 は土曜日（休業日）です"},
        {"R8.12.26", "2026-12-26 は土曜日（休業日）です"},
        {"Ｒ８．１２．２６", "2026-12-26 は土曜日（休業日）です"},
        {"12/26", "2026-12-26 は土曜日（休業日）です"},  // the next 26 December
        {"９/１９", "2026-09-19 は土曜日（休業日）です"},  // tomorrow
    };
    // Each case replaces the whole field, so one case's text never leaks into the next.
    for (const auto& c : cases) {
        retype(due, QString::fromUtf8(c.typed));
        EXPECT_EQ(assist()->note(), QString::fromUtf8(c.note)) << c.typed;
    }
    // A working day has no note.
    retype(due, QStringLiteral("R8.12.25"));
    EXPECT_EQ(assist()->note(), QString());

    // Refused: the message shows what is accepted.
    dialog()->findChild<QLineEdit*>(QStringLiteral("titleLineEdit"))->setText(QStringLiteral("契約確認"));
    // A vague phrase cannot be read as a date, so submitting with Ctrl+Return gives exactly one
    // prompt with the format message.
    retype(due, QStringLiteral("来週中"));
    QTest::keyClick(due, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().text, S::NEW_MSG_DUE_FORMAT);
    // The message shows both a western and an era date as accepted examples.
    EXPECT_TRUE(S::NEW_MSG_DUE_FORMAT.contains(QStringLiteral("2026年12月25日")));
    EXPECT_TRUE(S::NEW_MSG_DUE_FORMAT.contains(QStringLiteral("令和8年12月25日")));

    // Accepted and stored in the one written form.
    retype(due, QStringLiteral("令和８年１２月２５日"));
    QTest::keyClick(due, Qt::Key_Return, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(m_prompter.calls().size(), 1);
    const auto rows = IncidentRepo::list(*m_cfg);
    ASSERT_EQ(rows.size(), 1u);
    // Stored as ISO year-month-day regardless of how it was typed.
    EXPECT_EQ(rows.front().due_date, QStringLiteral("2026-12-25"));
}

// At 760, 560 and 420 pixels wide the note stays below the quick buttons and inside the helper,
// tall enough for its wrapped lines.
TEST_F(DueDatesOnScreensTest, TheNoteIsShownWholeBelowTheButtonsAtAnyWidth)
{
    clock::FixedClock fixed(FRIDAY);
    open_app();
    m_app->show_new_incident_dialog();
    QApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    retype(due_field(), QStringLiteral("2027/1/11"));
    auto* note = assist()->findChild<QLabel*>(QStringLiteral("dueNoteLabel"));
    auto* after10 = assist()->findChild<QPushButton*>(QStringLiteral("dueAfter10Button"));
    ASSERT_TRUE(note && after10);
    for (const int width : {760, 560, 420}) {
        dialog()->resize(width, dialog()->height());
        QApplication::processEvents();
        SCOPED_TRACE(width);
        ASSERT_TRUE(note->isVisible());
        // Below the buttons, within the helper, as high as its wrapped text needs.
        EXPECT_GE(note->y(), after10->geometry().bottom());
        EXPECT_LE(note->geometry().bottom(), assist()->height());
        // heightForWidth gives the height the wrapped text needs at the label's width; anything
        // smaller would clip a line.
        EXPECT_GE(note->height(), note->heightForWidth(note->width()));
        EXPECT_LE(note->geometry().right(), assist()->width());
    }
    dialog()->resize(760, dialog()->height());
    test::render_shot(*dialog(), QStringLiteral("new_incident_due_note"));
}

// Tab from the due field goes through the calendar button and the three quick buttons before
// reaching the assignee.
TEST_F(DueDatesOnScreensTest, DateButtonsFollowTheDateInTheKeyboardOrder)
{
    open_app();
    m_app->show_new_incident_dialog();
    QApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    due_field()->setFocus();
    QStringList order;
    // Five Tab presses: the four helper buttons and then the next field.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(dialog()->focusWidget(), Qt::Key_Tab);
        order << dialog()->focusWidget()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"dueCalendarButton", "dueAfter3Button", "dueAfter5Button", "dueAfter10Button",
                                  "assignedComboBox"}));
    // And back.
    QTest::keyClick(dialog()->focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(dialog()->focusWidget()->objectName(), QStringLiteral("dueAfter10Button"));
}

// The calendar opens on the typed month and day and moves upward when there is no room below the
// button.
TEST_F(DueDatesOnScreensTest, TheCalendarOpensOnTheTypedDayAndStaysOnTheScreen)
{
    clock::FixedClock fixed(FRIDAY);
    open_app();
    m_app->show_new_incident_dialog();
    QApplication::processEvents();
    ASSERT_NE(dialog(), nullptr);
    retype(due_field(), QStringLiteral("Ｒ８．１２．２５"));
    // The dialog low on the screen, so the calendar would run off its bottom below the button.
    const QRect room = dialog()->screen()->availableGeometry();
    auto* button = assist()->findChild<QPushButton*>(QStringLiteral("dueCalendarButton"));
    // Moves the dialog down by the difference between the button's global top and a point 40 px
    // above the bottom of the available area, leaving no room below for the pop-up.
    dialog()->move(dialog()->x(), dialog()->y() + (room.bottom() - 40 - button->mapToGlobal(QPoint(0, 0)).y()));
    QApplication::processEvents();
    WorkCalendarWidget* cal = assist()->open_calendar();
    ASSERT_NE(cal, nullptr);
    // The full-width era date is read before opening, so the calendar selects that day and shows
    // its month.
    EXPECT_EQ(cal->selectedDate(), QDate(2026, 12, 25));
    EXPECT_EQ(cal->yearShown(), 2026);
    EXPECT_EQ(cal->monthShown(), 12);
    const QRect popup = cal->window()->frameGeometry();
    // The pop-up frame lies wholly within the available area and starts above the button.
    EXPECT_TRUE(room.contains(popup)) << popup.y() << "+" << popup.height() << " in " << room.height();
    EXPECT_LT(popup.top(), button->mapToGlobal(QPoint(0, 0)).y()) << "opened upward";
    cal->window()->close();

    // The placing rule alone: below when there is room, above when not, never past an edge.
    const QSize size(300, 250);
    const QRect r = room;
    QWidget anchor;
    anchor.resize(80, 30);
    anchor.move(r.left() + 10, r.top() + 10);
    anchor.show();
    QApplication::processEvents();
    // An anchor near the top-left corner has room below, so the pop-up starts right at the
    // anchor's bottom edge.
    const QPoint below = ui::detail::popup_position(&anchor, size);
    EXPECT_EQ(below.y(), anchor.mapToGlobal(QPoint(0, anchor.height())).y());
    // Near the bottom-right corner, a 300×250 pop-up fits neither below nor to the right, so it is
    // placed above and pulled back inside.
    anchor.move(r.right() - 20, r.bottom() - 40);
    QApplication::processEvents();
    const QPoint above = ui::detail::popup_position(&anchor, size);
    EXPECT_TRUE(r.contains(QRect(above, size)));
    // The pop-up's bottom must end at or above the anchor's top, never covering it.
    EXPECT_LE(above.y() + size.height(), anchor.mapToGlobal(QPoint(0, 0)).y());
}

// Due today is marked on the list more strongly than due soon, and the deadlines tab lists it
// first; the completed incident due today stays out.
TEST_F(DueDatesOnScreensTest, DueTodayIsMarkedOnTheListAndListedFirstOnTheDeadlinesTab)
{
    clock::FixedClock fixed(FRIDAY);
    insert_incident(cfg, {.incident_no = "INQ-2026-0001", .title = "期限超過の契約", .assigned_to = ME,
                          .due_date = "2026-09-16", .status = "legal_working"});
    insert_incident(cfg, {.incident_no = "INQ-2026-0002", .title = "本日期限の相談", .assigned_to = ME,
                          .due_date = "2026-09-18", .status = "new"});
    insert_incident(cfg, {.incident_no = "INQ-2026-0003", .title = "連休明けの確認", .assigned_to = ME,
                          .due_date = "2026-09-24", .status = "requester_waiting"});
    insert_incident(cfg, {.incident_no = "INQ-2026-0004", .title = "本日期限だが完了", .assigned_to = ME,
                          .due_date = "2026-09-18", .status = "completed"});
    open_app();
    auto* model = home()->findChild<IncidentListModel*>();
    ASSERT_NE(model, nullptr);
    // Ids 2 and 3: due today and due on the first working day after the holidays.
    const QModelIndex today = model->index(model->row_of(2), IncidentListModel::DUE);
    const QModelIndex soon = model->index(model->row_of(3), IncidentListModel::DUE);
    const QColor warn(QString::fromLatin1(theme::CLR_STATUS_WARN));
    // At least as strong as the due-soon one: the same colour, and bold.
    EXPECT_EQ(today.data(Qt::ForegroundRole).value<QBrush>().color(), warn);
    EXPECT_EQ(soon.data(Qt::ForegroundRole).value<QBrush>().color(), warn);
    // Same warning colour for both, but only the due-today cell is bold, making it the stronger
    // mark.
    EXPECT_TRUE(today.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(soon.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(today.data(Qt::ToolTipRole).toString(), S::DIGEST_DUE_TODAY);
    EXPECT_TRUE(model->is_due_today(model->row_of(2)));
    EXPECT_FALSE(model->is_due_today(model->row_of(3)));

    DashboardFrame* dash = open_dashboard();
    ASSERT_NE(dash, nullptr);
    dash->tabs()->setCurrentIndex(2);
    QApplication::processEvents();
    EXPECT_EQ(dash->card_text(QStringLiteral("today_due")), QStringLiteral("1"));
    QTableView* dueToday = dash->table(QStringLiteral("dueTodayTable"));
    QTableView* overdue = dash->table(QStringLiteral("overdueTable"));
    ASSERT_TRUE(dueToday && overdue);
    // Incident 4 is due today but completed, so only one row is listed.
    ASSERT_EQ(dueToday->model()->rowCount(), 1) << "the completed one is not listed";
    EXPECT_EQ(dueToday->model()->index(0, 0).data().toString(), QStringLiteral("INQ-2026-0002"));
    // The first list on the tab, under its own heading.
    EXPECT_LT(dueToday->mapTo(dash, QPoint(0, 0)).y(), overdue->mapTo(dash, QPoint(0, 0)).y());
    QStringList headings;
    // Labels whose names end in Empty are placeholders for empty lists and are skipped, leaving
    // only section headings.
    for (QLabel* l : dash->tabs()->currentWidget()->findChildren<QLabel*>())
        if (!l->objectName().endsWith(QLatin1String("Empty")))
            headings << l->text();
    EXPECT_EQ(headings.value(0), QStringLiteral("本日期限の受付"));
    EXPECT_EQ(headings.value(1), S::DASH_SECTION_OVERDUE_LIST);
    test::render_shot(*dash, QStringLiteral("dashboard_deadlines_tab"));
}

// Lateness counts working days after the due date up to today: from the Wednesday to the Friday is
// 2; from the 1st to the 18th, three days in the first week plus two full weeks give 13 of 17
// calendar days.
TEST_F(DueDatesOnScreensTest, LatenessIsCountedInBusinessDaysEverywhere)
{
    clock::FixedClock fixed(FRIDAY);
    // Due on Wednesday 16th: two business days late on Friday. Due on 1 September: 13 business
    // days (17 calendar days).
    insert_incident(cfg, {.incident_no = "INQ-2026-0001", .title = "二日遅れ", .assigned_to = ME,
                          .due_date = "2026-09-16", .status = "legal_working"});
    insert_incident(cfg, {.incident_no = "INQ-2026-0002", .title = "月初から", .assigned_to = ME,
                          .due_date = "2026-09-01", .status = "new"});
    open_app();
    DashboardFrame* dash = open_dashboard();
    ASSERT_NE(dash, nullptr);
    QTableView* overdue = dash->table(QStringLiteral("overdueTable"));
    ASSERT_NE(overdue, nullptr);
    EXPECT_EQ(overdue->model()->headerData(8, Qt::Horizontal).toString(), QStringLiteral("超過営業日数"));
    ASSERT_EQ(overdue->model()->rowCount(), 2);
    // The most overdue incident is listed first: 13 before 2.
    EXPECT_EQ(overdue->model()->index(0, 8).data().toString(), QStringLiteral("13"));
    EXPECT_EQ(overdue->model()->index(1, 8).data().toString(), QStringLiteral("2"));

    // The detail screen says the same.
    open_app(false);
    m_app->show_incident_detail(2);
    QApplication::processEvents();
    auto* label = m_app->current_screen()->findChild<QLabel*>(QStringLiteral("overdueLabel"));
    ASSERT_NE(label, nullptr);
    // The detail screen's label counts the same 13 business days.
    EXPECT_EQ(label->text(), QStringLiteral("⚠ 期限超過 (13 営業日超過)"));
}

// At two window sizes, every column heading of every dashboard table fits its column, and the
// overdue list takes the spare height.
TEST_F(DueDatesOnScreensTest, DashboardHeadingsFitAndTheOverdueListUsesTheHeight)
{
    clock::FixedClock fixed(FRIDAY);
    // Fourteen overdue incidents make the overdue list long; arg pads the number to four digits,
    // so 1 becomes 0001.
    for (int i = 1; i <= 14; ++i)
        insert_incident(cfg, {.incident_no = QStringLiteral("INQ-2026-%1").arg(i, 4, 10, QLatin1Char('0')),
                              .title = "遅れている契約", .assigned_to = ME, .due_date = "2026-09-01", .status = "new",
                              .updated_at = "2026-09-17T10:00:00"});
    open_app();
    // 1366×768, and 1920×1080 at 200 % (960×540 logical pixels).
    for (const QSize size : {QSize(1366, 768), QSize(960, 540)}) {
        SCOPED_TRACE(size.width());
        m_app->resize(size);
        QApplication::processEvents();
        DashboardFrame* dash = open_dashboard();
        ASSERT_NE(dash, nullptr);
        for (int tab = 0; tab < dash->tabs()->count(); ++tab) {
            dash->tabs()->setCurrentIndex(tab);
            QApplication::processEvents();
            for (QTableView* view : dash->tabs()->currentWidget()->findChildren<QTableView*>()) {
                const QHeaderView* header = view->horizontalHeader();
                const QFontMetrics fm(header->font());
                for (int c = 0; c < view->model()->columnCount(); ++c) {
                    const QString heading = view->model()->headerData(c, Qt::Horizontal).toString();
                    // The text and the section's padding (6 px each side) fit in the column.
                    EXPECT_GE(header->sectionSize(c), fm.horizontalAdvance(heading) + 12)
                        << view->objectName().toStdString() << ": " << heading.toStdString();
                }
            }
            test::render_shot(*m_app, QStringLiteral("dashboard_tab%1_%2").arg(tab).arg(size.width()));
        }
        // Tab 2 is the deadlines tab holding the overdue table.
        dash->tabs()->setCurrentIndex(2);
        QApplication::processEvents();
        QTableView* overdue = dash->table(QStringLiteral("overdueTable"));
        ASSERT_NE(overdue, nullptr);
        // Visible rows are the viewport height divided by the row height, rounded down: a 200 px
        // viewport with 30 px rows shows 6.
        const int rowsSeen = overdue->viewport()->height() / overdue->verticalHeader()->defaultSectionSize();
        // Only the larger size is expected to show more than four rows; the smaller one is only
        // rendered.
        if (size.width() == 1366) {
            EXPECT_GT(rowsSeen, 4) << "the short lists give their room to the long one";
        }
        test::render_shot(*m_app, QStringLiteral("dashboard_deadlines_%1").arg(size.width()));
    }
}

// Escape from a detail opened on the deadlines tab goes back to that tab with the same row
// current, selected and focused.
TEST_F(DueDatesOnScreensTest, BackFromADetailReturnsToTheDashboardTabAndRow)
{
    clock::FixedClock fixed(FRIDAY);
    // Due on the 1st, 2nd and 3rd, so all three are overdue.
    for (int i = 1; i <= 3; ++i)
        insert_incident(cfg, {.incident_no = QStringLiteral("INQ-2026-%1").arg(i, 4, 10, QLatin1Char('0')),
                              .title = "遅れている契約", .assigned_to = ME, .due_date = QStringLiteral("2026-09-0%1").arg(i),
                              .status = "new"});
    open_app(false);
    DashboardFrame* dash = open_dashboard();
    ASSERT_NE(dash, nullptr);
    dash->tabs()->setCurrentIndex(2);
    QApplication::processEvents();
    QTableView* overdue = dash->table(QStringLiteral("overdueTable"));
    overdue->setFocus();
    overdue->selectRow(1);
    // The incident id is stored under UserRole in the first column, so the row can be checked by
    // identity after returning.
    const qint64 id = overdue->model()->index(1, 0).data(Qt::UserRole).toLongLong();
    QTest::keyClick(overdue, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(m_app->current_screen()->objectName(), QStringLiteral("incidentDetailFrame"));

    // Escape goes to the application window, which handles going back from the detail.
    QTest::keyClick(m_app.get(), Qt::Key_Escape);
    QApplication::processEvents();
    dash = qobject_cast<DashboardFrame*>(m_app->current_screen());
    ASSERT_NE(dash, nullptr);
    EXPECT_EQ(dash->tabs()->currentIndex(), 2);
    overdue = dash->table(QStringLiteral("overdueTable"));
    // The table is looked up again, since the dashboard is read afresh after returning.
    ASSERT_TRUE(overdue->currentIndex().isValid());
    EXPECT_EQ(overdue->currentIndex().row(), 1);
    EXPECT_EQ(overdue->currentIndex().data(Qt::UserRole).toLongLong(), id);
    // Exactly one selected row, so the return does not leave an extra or stale selection.
    EXPECT_EQ(overdue->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(dash->focusWidget(), overdue);

    // The menu's dashboard entry still starts on the first tab.
    m_app->show_dashboard();
    QApplication::processEvents();
    EXPECT_EQ(qobject_cast<DashboardFrame*>(m_app->current_screen())->tabs()->currentIndex(), 0);
}

} // namespace
