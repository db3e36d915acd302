// The keyboard's path through the program and where the eye finds it: tables are one stop on
// the Tab path with a current row, the search hands over to its results and says where each
// matched, every focused control shows it, and sign-in leaves the keyboard in the search.
#include "support/scripted_prompter.h"
#include "support/temp_data_root.h"
#include "support/ui_actions.h"
#include "tessary/core/strings.h"
#include "tessary/services/auth_service.h"
#include "tessary/services/document_indexer.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/admin/user_admin_dialog.h"
#include "tessary/ui/home/home_frame.h"
#include "tessary/ui/home/incident_list_model.h"
#include "tessary/ui/home/new_incident_dialog.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/shell/deadline_watch.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

/// Japanese text arrives as an input method commits it.
void type_japanese(QWidget* target, const QString& text)
{
    // The event carries only a commit string, so the whole text is inserted at once, as an input
    // method delivers it, instead of key by key as QTest::keyClicks would.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(target, &commit);
}

// Several event loop rounds let events posted while handling earlier ones, such as deferred focus
// changes and layout work, finish before the next check reads the state.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

/// The program's own lists and tables: not the lists inside drop-downs and calendars.
QList<QAbstractItemView*> tables_in(QWidget* root)
{
    QList<QAbstractItemView*> views;
    for (QAbstractItemView* v : root->findChildren<QAbstractItemView*>()) {
        // Header views are item views too and are excluded at the start.
        bool own = !qobject_cast<QHeaderView*>(v);
        // Walks up to the root; a combo box or calendar ancestor marks the view as that control's
        // own popup list or grid, not a table of the program.
        for (QWidget* p = v->parentWidget(); p && p != root; p = p->parentWidget())
            if (qobject_cast<QComboBox*>(p) || qobject_cast<QCalendarWidget*>(p))
                own = false;
        if (own)
            views << v;
    }
    return views;
}

// Each test gets a temporary data root, its own settings file, drag and drop turned on, the theme
// and a CJK font applied, and one admin user (admin / password123). Tests create incidents before
// or after opening the window, most of them through open_signed_in.
class KeyboardFocusTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        TempDataRoot::SetUp();
        // User-scope INI settings go to a folder under the temporary root, so window and column
        // state saved by one test neither comes from nor reaches the real user's settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path(QStringLiteral("settings")));
        set_dnd_available_for_tests(true);
        theme::apply_to_application(*qApp);
        // The width checks below measure text with this font, so glyph widths are the same in
        // every test.
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP")));
        m_cfg = std::make_shared<InboxConfig>(cfg);
        AuthService::create_user(*m_cfg, QStringLiteral("admin"), QStringLiteral("法務 太郎"), UserRole::ADMIN,
                                 QStringLiteral("password123"));
    }
    void TearDown() override
    {
        // The window and its pending deletions go first; then the application style sheet is
        // cleared so the next test starts without it.
        m_app.reset();
        settle();
        qApp->setStyleSheet(QString());
        TempDataRoot::TearDown();
    }

    InboxApp& open_signed_in()
    {
        m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
        // The window takes the size initial_geometry chooses for a 1366×728 available area, the
        // laptop case also used in the room test.
        m_app->resize(InboxApp::initial_geometry(QRect(0, 0, 1366, 728)).size());
        m_app->show();
        // Signs in the first active user, which here is the only one, the admin created in SetUp.
        m_app->after_login_user(AuthService::list_active_users(*m_cfg).first());
        settle();
        // A digest panel opened at sign-in is closed so it holds neither the activation nor the
        // focus during the checks.
        if (DigestPanel* p = m_app->deadline_watch()->panel())
            p->close();
        activate(m_app.get());
        return *m_app;
    }

    // Asks the window system to activate the window and also sets Qt's own active window, so focus
    // checks do not depend on when or whether the platform activates it.
    static void activate(QWidget* w)
    {
        w->activateWindow();
        QApplication::setActiveWindow(w);
        settle();
    }

    // Creates a manual incident by the same actor and requester each time; due is a date string
    // such as "2020-01-01", and std::nullopt leaves it without one. Returns the new incident's id.
    qint64 create(const QString& title, std::optional<QString> due = std::nullopt)
    {
        return IncidentService::create_manual_incident(*m_cfg, {.title = title,
                                                                .actor = QStringLiteral("法務 太郎"),
                                                                .requester_name = QStringLiteral("営業部 山田"),
                                                                .due_date = std::move(due)});
    }

    // Writes the text as UTF-8 to in/<name> under the root and adds that file to the incident as a
    // received file, returning add_file's result.
    qint64 attach_text(qint64 incident, const QString& name, const QString& text)
    {
        const QString file = write_file(QStringLiteral("in/") + name, text.toUtf8());
        return IncidentService::add_file(*m_cfg, incident, file, FileKind::RECEIVED, QStringLiteral("法務 太郎"));
    }

    // Null when the current "home" screen is missing or not an InboxHomeFrame; callers call it
    // again after navigating, since the home screen can be rebuilt.
    InboxHomeFrame* home() const { return qobject_cast<InboxHomeFrame*>(m_app->screen(QStringLiteral("home"))); }
    static QWidget* focused() { return QApplication::focusWidget(); }

    std::shared_ptr<InboxConfig> m_cfg;
    test::ScriptedPrompter m_prompter;
    std::unique_ptr<InboxApp> m_app;
};

