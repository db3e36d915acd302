// The window on small and scaled screens, the keyboard paths through it, and the theme's
// contrast. With TESSARY_SHOTS_DIR set, every screen is saved at the sizes it must fit.
#include "support/scripted_prompter.h"
#include "support/temp_data_root.h"
#include "support/ui_actions.h"
#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/intake/mail_models.h"
#include "tessary/intake/mail_parser.h"
#include "tessary/services/auth_service.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/home/home_frame.h"
#include "tessary/ui/home/incident_list_model.h"
#include "tessary/ui/home/new_incident_dialog.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/shell/deadline_watch.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/due_date_assist.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/drop_zone.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <functional>

using namespace tessary;
using namespace tessary::ui;

namespace {

/// Available areas (logical pixels) of the screens the window must fit, task bar taken off.
struct ScreenCase
{
    const char* name;
    QRect available;
};
const ScreenCase SCREENS[] = {
    {"1366x768_100", QRect(0, 0, 1366, 728)},
    {"1920x1080_150", QRect(0, 0, 1280, 688)},
    {"1920x1080_200", QRect(0, 0, 960, 516)},
    {"1024x700_100", QRect(0, 0, 1024, 660)},
};

TEST(WindowPlace, FirstSizeAndMinimumFitEveryTargetScreen)
{
    for (const ScreenCase& s : SCREENS) {
        SCOPED_TRACE(s.name);
        const QRect first = InboxApp::initial_geometry(s.available);
        // The frame (title bar, borders) still has to fit around the client area.
        EXPECT_LE(first.width() + 16, s.available.width());
        EXPECT_LE(first.height() + 40, s.available.height());
        EXPECT_TRUE(s.available.contains(first));
        EXPECT_GE(first.width(), InboxApp::minimum_window_size().width());
        EXPECT_GE(first.height(), InboxApp::minimum_window_size().height());
        EXPECT_LE(InboxApp::minimum_window_size().width() + 16, s.available.width());
        EXPECT_LE(InboxApp::minimum_window_size().height() + 40, s.available.height());
    }
    EXPECT_EQ(InboxApp::initial_geometry(QRect(0, 0, 2560, 1400)).size(), QSize(1280, 800)) << "no larger than designed";
}

TEST(WindowPlace, RestoredOnlyOnAScreenThatStillExists)
{
    const QMap<QString, QRect> screens = {{"A", QRect(0, 0, 1920, 1040)}, {"B", QRect(1920, 0, 1366, 728)}};
    const QRect primary = screens["A"];
    // On a screen that exists: where it was.
    EXPECT_EQ(InboxApp::placed_geometry("B", QRect(2000, 40, 1000, 600), screens, primary), QRect(2000, 40, 1000, 600));
    // Its screen is gone (a laptop off its dock): the first place on the primary screen.
    EXPECT_EQ(InboxApp::placed_geometry("C", QRect(4000, 40, 1000, 600), screens, primary),
              InboxApp::initial_geometry(primary));
    // The screen exists but the place is off it: the same.
    EXPECT_EQ(InboxApp::placed_geometry("B", QRect(9000, 40, 1000, 600), screens, primary),
              InboxApp::initial_geometry(primary));
    // Larger than the screen is now (its resolution went down): shrunk into it.
    const QRect shrunk = InboxApp::placed_geometry("B", QRect(1920, 0, 1900, 1000), screens, primary);
    EXPECT_TRUE(screens["B"].contains(shrunk));
    EXPECT_EQ(InboxApp::placed_geometry("A", QRect(), screens, primary), InboxApp::initial_geometry(primary));
}

class WindowFitTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        TempDataRoot::SetUp();
        // The user's window place goes to this test's own folder, never the real settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path(QStringLiteral("settings")));
        set_dnd_available_for_tests(true);
        theme::apply_to_application(*qApp);
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP")));
        m_cfg = std::make_shared<InboxConfig>(cfg);
        m_cfg->company_name = QStringLiteral("株式会社サンプル 法務部");
    }
    void TearDown() override
    {
        m_app.reset();
        QApplication::processEvents();
        qApp->setStyleSheet(QString());
        TempDataRoot::TearDown();
    }

    InboxApp& open_signed_in()
    {
        AuthService::create_user(*m_cfg, QStringLiteral("admin"), QStringLiteral("法務 太郎"), UserRole::ADMIN,
                                 QStringLiteral("password123"));
        m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
        m_app->show();
        m_app->after_login_user(AuthService::list_active_users(*m_cfg).first());
        settle();
        return *m_app;
    }

    qint64 add_incidents(int count, const QString& title = QStringLiteral("秘密保持契約書の確認依頼"))
    {
        qint64 last = 0;
        for (int i = 0; i < count; ++i)
            last = IncidentService::create_manual_incident(
                *m_cfg, {.title = title + QString::number(i + 1),
                         .actor = QStringLiteral("法務 太郎"),
                         .requester_name = QStringLiteral("営業部 山田"),
                         .due_date = i % 3 == 0 ? std::optional<QString>(QStringLiteral("2026-01-05")) : std::nullopt,
                         .body_text = QStringLiteral("お世話になっております。\n契約書をご確認ください。")});
        return last;
    }

    /// Where the keyboard is; the window itself when nothing has the focus (the test then
    /// fails on its expectations rather than on a null widget).
    QWidget* focused() const { return QApplication::focusWidget() ? QApplication::focusWidget() : m_app.get(); }

    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    InboxHomeFrame* home() const { return qobject_cast<InboxHomeFrame*>(m_app->screen(QStringLiteral("home"))); }

    /// Whether the shown screen fits the window without scrolling, and no button on it is
    /// squeezed below its own minimum or pushed outside the screen (scrolled panes aside).
    /// `scrolls`: at the smallest window a screen may scroll, as long as nothing is cut off.
    void expect_fits(const QString& what, bool scrolls = false)
    {
        SCOPED_TRACE(what.toStdString());
        auto* scroll = m_app->findChild<QScrollArea*>(QStringLiteral("contentScrollArea"));
        ASSERT_NE(scroll, nullptr);
        settle();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "wider than the window";
        if (!scrolls) {
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "taller than the window";
        }
        // Scrolling or not, the screen is never squeezed below its own minimum.
        QWidget* content = scroll->widget();
        EXPECT_GE(content->height(), content->minimumSizeHint().height());
        QWidget* panel = m_app->current_screen();
        ASSERT_NE(panel, nullptr);
        // A pane that scrolls only up and down must not be wider than its view: its right edge
        // would be cut off with no way to reach it.
        for (QScrollArea* pane : panel->findChildren<QScrollArea*>()) {
            if (pane->isVisible() && pane->widget() && pane->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
                EXPECT_LE(pane->widget()->width(), pane->viewport()->width()) << pane->objectName().toStdString();
            }
        }
        for (QAbstractButton* b : panel->findChildren<QAbstractButton*>()) {
            if (!b->isVisible() || inside_own_scroll(b, panel))
                continue;
            const QRect r(b->mapTo(panel, QPoint(0, 0)), b->size());
            EXPECT_TRUE(panel->rect().contains(r)) << b->objectName().toStdString() << " outside the screen";
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->objectName().toStdString() << " squeezed";
        }
    }

    static bool inside_own_scroll(QWidget* w, QWidget* panel)
    {
        for (QWidget* p = w->parentWidget(); p && p != panel; p = p->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(p) || qobject_cast<QTabWidget*>(p))
                return true;
        return false;
    }

    void shot(const QString& name)
    {
        settle();
        test::render_shot(*m_app, name);
    }

    std::shared_ptr<InboxConfig> m_cfg;
    test::ScriptedPrompter m_prompter;
    std::unique_ptr<InboxApp> m_app;
};