TEST_F(KeyboardFocusTest, SearchHandsTheKeyboardToItsResultsAndSaysWhereEachMatched)
{
    create(QStringLiteral("株主総会の準備"));
    const qint64 withFile = create(QStringLiteral("業務委託の件"));
    attach_text(withFile, QStringLiteral("覚書.txt"), QStringLiteral("第12条 受託者は競業避止義務を負う。\n以上"));
    index_pending_documents(*m_cfg);
    open_signed_in();
    // Before any search the MATCH column is hidden; the loop below shows it appearing for results
    // and the end shows it hidden again.
    EXPECT_TRUE(home()->table()->horizontalHeader()->isSectionHidden(IncidentListModel::MATCH))
        << "a plain list has no match column";

    const struct
    {
        const char* what;
        Qt::Key key;
    } cases[] = {{"Down", Qt::Key_Down}, {"Enter", Qt::Key_Return}};
    // Down and Enter pressed right after typing must each send the query and move the keyboard to
    // the first result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_app->focus_search();
        settle();
        // Back from a detail, the home screen is a new one.
        QLineEdit* box = home()->search_box();
        QTableView* table = home()->table();
        QHeaderView* header = table->horizontalHeader();
        ASSERT_EQ(focused(), box) << (focused() ? focused()->metaObject()->className() : "none") << " "
                                  << (focused() ? focused()->objectName().toStdString() : std::string());
        box->clear();
        // Typed and sent at once: the key does not wait for the typing pause.
        type_japanese(box, QStringLiteral("競業避止"));
        QTest::keyClick(box, c.key);
        settle();
        EXPECT_EQ(home()->list_title(), S::SEARCH_RESULTS_TITLE);
        // Only the incident whose attached text contains the term matches; the other incident's
        // title does not.
        ASSERT_EQ(table->model()->rowCount(), 1);
        EXPECT_EQ(focused(), table);
        EXPECT_EQ(table->currentIndex().row(), 0);
        EXPECT_TRUE(table->selectionModel()->isRowSelected(0, {}));

        // The match line is a column of its own beside the title, in view, in full words.
        ASSERT_FALSE(header->isSectionHidden(IncidentListModel::MATCH));
        // The match text sits directly after the title in visual order.
        EXPECT_EQ(header->visualIndex(IncidentListModel::MATCH), header->visualIndex(IncidentListModel::TITLE) + 1);
        const QString line = table->model()->index(0, IncidentListModel::MATCH).data().toString();
        EXPECT_TRUE(line.startsWith(QStringLiteral("ファイル本文：覚書.txt"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("競業避止義務"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1Char('\n')));
        // The match column's right edge lies inside the viewport, so it is readable without
        // sideways scrolling.
        EXPECT_LE(header->sectionViewportPosition(IncidentListModel::MATCH) + header->sectionSize(IncidentListModel::MATCH),
                  table->viewport()->width());
        // At least ten full-width characters wide, measured with the width of "あ" in the table's
        // font.
        EXPECT_GE(header->sectionSize(IncidentListModel::MATCH), 10 * table->fontMetrics().horizontalAdvance(QStringLiteral("あ")));
        test::render_shot(*m_app, QStringLiteral("keyboard_search_results_") + QString::fromLatin1(c.what));

        // Enter opens the row the keyboard is on.
        QTest::keyClick(table, Qt::Key_Return);
        settle();
        // Enter on the table opens the detail screen of the row the keyboard is on, named by its
        // incident id.
        EXPECT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("detail_") + QString::number(withFile)));
        m_app->go_back();
        settle();
        ASSERT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("home")));
    }

    // Nothing found: the keyboard stays in the box.
    m_app->focus_search();
    QLineEdit* box = home()->search_box();
    QHeaderView* header = home()->table()->horizontalHeader();
    box->clear();
    type_japanese(box, QStringLiteral("存在しない語句"));
    // With no result there is nothing to take the keyboard, so Down leaves the focus in the box.
    QTest::keyClick(box, Qt::Key_Down);
    settle();
    EXPECT_EQ(focused(), box);
    // Leaving the search hides the column again.
    QTest::keyClick(box, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(header->isSectionHidden(IncidentListModel::MATCH));
}

TEST_F(KeyboardFocusTest, EveryTableIsOneStopOnTheTabPathWithACurrentRow)
{
    // Overdue incidents fill the dashboard's lists; one with a file fills the detail's.
    qint64 id = 0;
    // Due dates 2020-01-01 to 2020-01-05 are all past, which makes five overdue incidents. The
    // last one, with two files, gives the detail's files table the two rows the arrow check needs.
    for (int i = 0; i < 5; ++i)
        id = create(QStringLiteral("期限超過の件") + QString::number(i), QStringLiteral("2020-01-0") + QString::number(i + 1));
    attach_text(id, QStringLiteral("メモ.txt"), QStringLiteral("本文"));
    attach_text(id, QStringLiteral("追記.txt"), QStringLiteral("本文"));
    open_signed_in();

    int checked = 0;
    const auto check_tables = [&](QWidget* root, const QString& where) {
        // Every table found is checked for the shared keyboard helper and for Tab navigation
        // turned off, even when the focus checks below are skipped.
        for (QAbstractItemView* view : tables_in(root)) {
            SCOPED_TRACE(QString(where + QLatin1Char(' ') + view->objectName()).toStdString());
            EXPECT_TRUE(keyboard_table_applied(view)) << "every table goes through the shared helper";
            EXPECT_FALSE(view->tabKeyNavigation());
            // Hidden tables, tables Tab cannot reach, and tables with fewer than two rows are
            // skipped, since Down must be able to move from row 0 to row 1.
            if (!view->isVisible() || !(view->focusPolicy() & Qt::TabFocus) || view->model()->rowCount() < 2)
                continue;
            // Focus, selection and current index are cleared first, so a current row afterwards
            // can only come from the table taking the focus.
            view->clearFocus();
            view->clearSelection();
            view->setCurrentIndex({});
            view->setFocus(Qt::TabFocusReason);
            settle();
            ASSERT_EQ(focused(), view);
            EXPECT_EQ(view->currentIndex().row(), 0) << "a table taking the focus has a current row";
            EXPECT_TRUE(view->selectionModel()->isRowSelected(0, view->rootIndex()));
            QTest::keyClick(view, Qt::Key_Down);
            EXPECT_EQ(view->currentIndex().row(), 1) << "arrows move inside";
            EXPECT_TRUE(view->selectionModel()->isRowSelected(1, view->rootIndex()));
            // With tabKeyNavigation off, Tab leaves the table instead of moving between cells, so
            // each table is a single stop.
            QTest::keyClick(view, Qt::Key_Tab);
            EXPECT_NE(focused(), view) << "one Tab leaves the table";
            view->setFocus(Qt::TabFocusReason);
            QTest::keyClick(view, Qt::Key_Backtab);
            EXPECT_NE(focused(), view) << "and so does Shift+Tab";
            ++checked;
        }
    };

    m_app->refresh_home_list();
    check_tables(m_app->current_screen(), QStringLiteral("home"));
    m_app->show_incident_detail(id);
    settle();
    check_tables(m_app->current_screen(), QStringLiteral("detail"));
    m_app->show_dashboard();
    settle();
    // Each tab of the dashboard is made current in turn, because tables on hidden tabs would be
    // skipped as invisible.
    auto* tabs = m_app->current_screen()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        settle();
        check_tables(m_app->current_screen(), QStringLiteral("dashboard ") + tabs->tabText(i));
    }
    // The digest panel is opened on purpose here and activated as its own window before its tables
    // are checked.
    m_app->deadline_watch()->show_panel();
    settle();
    ASSERT_NE(m_app->deadline_watch()->panel(), nullptr);
    activate(m_app->deadline_watch()->panel());
    check_tables(m_app->deadline_watch()->panel(), QStringLiteral("digest"));
    m_app->deadline_watch()->panel()->close();
    {
        // The user admin dialog lives only in this block and is destroyed before the count is
        // checked.
        UserAdminDialog admin(*m_app);
        admin.show();
        activate(&admin);
        check_tables(&admin, QStringLiteral("user admin"));
    }
    // Home, detail files, the overdue list and the digest at least.
    EXPECT_GE(checked, 4);
}