TEST_F(WindowFitTest, EveryScreenFitsTheSmallestWindow)
{
    m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
    m_app->show();
    m_app->resize(InboxApp::minimum_window_size());
    EXPECT_EQ(m_app->size(), InboxApp::minimum_window_size());
    expect_fits(QStringLiteral("setup"), true);
    AuthService::create_user(*m_cfg, QStringLiteral("admin"), QStringLiteral("法務 太郎"), UserRole::ADMIN,
                             QStringLiteral("password123"));
    m_app->show_login();
    expect_fits(QStringLiteral("login"), true);
    m_app->after_login_user(AuthService::list_active_users(*m_cfg).first());
    expect_fits(QStringLiteral("home, empty"), true);
    const qint64 id = add_incidents(20);
    m_app->refresh_home_list();
    expect_fits(QStringLiteral("home, with a list"), true);
    m_app->show_incident_detail(id);
    expect_fits(QStringLiteral("detail"), true);
    m_app->show_dashboard();
    auto* tabs = m_app->current_screen()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        expect_fits(QStringLiteral("dashboard tab ") + tabs->tabText(i), true);
    }
}

TEST_F(WindowFitTest, TheListGetsTheRoomOnALaptopScreen)
{
    open_signed_in();
    m_app->resize(InboxApp::initial_geometry(QRect(0, 0, 1366, 728)).size());
    DropZone* zone = home()->drop_zone();
    EXPECT_FALSE(zone->slim()) << "full size while there is nothing to list";
    add_incidents(30);
    m_app->refresh_home_list();
    settle();
    EXPECT_TRUE(zone->slim());
    EXPECT_TRUE(zone->button()->isVisible()) << "the slim line keeps its button";
    EXPECT_FALSE(zone->inner()->toolTip().isEmpty()) << "and its hint";

    QTableView* table = home()->table();
    const int rows = table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
    EXPECT_GE(rows, 12);
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible()) << "every column in view";
    QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(header->sectionResizeMode(IncidentListModel::TITLE), QHeaderView::Stretch);
    // Dates in full: the column is at least as wide as its widest text.
    const QString updated = table->model()->index(0, IncidentListModel::UPDATED).data().toString();
    EXPECT_EQ(updated.size(), 16);
    EXPECT_GE(header->sectionSize(IncidentListModel::UPDATED), table->fontMetrics().horizontalAdvance(updated));
    // The six cards take one line.
    QList<int> tops;
    for (const QString& key : InboxHomeFrame::CARD_KEYS)
        tops << home()->findChild<QWidget*>(QStringLiteral("summaryCard_") + key)->y();
    EXPECT_EQ(tops, QList<int>(6, tops.first()));
    shot(QStringLiteral("fit_home_1366"));

    // Narrow: the cards wrap rather than widen the window.
    m_app->resize(InboxApp::minimum_window_size());
    settle();
    expect_fits(QStringLiteral("home at the minimum"), true);
}