/// The colour of the pixel in the middle of a widget's left edge, as it is drawn.
QColor left_edge(QWidget* w)
{
    // Settles first so the grab shows the latest state; x 0 at half height lands on the border,
    // where a focus ring is drawn.
    settle();
    return w->grab().toImage().pixelColor(0, w->height() / 2);
}

TEST_F(KeyboardFocusTest, AFocusedFieldShowsARingInEveryDialog)
{
    open_signed_in();
    const qint64 id = create(QStringLiteral("契約書の確認"));
    m_app->refresh_home_list();
    // theme::CLR_FOCUS is a colour name string that QColor parses; the drawn pixel is compared to
    // it exactly.
    const QColor ring(QString::fromLatin1(theme::CLR_FOCUS));

    const auto check_fields = [&](QWidget* window, const QString& what) {
        activate(window);
        int fields = 0;
        for (QWidget* field : window->findChildren<QWidget*>()) {
            // Only line edits and plain text edits that are visible, enabled and reachable by Tab
            // count; a line edit whose parent is a combo box is the box's own editor and is
            // skipped.
            const bool text = qobject_cast<QLineEdit*>(field) || qobject_cast<QPlainTextEdit*>(field);
            if (!text || !field->isVisible() || !field->isEnabled() || !(field->focusPolicy() & Qt::TabFocus)
                || qobject_cast<QComboBox*>(field->parentWidget()))
                continue;
            SCOPED_TRACE(QString(what + QLatin1Char(' ') + field->objectName()).toStdString());
            field->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(focused(), field);
            EXPECT_EQ(left_edge(field), ring) << "the ring, not only a caret";
            field->clearFocus();
            // Once the focus is gone the edge differs from the ring colour, so the ring comes from
            // the focus and not from the field's normal border.
            EXPECT_NE(left_edge(field), ring);
            ++fields;
        }
        // Each window must have at least one field checked, so a window whose fields are all
        // filtered out fails instead of passing with nothing checked.
        EXPECT_GT(fields, 0) << what.toStdString();
    };

    m_app->show_new_incident_dialog();
    settle();
    NewIncidentDialog* created = nullptr;
    // The dialog is looked up among the window's children, and the last visible one is used.
    for (auto* d : m_app->findChildren<NewIncidentDialog*>())
        if (d->isVisible())
            created = d;
    ASSERT_NE(created, nullptr);
    check_fields(created, QStringLiteral("new incident"));
    created->cancel();
    settle();

    m_app->show_incident_detail(id);
    settle();
    m_app->current_screen()->findChild<QPushButton*>(QStringLiteral("editInfoButton"))->click();
    settle();
    QDialog* edit = nullptr;
    // The edit dialog is found among the top-level widgets by its object name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String("editIncidentDialog"))
            edit = qobject_cast<QDialog*>(w);
    ASSERT_NE(edit, nullptr);
    check_fields(edit, QStringLiteral("edit"));
    edit->reject();
    settle();
}

TEST_F(KeyboardFocusTest, TheActiveCardAndTheFocusedCardLookDifferent)
{
    create(QStringLiteral("未着手の件"));
    open_signed_in();
    QWidget* newCard = home()->findChild<QWidget*>(QStringLiteral("summaryCard_new"));
    QWidget* overdue = home()->findChild<QWidget*>(QStringLiteral("summaryCard_overdue"));
    ASSERT_TRUE(newCard && overdue);
    // Samples the card's middle 4 px above its bottom edge, inside the fill and clear of the
    // border; edge samples the left border at half height.
    const auto inner = [](QWidget* card) {
        settle();
        return card->grab().toImage().pixelColor(card->width() / 2, card->height() - 4);
    };
    const auto edge = [](QWidget* card) {
        settle();
        return card->grab().toImage().pixelColor(0, card->height() / 2);
    };
    // Keyboard on one card, the other one chosen as the filter.
    newCard->setFocus(Qt::TabFocusReason);
    // Space on the focused card chooses it as the filter; moving the focus to the other card
    // afterwards leaves "new" as the active card.
    QTest::keyClick(newCard, Qt::Key_Space);
    overdue->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(home()->active_card(), std::optional<QString>(QStringLiteral("new")));
    EXPECT_EQ(inner(newCard), QColor(QString::fromLatin1(theme::CLR_STATUS_DANGER))) << "the filter is filled";
    EXPECT_EQ(edge(overdue), QColor(QString::fromLatin1(theme::CLR_FOCUS))) << "the focus is a ring";
    EXPECT_EQ(inner(overdue), QColor(QString::fromLatin1(theme::CLR_STATUS_DANGER_BG))) << "and no fill";
    // Both on one card: the fill stays and the ring shows against it.
    newCard->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(inner(newCard), QColor(QString::fromLatin1(theme::CLR_STATUS_DANGER)));
    // On the filled card the ring is drawn in CLR_FOCUS_ON_DARK so it still stands out against the
    // fill.
    EXPECT_EQ(edge(newCard), QColor(QString::fromLatin1(theme::CLR_FOCUS_ON_DARK)));
    test::render_shot(*m_app, QStringLiteral("keyboard_active_and_focused_card"));
}