TEST_F(WindowFitTest, HeadingsSortAndTheDefaultOrderStays)
{
    open_signed_in();
    add_incidents(1, QStringLiteral("B件"));
    add_incidents(1, QStringLiteral("A件"));
    add_incidents(1, QStringLiteral("C件"));
    m_app->refresh_home_list();
    QTableView* table = home()->table();
    const auto column = [table](int c) {
        QStringList v;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            v << table->model()->index(r, c).data().toString();
        return v;
    };
    const QStringList latestFirst = {"C件1", "A件1", "B件1"};
    EXPECT_EQ(column(IncidentListModel::TITLE), latestFirst) << "latest update first until a heading is clicked";
    EXPECT_FALSE(table->horizontalHeader()->isSortIndicatorShown());

    QHeaderView* header = table->horizontalHeader();
    const auto click_heading = [header](int section) {
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    click_heading(IncidentListModel::TITLE);
    EXPECT_EQ(column(IncidentListModel::TITLE), (QStringList{"A件1", "B件1", "C件1"}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), int(IncidentListModel::TITLE));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    click_heading(IncidentListModel::TITLE);
    EXPECT_EQ(column(IncidentListModel::TITLE), (QStringList{"C件1", "B件1", "A件1"}));
    // A reload keeps the order the user chose.
    m_app->refresh_home_list();
    EXPECT_EQ(column(IncidentListModel::TITLE), (QStringList{"C件1", "B件1", "A件1"}));
}

TEST_F(WindowFitTest, KeyboardOnlyFromSignInToDetailAndBack)
{
    AuthService::create_user(*m_cfg, QStringLiteral("admin"), QStringLiteral("法務 太郎"), UserRole::ADMIN,
                             QStringLiteral("password123"));
    const qint64 id = add_incidents(3);
    m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
    m_app->show();
    QApplication::setActiveWindow(m_app.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_app.get()));
    settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("loginIdLineEdit"));
    QTest::keyClicks(focused(), QStringLiteral("admin"));
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClicks(focused(), QStringLiteral("password123"));
    QTest::keyClick(focused(), Qt::Key_Return);
    settle();
    // The morning digest lists the overdue incidents first; Esc puts it away.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("digestPanel") && w->isVisible()) {
            QTest::keyClick(focused(), Qt::Key_Escape);
            settle();
            m_app->activateWindow();
            settle();
        }
    ASSERT_NE(home(), nullptr);
    EXPECT_EQ(focused(), home()->search_box()) << "typing goes to the search";

    // Tab walks the screen in reading order: search, buttons, drop zone, the six cards.
    QStringList order;
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        order << focused()->objectName();
    }
    EXPECT_EQ(order, (QStringList{"newIncidentButton", "dashboardButton", "refreshButton", "chooseFilesButton",
                                  "summaryCard_new", "summaryCard_legal_w", "summaryCard_rqst_wait",
                                  "summaryCard_overdue", "summaryCard_today", "summaryCard_done_week",
                                  "includeCompletedButton"}));
    auto* newCard = home()->findChild<QWidget*>(QStringLiteral("summaryCard_new"));
    EXPECT_EQ(newCard->accessibleName(), QStringLiteral("未着手 3件"));
    EXPECT_FALSE(newCard->toolTip().isEmpty());
    newCard->setFocus();
    QTest::keyClick(newCard, Qt::Key_Space);
    ASSERT_TRUE(home()->active_card().has_value());
    EXPECT_EQ(*home()->active_card(), QStringLiteral("new"));
    QTest::keyClick(newCard, Qt::Key_Return);
    EXPECT_FALSE(home()->active_card().has_value()) << "Enter toggles it off again";

    // Ctrl+D: the dashboard; Esc: back home.
    QTest::keyClick(m_app.get(), Qt::Key_D, Qt::ControlModifier);
    settle();
    EXPECT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("dashboard")));
    QTest::keyClick(focused(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("home")));

    // A detail screen opened from the dashboard goes back to the dashboard, then home.
    m_app->show_dashboard();
    m_app->show_incident_detail(id);
    settle();
    ASSERT_TRUE(m_app->can_go_back());
    QTest::keyClick(m_app.get(), Qt::Key_Left, Qt::AltModifier);
    settle();
    EXPECT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("dashboard")));
    QTest::keyClick(m_app.get(), Qt::Key_Left, Qt::AltModifier);
    settle();
    EXPECT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("home")));
    // From the list it goes back to the list.
    m_app->show_incident_detail(id);
    settle();
    QTest::keyClick(focused(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("home")));

    // Ctrl+F puts the keyboard in the search from anywhere.
    m_app->show_dashboard();
    QTest::keyClick(m_app.get(), Qt::Key_F, Qt::ControlModifier);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), home()->search_box());
}