TEST_F(KeyboardFocusTest, TabNeverStopsOnAScrollAreaOrSomethingUnseen)
{
    const qint64 id = create(QStringLiteral("期限超過の件"), QStringLiteral("2020-01-01"));
    open_signed_in();
    const auto walk = [&](QWidget* window, const QString& what) {
        activate(window);
        QWidget* start = focused();
        ASSERT_NE(start, nullptr) << what.toStdString();
        // Presses Tab at most 60 times and stops once the focus is back where it started. Every
        // stop on the way must be visible and must not be a scroll area.
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(focused(), Qt::Key_Tab);
            QWidget* w = focused();
            ASSERT_NE(w, nullptr) << what.toStdString() << " step " << i;
            SCOPED_TRACE(QString(what + QLatin1Char(' ') + QLatin1String(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName()).toStdString());
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(qobject_cast<QScrollArea*>(w), nullptr);
            if (w == start)
                break;
        }
    };
    walk(m_app.get(), QStringLiteral("home"));
    m_app->show_incident_detail(id);
    settle();
    walk(m_app.get(), QStringLiteral("detail"));
    m_app->show_dashboard();
    settle();
    walk(m_app.get(), QStringLiteral("dashboard"));
    m_app->show_new_incident_dialog();
    settle();
    // Each visible new incident dialog is walked as its own window and then cancelled.
    for (auto* d : m_app->findChildren<NewIncidentDialog*>())
        if (d->isVisible()) {
            walk(d, QStringLiteral("new incident"));
            d->cancel();
        }
}

TEST_F(KeyboardFocusTest, EveryMenuEntryHasItsOwnAccessKey)
{
    open_signed_in();
    // An entry must end in "(&" plus one capital letter plus ")", optionally followed by "…"; for
    // "終了(&X)" the letter captured is "X".
    const QRegularExpression key(QStringLiteral("\\(&([A-Z])\\)…?$"));
    QStringList exitAndLogout;
    for (QAction* menu : m_app->menuBar()->actions()) {
        SCOPED_TRACE(menu->text().toStdString());
        EXPECT_TRUE(menu->text().contains(QLatin1Char('&')));
        QSet<QString> letters;
        for (QAction* a : menu->menu()->actions()) {
            if (a->isSeparator())
                continue;
            const QRegularExpressionMatch m = key.match(a->text());
            EXPECT_TRUE(m.hasMatch()) << a->text().toStdString();
            // Letters are collected per menu, so the same letter may be used in different menus
            // but not twice within one.
            EXPECT_FALSE(letters.contains(m.captured(1))) << "two entries share " << m.captured(1).toStdString();
            letters.insert(m.captured(1));
            if (a->text().startsWith(S::MENU_EXIT) || a->text().startsWith(S::MENU_LOGOUT))
                exitAndLogout << a->text();
        }
    }
    // Log out and exit are collected in menu order, and each must have exactly this text with its
    // access key.
    EXPECT_EQ(exitAndLogout, (QStringList{QStringLiteral("ログアウト(&L)"), QStringLiteral("終了(&X)")}));
}

TEST_F(KeyboardFocusTest, AfterSignInTheKeyboardIsInTheSearchEvenWhenTheWindowIsActivatedLate)
{
    // This test signs in through the login screen by keyboard, not through after_login_user:
    // Return on the login id moves the focus to the password field.
    m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
    m_app->resize(InboxApp::initial_geometry(QRect(0, 0, 1366, 728)).size());
    m_app->show();
    activate(m_app.get());
    ASSERT_NE(focused(), nullptr);
    ASSERT_EQ(focused()->objectName(), QStringLiteral("loginIdLineEdit"));
    QTest::keyClicks(focused(), QStringLiteral("admin"));
    QTest::keyClick(focused(), Qt::Key_Return);
    QWidget* password = focused();
    ASSERT_NE(password, nullptr);
    QTest::keyClicks(password, QStringLiteral("password123"));
    // The window manager hands the activation elsewhere as the screen changes, and back later.
    QWidget other;
    other.show();
    QTest::keyClick(password, Qt::Key_Return);
    activate(&other);
    ASSERT_NE(home(), nullptr);
    if (DigestPanel* p = m_app->deadline_watch()->panel())
        p->close();
    // Meanwhile the screen's chosen field is lost (a window manager that activates late finds
    // the login field gone): activation must put the keyboard back in the search.
    if (QWidget* chosen = m_app->focusWidget())
        chosen->clearFocus();
    activate(m_app.get());
    EXPECT_EQ(focused(), home()->search_box());
}

TEST_F(KeyboardFocusTest, TitlesDatesAndHintsHaveTheirRoomOnALaptopAndAt200Percent)
{
    // A title long enough to wrap into several lines in the detail overview.
    const QString longTitle = QStringLiteral("株式会社サンプル商事との業務委託基本契約書（第三次改定版）および個別契約書の締結前確認のお願い");
    const qint64 id = create(longTitle, QStringLiteral("2030-01-31"));
    attach_text(id, QStringLiteral("業務委託基本契約書_第三次改定版_先方修正反映済み.txt"), QStringLiteral("本文"));
    for (int i = 0; i < 5; ++i)
        create(QStringLiteral("秘密保持契約の確認") + QString::number(i), QStringLiteral("2030-02-0") + QString::number(i + 1));
    // Logical sizes: a 1366×768 laptop at 100 %, and 1920×1080 at 200 % (960×540).
    const struct
    {
        const char* name;
        QRect screen;
    } sizes[] = {{"1366x768", QRect(0, 0, 1366, 728)}, {"1920x1080_200", QRect(0, 0, 960, 516)}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        const QString tag = QString::fromLatin1(size.name);
        // A new window for each size, built before anyone is signed in, so the setup screen can be
        // shown first; it is destroyed at the end of the round.
        m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
        m_app->resize(InboxApp::initial_geometry(size.screen).size());
        m_app->show();
        settle();

        // Setup: the rules for the fields show without scrolling.
        m_app->show_setup();
        settle();
        auto* hint = m_app->current_screen()->findChild<QLabel*>(QStringLiteral("setupHintLabel"));
        ASSERT_NE(hint, nullptr);
        auto* setupScroll = m_app->current_screen()->findChild<QScrollArea*>();
        ASSERT_NE(setupScroll, nullptr);
        // The hint's bottom edge, mapped into the scroll area's viewport, must not be below the
        // viewport's height, so no scrolling is needed to read it.
        EXPECT_LE(hint->mapTo(setupScroll->viewport(), QPoint(0, hint->height())).y(), setupScroll->viewport()->height())
            << "the password rule below the fold";
        test::render_shot(*m_app, QStringLiteral("room_setup_") + tag);

        m_app->after_login_user(AuthService::list_active_users(*m_cfg).first());
        settle();
        if (DigestPanel* p = m_app->deadline_watch()->panel())
            p->close();
        // Home: the title takes the spare width, the due date is in view, the list says what it counts.
        QTableView* table = home()->table();
        QHeaderView* header = table->horizontalHeader();
        // Widths are measured in multiples of the width of "あ": the title gets at least 14, and
        // every other visible column except the match column at most 14.
        const int glyph = table->fontMetrics().horizontalAdvance(QStringLiteral("あ"));
        EXPECT_GE(header->sectionSize(IncidentListModel::TITLE), 14 * glyph);
        for (const int c : {int(IncidentListModel::NO), int(IncidentListModel::STATUS), int(IncidentListModel::DUE)}) {
            EXPECT_FALSE(header->isSectionHidden(c)) << c;
            EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), table->viewport()->width()) << c;
            const QString text = table->model()->index(0, c).data().toString();
            // NO, STATUS and DUE are each at least as wide as the text of the first row in that
            // column, so their values are not cut off.
            EXPECT_GE(header->sectionSize(c), table->fontMetrics().horizontalAdvance(text)) << "cut off: " << c;
        }
        for (int c = 0; c < IncidentListModel::COLUMN_COUNT; ++c)
            if (c != IncidentListModel::TITLE && c != IncidentListModel::MATCH && !header->isSectionHidden(c)) {
                EXPECT_LE(header->sectionSize(c), 14 * glyph) << "a fixed column wider than its content: " << c;
            }
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        EXPECT_EQ(home()->list_title(), QStringLiteral("全受付（完了・取下げを除く）"));
        QLineEdit* box = home()->search_box();
        // The box must be 24 px wider than its placeholder text.
        EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->placeholderText()) + 24) << "placeholder cut off";
        test::render_shot(*m_app, QStringLiteral("room_home_") + tag);
        home()->toggle_completed();
        // Including completed incidents drops the bracketed exclusion from the list title.
        EXPECT_EQ(home()->list_title(), QStringLiteral("全受付"));

        // Detail: the whole title in the overview, every line of it; the files' time in view.
        m_app->show_incident_detail(id);
        settle();
        QWidget* detail = m_app->current_screen();
        auto* title = detail->findChild<QLabel*>(QStringLiteral("info_title_Label"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), longTitle);
        // heightForWidth gives the height the label needs at its own width to show every wrapped
        // line; a smaller height cuts lines off.
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "lines cut off";
        auto* files = detail->findChild<QTableView*>(QStringLiteral("filesTableView"));
        ASSERT_NE(files, nullptr);
        QHeaderView* fh = files->horizontalHeader();
        const int at = 4; // 登録日時
        // Column 4 holds the time a file was stored, expected as a 16-character text that the
        // column must fit in full.
        const QString stamp = files->model()->index(0, at).data().toString();
        EXPECT_EQ(stamp.size(), 16);
        EXPECT_GE(fh->sectionSize(at), files->fontMetrics().horizontalAdvance(stamp));
        // Only at the 1366 size must the column end inside the viewport; at the 960 size just its
        // width is checked.
        if (tag.startsWith(QStringLiteral("1366"))) {
            EXPECT_LE(fh->sectionViewportPosition(at) + fh->sectionSize(at), files->viewport()->width())
                << "the time a file was stored needs no sideways scrolling";
        }
        test::render_shot(*m_app, QStringLiteral("room_detail_") + tag);
        m_app.reset();
        settle();
    }
}

} // namespace