TEST_F(WindowFitTest, MenusHaveAccessKeysAndShortcuts)
{
    open_signed_in();
    QStringList titles;
    for (QAction* menu : m_app->menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"ファイル(&F)", "表示(&V)", "ヘルプ(&H)"}));
    QMap<QString, QString> keys;
    for (QAction* menu : m_app->menuBar()->actions())
        for (QAction* a : menu->menu()->actions())
            if (!a->shortcut().isEmpty()) // keyed by the text without its access key, 終了(&X)
                keys.insert(QString(a->text()).remove(QRegularExpression(QStringLiteral("\\(&[A-Z]\\)"))),
                            a->shortcut().toString(QKeySequence::PortableText));
    EXPECT_EQ(keys.value(S::MENU_NEW_INCIDENT), QStringLiteral("Ctrl+N"));
    EXPECT_EQ(keys.value(S::MENU_REFRESH), QStringLiteral("F5"));
    EXPECT_EQ(keys.value(S::MENU_SEARCH), QStringLiteral("Ctrl+F"));
    EXPECT_EQ(keys.value(S::MENU_DASHBOARD), QStringLiteral("Ctrl+D"));
    EXPECT_EQ(keys.value(S::MENU_EXIT), QStringLiteral("Ctrl+Q"));
    EXPECT_EQ(keys.value(S::MENU_BACK), QStringLiteral("Alt+Left"));

    // Enter presses the focused button, on a screen as in a dialog.
    auto* dash = home()->findChild<QPushButton*>(QStringLiteral("dashboardButton"));
    dash->setFocus();
    QTest::keyClick(dash, Qt::Key_Return);
    settle();
    EXPECT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("dashboard")));

    const QString about = m_app->about_text();
    for (const QString& part : {S::APP_VERSION, m_cfg->resolved_data_root(), m_cfg->resolved_db_path(),
                                QStringLiteral("ライセンス"), QStringLiteral("GMime"), QStringLiteral("OpenSSL"),
                                QStringLiteral("libxlsxwriter"), QStringLiteral("yaml-cpp")})
        EXPECT_TRUE(about.contains(part)) << part.toStdString();
}