namespace {

// On a real X display (the ctest entry test_ui_real_window runs this under Xvfb): the window
// appears without the activation, as a window manager that is slow to give it does, the user
// signs in, and the activation arrives afterwards.
class RealWindowTest : public KeyboardFocusTest
{
};

TEST_F(RealWindowTest, SignInLeavesTheKeyboardInTheSearchOnARealDisplay)
{
    // Skipped unless Qt runs on the xcb platform, because the test relies on real window
    // activation and exposure.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (run by test_ui_real_window under Xvfb)";
    m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
    m_app->setGeometry(InboxApp::initial_geometry(QRect(0, 0, 1366, 728)));
    m_app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app.get()));
    m_app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_app.get()));
    // Waits until the window system has given a widget the focus, which can come later than the
    // activation.
    QTRY_VERIFY(QApplication::focusWidget() != nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("loginIdLineEdit"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("admin"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QWidget* password = QApplication::focusWidget();
    ASSERT_NE(password, nullptr);
    QTest::keyClicks(password, QStringLiteral("password123"));

    // Another window holds the activation while the home screen is built.
    QWidget other;
    other.setGeometry(40, 40, 200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::keyClick(password, Qt::Key_Return);
    // The other window is activated after Return and closed later, so the main window becomes
    // active only after the home screen is built.
    other.activateWindow();
    QTest::qWait(200);
    ASSERT_NE(home(), nullptr);
    if (DigestPanel* p = m_app->deadline_watch()->panel())
        p->close();
    other.close();
    QTest::qWait(100);

    m_app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_app.get()));
    // Waits until the focus reaches the search box after the late activation, instead of expecting
    // it at once.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(home()->search_box()));
    EXPECT_TRUE(home()->search_box()->hasFocus());
    // Text committed through the input method lands in the search box, showing that the keyboard
    // input really goes there.
    type_japanese(QApplication::focusWidget(), QStringLiteral("契約"));
    EXPECT_EQ(home()->search_box()->text(), QStringLiteral("契約"));
    test::render_shot(*m_app, QStringLiteral("real_window_after_sign_in"));
}

} // namespace