TEST_F(WindowFitTest, PlaceIsRememberedPerUserAndRestored)
{
    open_signed_in();
    // Within the test screen (800×600 offscreen), above the minimum size.
    m_app->resize(780, 520);
    settle();
    m_app->close();
    m_app.reset();
    m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
    EXPECT_EQ(m_app->size(), QSize(780, 520));
}

TEST_F(WindowFitTest, SetupFillsTheLoginIdIntoTheLoginScreen)
{
    m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
    m_app->show();
    settle();
    for (const auto& [name, text] : {std::pair{"loginIdLineEdit", "houmu"}, {"displayNameLineEdit", "法務 太郎"},
                                     {"passwordLineEdit", "password123"}, {"confirmLineEdit", "password123"}}) {
        auto* field = m_app->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        field->setText(QString::fromUtf8(text));
    }
    // The window is not active when the login screen arrives (the completion box has just
    // closed): the password field must still be the one that takes the typing.
    QWidget box;
    box.show();
    box.activateWindow();
    settle();
    m_app->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
    settle();
    ASSERT_NE(m_app->screen(QStringLiteral("login")), nullptr);
    EXPECT_EQ(m_app->findChild<QLineEdit*>(QStringLiteral("loginIdLineEdit"))->text(), QStringLiteral("houmu"));
    EXPECT_EQ(m_app->focusWidget(), m_app->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")));
}

/// Scales 1, 1.5 and 2 each cover their own screens (one run per QT_SCALE_FACTOR).
QList<const ScreenCase*> screens_at_this_scale()
{
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
    QList<const ScreenCase*> cases;
    for (const ScreenCase& s : SCREENS) {
        const QString n = QString::fromLatin1(s.name);
        if ((scale >= 1.9 && n.endsWith("_200")) || (scale > 1.2 && scale < 1.9 && n.endsWith("_150"))
            || (scale <= 1.2 && n.endsWith("_100")))
            cases << &s;
    }
    return cases;
}

TEST_F(WindowFitTest, ScreensAtTheTargetSizes)
{
    // One run per scale: QT_SCALE_FACTOR=1 covers the laptop and the small screen, 1.5 and 2
    // the 1920×1080 screen.
    const QList<const ScreenCase*> cases = screens_at_this_scale();
    m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
    m_app->show();
    for (const ScreenCase* s : cases) {
        const QString size = QString::fromLatin1(s->name);
        m_app->resize(InboxApp::initial_geometry(s->available).size());
        m_app->show_setup();
        shot(QStringLiteral("setup_") + size);
        expect_fits(QStringLiteral("setup ") + size);
    }
    AuthService::create_user(*m_cfg, QStringLiteral("admin"), QStringLiteral("法務 太郎"), UserRole::ADMIN,
                             QStringLiteral("password123"));
    const qint64 id = add_incidents(40);
    for (const ScreenCase* s : cases) {
        const QString size = QString::fromLatin1(s->name);
        // At 200 % the window is 944×468 logical pixels, below the room these screens are laid
        // out for: they may scroll there, as long as nothing is cut off.
        const bool scrolls = size.endsWith(QStringLiteral("_200"));
        m_app->resize(InboxApp::initial_geometry(s->available).size());
        m_app->show_login();
        shot(QStringLiteral("login_") + size);
        m_app->after_login_user(AuthService::list_active_users(*m_cfg).first());
        shot(QStringLiteral("home_") + size);
        expect_fits(QStringLiteral("home ") + size, scrolls);
        m_app->show_incident_detail(id);
        shot(QStringLiteral("detail_") + size);
        expect_fits(QStringLiteral("detail ") + size, scrolls);
        m_app->show_dashboard();
        auto* tabs = m_app->current_screen()->findChild<QTabWidget*>();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            shot(QStringLiteral("dashboard%1_").arg(i) + size);
            expect_fits(QStringLiteral("dashboard ") + size, scrolls);
        }
        m_app->logout();
    }
}

/// A window fits the screen's free area, title bar included.
void expect_in_screen(const QWidget* w, const ScreenCase& s)
{
    EXPECT_LE(w->width(), s.available.width()) << w->objectName().toStdString();
    EXPECT_LE(w->height() + 32, s.available.height()) << w->objectName().toStdString();
}

TEST_F(WindowFitTest, DialogsAndPanelsAtTheTargetSizes)
{
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    // A Friday before a weekend and three holidays, so the digest has every kind of row.
    clock::FixedClock fixed(QDateTime(QDate(2026, 9, 18), QTime(9, 30)));
    for (const char* due : {"2026-09-16", "2026-09-18", "2026-09-21", "2026-09-24"})
        IncidentService::create_manual_incident(*m_cfg, {.title = QStringLiteral("期限 ") + QString::fromLatin1(due),
                                                         .actor = QStringLiteral("法務 太郎"),
                                                         .due_date = QString::fromLatin1(due)});
    // The first real mail of the corpus that draws a warning, registered once: its second
    // arrival shows both banners.
    const QDir corpus(QStringLiteral(TESSARY_CORPUS_DIR "/eml"));
    QString warned;
    for (const QString& name : corpus.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        MailParseResult r = parse_mail(corpus.filePath(name));
        const bool found = r.ok && !r.warnings.isEmpty();
        r.cleanup();
        if (found) {
            warned = name;
            break;
        }
    }
    ASSERT_FALSE(warned.isEmpty()) << "no mail of the corpus draws a warning";
    const QString mail = path(QStringLiteral("in/") + warned);
    QDir().mkpath(QFileInfo(mail).absolutePath());
    ASSERT_TRUE(QFile::copy(corpus.filePath(warned), mail));
    const auto parsed = [&] { return std::make_shared<MailParseResult>(parse_mail(mail)); };
    const auto open_dialog = [&]() -> NewIncidentDialog* {
        m_app->show_new_incident_dialog({.mail_result = parsed()});
        settle();
        for (auto* d : m_app->findChildren<NewIncidentDialog*>())
            if (d->isVisible())
                return d;
        return nullptr;
    };
    open_signed_in();
    if (DigestPanel* p = m_app->deadline_watch()->panel())
        p->close();
    NewIncidentDialog* first = open_dialog();
    ASSERT_NE(first, nullptr);
    first->submit();
    settle();

    for (const ScreenCase* s : screens_at_this_scale()) {
        const QString size = QString::fromLatin1(s->name);
        SCOPED_TRACE(s->name);
        m_app->resize(InboxApp::initial_geometry(s->available).size());
        NewIncidentDialog* d = open_dialog();
        ASSERT_NE(d, nullptr);
        ASSERT_FALSE(d->duplicates().empty());
        ASSERT_FALSE(d->mail_result()->warnings.isEmpty());
        const QSize screen(s->available.width(), s->available.height() + 40);
        d->resize(size_in_screen(screen, s->available.size(), NewIncidentDialog::SCREEN_SHARE));
        settle();
        expect_in_screen(d, *s);
        // Each banner line wraps to the dialog's width, whatever it is, and shows whole.
        auto* scroll = d->findChild<QScrollArea*>(QStringLiteral("formScrollArea"));
        ASSERT_NE(scroll, nullptr);
        const auto expect_banners_whole = [&] {
            const QList<WrapLabel*> lines = d->findChildren<WrapLabel*>();
            ASSERT_GE(lines.size(), 4);
            for (const WrapLabel* l : lines) {
                SCOPED_TRACE(l->objectName().toStdString());
                EXPECT_GE(l->height(), l->heightForWidth(l->width())) << "lines cut off at the bottom";
                EXPECT_LE(l->mapTo(scroll->viewport(), QPoint(l->width(), 0)).x(), scroll->viewport()->width());
                EXPECT_GE(l->width(), scroll->viewport()->width() - 80) << "as wide as the dialog";
            }
        };
        expect_banners_whole();
        test::render_shot(*d, QStringLiteral("new_incident_banners_") + size);
        const QSize opened = d->size();
        // The narrowest the dialog lets itself be on this screen (the test screen itself is
        // smaller than the ones the dialog must fit, so its own minimum is not used here).
        d->resize(QSize(560, 520).boundedTo(s->available.size() - QSize(0, 40)));
        settle();
        expect_banners_whole();
        test::render_shot(*d, QStringLiteral("new_incident_banners_narrowest_") + size);
        d->resize(opened.width() + 400, opened.height());
        settle();
        expect_banners_whole();

        WorkCalendarWidget* cal = d->findChild<DueDateAssist*>()->open_calendar();
        ASSERT_NE(cal, nullptr);
        settle();
        expect_in_screen(cal->window(), *s);
        test::render_shot(*cal->window(), QStringLiteral("due_calendar_") + size);
        cal->window()->close();
        d->cancel();
        settle();

        m_app->deadline_watch()->show_panel();
        settle();
        DigestPanel* panel = m_app->deadline_watch()->panel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->table()->rowCount(), 4);
        panel->resize(size_in_screen(screen, s->available.size(), DigestPanel::SCREEN_SHARE));
        settle();
        const QHeaderView* header = panel->table()->horizontalHeader();
        EXPECT_LE(header->length(), panel->table()->viewport()->width()) << "every column in view";
        expect_in_screen(panel, *s);
        test::render_shot(*panel, QStringLiteral("digest_") + size);
        panel->close();
        settle();
    }
}

TEST(ThemeContrast, ColourPairsMeetTheirRatios)
{
    using namespace theme;
    const struct
    {
        const char* what;
        const char* fg;
        const char* bg;
        double at_least;
    } pairs[] = {
        // Body text 4.5:1.
        {"text on paper", CLR_TEXT, CLR_BG, 4.5},
        {"body on paper", CLR_BODY, CLR_BG, 4.5},
        {"muted on paper", CLR_MUTED, CLR_BG, 4.5},
        {"muted on ivory", CLR_MUTED, CLR_SUB_BG, 4.5},
        {"muted on card", CLR_MUTED, CLR_CARD, 4.5},
        {"muted on hovered card", CLR_MUTED, CLR_CARD_HOV, 4.5},
        {"footer", CLR_FOOTER_FG, CLR_FOOTER_BG, 4.5},
        {"header sub", CLR_HDR_SUB, CLR_HDR_BG, 4.5},
        {"header", CLR_HDR_FG, CLR_HDR_BG, 4.5},
        {"primary button", CLR_BTN_PRI_FG, CLR_BTN_PRI_BG, 4.5},
        {"secondary button", CLR_BTN_SEC_FG, CLR_BTN_SEC_BG, 4.5},
        {"ghost button", CLR_BTN_GHOST_FG, CLR_BG, 4.5},
        {"table heading", CLR_TBL_HDR_FG, CLR_TBL_HDR_BG, 4.5},
        {"selected row", CLR_TBL_SELECT_FG, CLR_TBL_SELECT, 4.5},
        {"overdue row", CLR_STATUS_DANGER, CLR_TBL_ROW_ODD, 4.5},
        // A selected summary card is filled with its accent.
        {"selected card, danger", CLR_CARD_SELECTED_FG, CLR_STATUS_DANGER, 4.5},
        {"selected card, info", CLR_CARD_SELECTED_FG, CLR_STATUS_INFO, 4.5},
        {"selected card, ok", CLR_CARD_SELECTED_FG, CLR_STATUS_OK, 4.5},
        {"selected card, neutral", CLR_CARD_SELECTED_FG, CLR_STATUS_NEUTRAL, 4.5},
        {"focus ring around a selected card", CLR_FOCUS_ON_DARK, CLR_BG, 3.0},
        // Non-text: outlines and focus rings 3:1 against what they sit on.
        {"field outline on card", CLR_FIELD_BORDER, CLR_CARD, 3.0},
        {"field outline on paper", CLR_FIELD_BORDER, CLR_BG, 3.0},
        {"field outline on ivory", CLR_FIELD_BORDER, CLR_SUB_BG, 3.0},
        {"secondary button outline", CLR_BTN_SEC_BORDER, CLR_BG, 3.0},
        {"focus ring on paper", CLR_FOCUS, CLR_BG, 3.0},
        {"focus ring on card", CLR_FOCUS, CLR_CARD, 3.0},
        {"focus ring on a primary button", CLR_FOCUS_ON_DARK, CLR_BTN_PRI_BG, 3.0},
        {"focus ring of a primary button on paper", CLR_FOCUS_ON_DARK, CLR_BG, 3.0},
    };
    for (const auto& p : pairs)
        EXPECT_GE(contrast_ratio(QColor(p.fg), QColor(p.bg)), p.at_least) << p.what;
    // Chips and cards: every status and waiting colour pair as text.
    for (const auto* table : {&STATUS_BG, &WAITING_BG}) {
        const auto& fgs = table == &STATUS_BG ? STATUS_FG : WAITING_FG;
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            EXPECT_GE(contrast_ratio(QColor(fgs.value(it.key())), QColor(it.value())), 4.5) << it.key().toStdString();
    }
    EXPECT_NEAR(contrast_ratio(QColor("#000000"), QColor("#ffffff")), 21.0, 1e-9);
}

} // namespace
