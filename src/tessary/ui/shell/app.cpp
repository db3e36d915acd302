/*
 * Runs the main window: it places and restores the window, builds the menu and status bar, and
 * keeps a map of keyed screens, one of which is shown inside a scroll area. Screen changes go
 * through put, which stores a widget under its key and switches to it, and destroy, which removes
 * it; show_home, show_incident_detail and show_dashboard rebuild their screen on each call.
 * Sign-in state lives in current_user and its sibling fields: an empty current_user disables the
 * signed-in menu entries and back navigation and stops most show functions. Detail screens use
 * keys "detail_<id>", which refresh and back navigation read.
 */
#include "tessary/ui/shell/app.h"

#include "tessary/core/logging.h"
#include "tessary/services/auth_service.h"
#include "tessary/services/document_indexer.h"
#include "tessary/core/strings.h"
#include "tessary/ui/dashboard/dashboard_frame.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/form_guard.h"
#include "tessary/ui/incident/incident_detail_frame.h"
#include "tessary/ui/shell/deadline_watch.h"
#include "tessary/ui/shell/idle_lock.h"
#include "tessary/ui/shell/login_frame.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/shell/setup_wizard_frame.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/widgets/widget_helpers.h"
#include "tessary/ui/admin/user_admin_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcApp, "tessary.ui.app")
const QString SEP = QStringLiteral("  |  ");
} // namespace

InboxApp::InboxApp(std::shared_ptr<InboxConfig> config, Prompter& prompter, ScreenFactories factories,
                   QWidget* parent)
    : QMainWindow(parent), cfg(std::move(config)), m_prompter(prompter), m_factories(std::move(factories))
{
    // Qt's own drag and drop needs no special base window: widgets opt in one by one.
    apply_scaling_and_look();
    install_wheel_guard();
    setWindowTitle(S::APP_TITLE);
    setMinimumSize(minimum_window_size());
    place_window();

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setFrameShape(QFrame::Panel);
    m_status->setFrameShadow(QFrame::Sunken);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_status->setContentsMargins(8, 2, 8, 2);
    statusBar()->addWidget(m_status, 1);
    statusBar()->setSizeGripEnabled(false);
    // m_status must exist before this call. Its update_actions finds no menu actions yet;
    // build_menu calls it again at its end.
    update_status();

    // Created before start_auth_flow, since signing in and logout call into both.
    m_deadlines = new DeadlineWatch(*this);
    m_idleLock = new IdleLock(*this);
    build_menu();

    // A screen whose minimum layout no longer fits the window scrolls instead of being cut off.
    auto* scroll = new QScrollArea(this);
    make_scroll_area_pass_focus(scroll);
    scroll->setObjectName(QStringLiteral("contentScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_content = new QWidget(scroll);
    m_content->setObjectName(QStringLiteral("contentArea"));
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    scroll->setWidget(m_content);
    setCentralWidget(scroll);

    // Last, because the screens it puts are parented to m_content and added to its layout.
    start_auth_flow();
}

InboxApp::~InboxApp() = default;

void InboxApp::start_document_indexing()
{
    // A second call returns here, so the label and the indexer are created once.
    if (m_indexer)
        return;
    m_documents = new QLabel(this);
    m_documents->setObjectName(QStringLiteral("documentIndexLabel"));
    m_documents->setContentsMargins(8, 2, 8, 2);
    m_documents->hide();
    statusBar()->addPermanentWidget(m_documents);
    m_indexer = std::make_unique<DocumentIndexer>(*cfg);
    connect(m_indexer.get(), &DocumentIndexer::progress, this,
            [this](qint64 done, qint64 total) {
                // The English locale gives grouped digits whatever the system locale is.
                const QLocale c(QLocale::English); // "5,000"
                m_documents->setText(S::fill(S::DOC_TEXT_PROGRESS, {{"done", c.toString(done)}, {"total", c.toString(total)}}));
                // The label hides once done reaches total, e.g. 5000 of 5000.
                m_documents->setVisible(done < total);
            },
            Qt::QueuedConnection);
    m_indexer->start();
}

bool InboxApp::scaling_applies(double quotient)
{
    // Both ends inclusive; e.g. a 96 dpi monitor gives 96 / 72 ≈ 1.33, inside the range.
    return quotient >= 0.8 && quotient <= 3.5;
}

void InboxApp::apply_scaling_and_look()
{
    // Qt scales per monitor itself and point sizes stay physical; the quotient is only checked
    // and logged so a strange monitor report is visible in the log.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const double quotient = s->physicalDotsPerInch() / 72.0;
        qCDebug(lcApp) << "pixels per point" << quotient << "in range" << scaling_applies(quotient);
    }
    const QStringList styles = QStyleFactory::keys();
    // The first style present, in this order, wins; when none is present the application keeps its
    // style.
    for (const QString& wanted : {QStringLiteral("windowsvista"), QStringLiteral("macos"), QStringLiteral("Fusion")}) {
        if (styles.contains(wanted, Qt::CaseInsensitive)) {
            QApplication::setStyle(wanted);
            break;
        }
    }
}

void InboxApp::build_menu()
{
    // Written out rather than taken from QKeySequence's standard keys, which differ by
    // platform (Quit has none on Windows). Ctrl reads as ⌘ on macOS.
    // Every entry has an access key, written the Japanese way after the text: 終了(&X). An
    // ellipsis stays last: ユーザー管理(&U)….
    const auto keyed = [](const QString& text, char key) {
        const QString mark = QStringLiteral("(&") + QLatin1Char(key) + QLatin1Char(')');
        // chopped(1) removes just the trailing ellipsis character so the mark goes before it.
        if (text.endsWith(QStringLiteral("…")))
            return QString(text.chopped(1) + mark + QStringLiteral("…"));
        return QString(text + mark);
    };
    const auto add = [this, keyed](QMenu* menu, const QString& text, char key, const QKeySequence& keys, auto&& slot) {
        QAction* action = menu->addAction(keyed(text, key), this, std::forward<decltype(slot)>(slot));
        // An empty sequence leaves the entry without a shortcut.
        if (!keys.isEmpty())
            action->setShortcut(keys);
        return action;
    };
    QMenu* file = menuBar()->addMenu(S::MENU_FILE);
    file->setTearOffEnabled(false);
    // Entries collected in m_signedInActions are enabled together by update_actions; Exit and
    // About are left out and stay usable while signed out.
    m_signedInActions << add(file, S::MENU_NEW_INCIDENT, 'N', QKeySequence(Qt::CTRL | Qt::Key_N), [this] { show_new_incident_dialog(); });
    m_signedInActions << add(file, S::MENU_DIGEST, 'T', {}, [this] { m_deadlines->show_panel(); });
    file->addSeparator();
    m_signedInActions << add(file, S::MENU_USER_ADMIN, 'U', {}, [this] { show_user_admin_dialog(); });
    file->addSeparator();
    m_signedInActions << add(file, S::MENU_LOGOUT, 'L', {}, [this] { logout(); });
    add(file, S::MENU_EXIT, 'X', QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });

    QMenu* view = menuBar()->addMenu(S::MENU_VIEW);
    view->setTearOffEnabled(false);
    m_signedInActions << add(view, S::MENU_HOME, 'I', {}, [this] { show_home(); });
    m_signedInActions << add(view, S::MENU_DASHBOARD, 'D', QKeySequence(Qt::CTRL | Qt::Key_D), [this] { show_dashboard(); });
    m_signedInActions << add(view, S::MENU_REFRESH, 'R', QKeySequence(Qt::Key_F5), [this] { refresh_current(); });
    m_signedInActions << add(view, S::MENU_SEARCH, 'F', QKeySequence(Qt::CTRL | Qt::Key_F), [this] { focus_search(); });
    view->addSeparator();
    // Kept apart from the signed-in entries because can_go_back, not sign-in alone, decides
    // whether it is enabled.
    m_backAction = add(view, S::MENU_BACK, 'B', QKeySequence(Qt::ALT | Qt::Key_Left), [this] { go_back(); });

    QMenu* help = menuBar()->addMenu(S::MENU_HELP);
    help->setTearOffEnabled(false);
    add(help, S::MENU_ABOUT, 'A', {}, [this] { show_about(); });
    update_actions();
}

void InboxApp::update_actions()
{
    for (QAction* action : std::as_const(m_signedInActions))
        action->setEnabled(!current_user.isEmpty());
    if (m_backAction)
        m_backAction->setEnabled(can_go_back());
}

void InboxApp::refresh_current()
{
    // F5 renews what is on the screen: the home list, or the dashboard and detail screens.
    if (m_current && m_current == screen(QStringLiteral("dashboard"))) {
        show_dashboard();
        return;
    }
    if (m_current && m_current->objectName() == QLatin1String("incidentDetailFrame")) {
        for (const auto& [key, panel] : m_screens)
            if (panel == m_current && key.startsWith(QStringLiteral("detail_"))) {
                // mid(7) skips the seven characters of "detail_": "detail_42" reopens incident 42,
                // rebuilding its screen from the database.
                show_incident_detail(key.mid(7).toLongLong());
                return;
            }
    }
    // Also reached when the shown screen matched no detail key or nothing is shown.
    refresh_home_list();
}

QSize InboxApp::minimum_window_size()
{
    return {760, 440};
}

QRect InboxApp::initial_geometry(const QRect& available)
{
    // Room for the window frame (title bar, borders), which the available area still contains.
    constexpr int FRAME_W = 16;
    constexpr int FRAME_H = 40;
    const QSize wanted(1280, 800);
    // Example: an available area of 1366×728 bounds 1280×800 to 1280×688, which is above the
    // 760×440 minimum and stays.
    const QSize size = wanted.boundedTo(QSize(available.width() - FRAME_W, available.height() - FRAME_H))
                           .expandedTo(minimum_window_size());
    const int x = available.x() + std::max(0, (available.width() - size.width()) / 2);
    // Continuing the example, x = (1366 − 1280) / 2 = 43 and y = max(32, (728 − 688 + 32) / 2) =
    // 36, each added to the area's origin.
    const int y = available.y() + std::max(FRAME_H - 8, (available.height() - size.height() + FRAME_H - 8) / 2);
    return {QPoint(x, y), size};
}

QRect InboxApp::placed_geometry(const QString& saved_screen, const QRect& saved, const QMap<QString, QRect>& screens,
                                const QRect& primary)
{
    const auto it = screens.constFind(saved_screen);
    // The saved place is used only when it is valid and a screen of the saved name still exists;
    // otherwise the window is centred on the primary screen.
    if (saved.isValid() && it != screens.cend()) {
        const QRect area = *it;
        // The top of the window, where it is grabbed, must lie on that screen.
        if (area.intersects(QRect(saved.topLeft(), QSize(saved.width(), 32)))) {
            // The size is clipped to the screen, then grown to the minimum; each clamp pins the
            // window inside, and std::max keeps the bounds ordered when it is wider or taller than
            // the area, e.g. width 800 at left 1500 on a 1920-wide area moves to 1120.
            QRect placed(saved.topLeft(), saved.size().boundedTo(area.size()).expandedTo(minimum_window_size()));
            placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() + 1 - placed.width())));
            placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height())));
            return placed;
        }
    }
    return initial_geometry(primary);
}

namespace {
QSettings window_settings()
{
    // An INI file under the user's own settings folder: the place is the user's, not the
    // department's, and the configuration file stays untouched.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessary"), QStringLiteral("quorin-inbox"));
}
} // namespace

void InboxApp::place_window()
{
    QMap<QString, QRect> screens;
    for (const QScreen* s : QGuiApplication::screens())
        screens.insert(s->name(), s->availableGeometry());
    const QScreen* primary = QGuiApplication::primaryScreen();
    // This fixed area is used only when no primary screen is reported.
    const QRect primaryArea = primary ? primary->availableGeometry() : QRect(0, 0, 1366, 728);
    const QSettings settings = window_settings();
    const QRect placed = placed_geometry(settings.value(QStringLiteral("window/screen")).toString(),
                                         settings.value(QStringLiteral("window/geometry")).toRect(), screens, primaryArea);
    resize(placed.size());
    move(placed.topLeft());
    // Maximised after the normal geometry is set, so leaving the maximised state returns to the
    // saved size.
    if (settings.value(QStringLiteral("window/maximized")).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void InboxApp::save_window_place() const
{
    QSettings settings = window_settings();
    const bool maximized = isMaximized();
    settings.setValue(QStringLiteral("window/maximized"), maximized);
    // While maximised, normalGeometry stores the unmaximised place rather than the full screen.
    const QRect place = maximized ? normalGeometry() : geometry();
    settings.setValue(QStringLiteral("window/geometry"), place);
    if (const QScreen* s = QWidget::screen())
        settings.setValue(QStringLiteral("window/screen"), s->name());
}

void InboxApp::closeEvent(QCloseEvent* event)
{
    save_window_place();
    QMainWindow::closeEvent(event);
}

void InboxApp::keyPressEvent(QKeyEvent* event)
{
    // Esc reaches the window only when the focused control did not use it. Text typed in a
    // field stays: Esc there does not leave the screen.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && can_go_back()) {
        const QWidget* focus = QApplication::focusWidget();
        const auto* line = qobject_cast<const QLineEdit*>(focus);
        const auto* plain = qobject_cast<const QPlainTextEdit*>(focus);
        // Only a non-empty, editable field keeps Esc from going back; an empty or read-only field
        // lets it through.
        const bool typed = (line && !line->isReadOnly() && !line->text().isEmpty())
                           || (plain && !plain->isReadOnly() && !plain->toPlainText().isEmpty());
        if (!typed) {
            go_back();
            event->accept();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

bool InboxApp::can_go_back() const
{
    if (!m_current || current_user.isEmpty())
        return false;
    for (const auto& [key, panel] : m_screens)
        if (panel == m_current)
            return key == QLatin1String("dashboard") || key.startsWith(QStringLiteral("detail_"));
    return false;
}

void InboxApp::go_back()
{
    if (!can_go_back())
        return;
    // can_go_back has already limited the shown screen to the dashboard or a detail screen, so
    // anything not the dashboard is a detail.
    const bool onDetail = m_current != screen(QStringLiteral("dashboard"));
    if (onDetail && m_detailReturn == QLatin1String("dashboard")) {
        show_dashboard();
        // Back to the tab and the row the user came from, not to the first tab.
        if (auto* dash = qobject_cast<DashboardFrame*>(screen(QStringLiteral("dashboard"))); dash && m_dashboardPlace)
            dash->restore(*m_dashboardPlace);
    } else
        show_home();
}

void InboxApp::focus_search()
{
    if (current_user.isEmpty())
        return;
    if (!m_current || m_current != screen(QStringLiteral("home")))
        show_home();
    if (QWidget* home = screen(QStringLiteral("home")))
        if (auto* box = home->findChild<QLineEdit*>(QStringLiteral("searchLineEdit"))) {
            // Selecting the existing text lets new typing replace the previous search.
            box->setFocus(Qt::ShortcutFocusReason);
            box->selectAll();
        }
}

void InboxApp::show_status_message(const QString& text)
{
    // The message replaces the status bar's normal widgets for 4000 ms.
    statusBar()->showMessage(text, 4000);
}

QString InboxApp::status_text() const
{
    return S::APP_NAME + SEP + QStringLiteral("ユーザー: ")
        + (current_user.isEmpty() ? QStringLiteral("—") : current_user) + SEP + QStringLiteral("DB: ")
        + cfg->resolved_db_path() + SEP + (is_dnd_available() ? QStringLiteral("D&D: 有効") : QStringLiteral("D&D: 無効"));
}

void InboxApp::update_status()
{
    m_status->setText(status_text());
    update_actions();
}

QString InboxApp::about_text() const
{
    QString database = cfg->resolved_db_path();
    // A non-empty db_url is shown as PostgreSQL; a URL that fails to parse still lets the about
    // box open, showing only the word.
    if (!cfg->db_url.trimmed().isEmpty()) {
        try {
            database = QStringLiteral("PostgreSQL ") + parse_db_url(cfg->db_url).display();
        } catch (const std::exception&) {
            database = QStringLiteral("PostgreSQL");
        }
    } else {
        database = QStringLiteral("SQLite ") + database;
    }
    return S::fill(S::ABOUT_TEXT, {{"app", S::APP_NAME},
                                   {"version", app_version_label()},
                                   {"build", S::APP_BUILD_STAMP},
                                   {"subtitle", S::APP_SUBTITLE},
                                   {"data_root", cfg->resolved_data_root()},
                                   {"database", database},
                                   {"notices", S::ABOUT_NOTICES}});
}

void InboxApp::show_about()
{
    m_prompter.info(this, S::MENU_ABOUT, about_text());
}

QWidget* InboxApp::screen(const QString& key) const
{
    const auto it = m_screens.find(key);
    // Both a missing key and a screen whose widget is already deleted give nullptr, the QPointer
    // having cleared itself.
    return it == m_screens.end() ? nullptr : it->second.data();
}

QStringList InboxApp::screen_keys() const
{
    QStringList keys;
    for (const auto& [key, panel] : m_screens)
        if (panel)
            keys << key;
    return keys;
}

void InboxApp::switch_to(QWidget* panel)
{
    // The previous screen is only hidden here; it leaves the map and is deleted only through
    // destroy.
    if (m_current && m_current != panel)
        m_current->hide();
    m_content->layout()->addWidget(panel);
    panel->show();
    m_current = panel;
    update_actions();
    // The keyboard starts on the new screen: its focus proxy (the home screen's search box) or
    // its first control, so Tab and typing work without the mouse.
    QTimer::singleShot(0, this, [this, panel = QPointer<QWidget>(panel)] {
        if (panel && panel == m_current)
            focus_current_screen();
    });
}

void InboxApp::focus_current_screen()
{
    QWidget* panel = m_current;
    // The window's own focus widget: a window not yet active again (a message box just
    // closed) has none at application level, yet the screen may have chosen its field.
    QWidget* focused = focusWidget();
    // Nothing is done when the keyboard is already on a visible control inside the screen.
    if (!panel || !panel->isVisible() || (focused && focused->isVisible() && panel->isAncestorOf(focused)))
        return;
    if (panel->focusProxy()) {
        panel->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Walks the focus chain from the panel until it comes back round, taking the first visible,
    // enabled, Tab-reachable descendant.
    for (QWidget* w = panel->nextInFocusChain(); w && w != panel; w = w->nextInFocusChain()) {
        if (panel->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void InboxApp::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A window manager may activate the window only after the screen has set its focus (at
    // sign-in the login screen that had the keyboard is gone by then, and a panel opened
    // beside the window may have been active meanwhile): on activation the keyboard goes to
    // the shown screen again unless it already is there.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        focus_current_screen();
}

void InboxApp::put(const QString& key, QWidget* panel)
{
    // An earlier widget under the same key is not deleted here; the show functions call destroy or
    // destroy_all before put.
    m_screens[key] = panel;
    switch_to(panel);
}

void InboxApp::destroy(const QString& key)
{
    const auto it = m_screens.find(key);
    if (it == m_screens.end())
        return;
    if (QWidget* panel = it->second.data()) {
        // Clearing m_current first keeps switch_to and the focus code from touching a screen that
        // is about to go.
        if (m_current == panel)
            m_current = nullptr;
        panel->hide();
        panel->deleteLater();
        panel->setParent(nullptr); // out of the content area at once; deleted by the event loop
    }
    m_screens.erase(it);
}

void InboxApp::destroy_all()
{
    // The keys are copied first because destroy erases entries from m_screens, which would break a
    // loop over the map itself.
    const QStringList keys = [this] {
        QStringList k;
        for (const auto& entry : m_screens)
            k << entry.first;
        return k;
    }();
    for (const QString& key : keys)
        destroy(key);
    m_screens.clear();
    m_current = nullptr;
}

void InboxApp::start_auth_flow()
{
    bool any = false;
    try {
        // A failing read leads to the login screen with an error, never to setup.
        any = AuthService::has_any_active_user(*cfg);
    } catch (const std::exception& e) {
        // Never the setup screen on a database that could not be read: it may hold users.
        logging::error(lcApp(), QStringLiteral("has_any_active_user 失敗（ログイン画面で続行）"), e);
        show_login();
        m_prompter.error(this, S::ERR_TITLE, S::fill(S::ERR_USERS_UNREADABLE, {{"detail", QString::fromUtf8(e.what())}}));
        return;
    }
    if (any)
        show_login();
    else
        show_setup();
}

void InboxApp::show_setup()
{
    destroy_all();
    put(QStringLiteral("setup"), new SetupWizardFrame(m_content, *this));
}

void InboxApp::show_login(const QString& login_id)
{
    destroy_all();
    auto* login = new LoginFrame(m_content, *this);
    if (!login_id.isEmpty())
        login->set_login_id(login_id);
    put(QStringLiteral("login"), login);
}

void InboxApp::apply_signed_in_user(const User& user)
{
    current_user_login_id = user.login_id;
    // An empty display name falls back to the login id, which then also becomes current_user.
    current_user_display_name = user.display_name.isEmpty() ? user.login_id : user.display_name;
    current_user_role = user.role;
    current_user = current_user_display_name;
    update_status();
    // Screens already built get the new name in their header labels at once.
    for (const auto& [key, panel] : m_screens)
        if (panel)
            for (QLabel* name : panel->findChildren<QLabel*>(QStringLiteral("userNameLabel")))
                name->setText(current_user);
}

void InboxApp::after_login_user(const User& user)
{
    apply_signed_in_user(user);
    destroy(QStringLiteral("login"));
    show_home();
    if (!m_waitingFiles.isEmpty()) {
        // exchange empties the list before open_files runs, so the same files are not queued or
        // opened twice.
        const QStringList files = std::exchange(m_waitingFiles, {});
        open_files(files);
    }
    m_deadlines->signed_in();
    m_idleLock->reset();
}

void InboxApp::logout()
{
    m_deadlines->signed_out();
    current_user.clear();
    current_user_login_id.clear();
    current_user_display_name.clear();
    current_user_role.clear();
    update_status();
    // All screens are torn down after the user fields are cleared, and start_auth_flow then
    // chooses setup or login afresh.
    destroy_all();
    start_auth_flow();
}

QStringList InboxApp::get_legal_users() const
{
    try {
        QStringList names;
        for (const User& u : AuthService::list_active_users(*cfg))
            names << (u.display_name.isEmpty() ? u.login_id : u.display_name);
        // An empty user list, like a failed read, falls back to the configured legal_users.
        if (!names.isEmpty())
            return names;
    } catch (const std::exception& e) {
        logging::error(lcApp(), QStringLiteral("get_legal_users: list_active_users 失敗"), e);
    }
    return cfg->legal_users;
}

QWidget* InboxApp::build_placeholder_home()
{
    auto* panel = new QWidget(m_content);
    panel->setObjectName(QStringLiteral("homeFrame"));
    set_background(panel, QString::fromLatin1(theme::CLR_BG));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    build_app_header(panel, {.user_name = current_user});
    layout->addStretch(1);
    return panel;
}

void InboxApp::show_home()
{
    const QStringList keys = screen_keys();
    // Home and every detail screen are destroyed; a dashboard screen survives and is rebuilt only
    // by show_dashboard.
    for (const QString& key : keys)
        if (key == QStringLiteral("home") || key.startsWith(QStringLiteral("detail_")))
            destroy(key);
    // Without a home factory a bare screen with only the header is shown.
    QWidget* home = m_factories.home ? m_factories.home(m_content, *this) : build_placeholder_home();
    put(QStringLiteral("home"), home);
}

void InboxApp::show_incident_detail(qint64 incident_id)
{
    const QString key = QStringLiteral("detail_%1").arg(incident_id);
    // Opened from the dashboard, it goes back there; from anywhere else (the list, a new
    // incident, another detail screen) to the home screen, as before.
    if (m_current && m_current == screen(QStringLiteral("dashboard"))) {
        m_detailReturn = QStringLiteral("dashboard");
        if (const auto* dash = qobject_cast<const DashboardFrame*>(m_current.data()))
            m_dashboardPlace = std::make_shared<DashboardPlace>(dash->place());
    } else if (!(m_current && m_current->objectName() == QLatin1String("incidentDetailFrame")))
        m_detailReturn = QStringLiteral("home");
    // Opening an incident already shown replaces its screen with a freshly read one.
    destroy(key);
    QWidget* detail = m_factories.detail ? m_factories.detail(m_content, *this, incident_id)
                                         : build_incident_detail(m_content, *this, incident_id);
    if (!detail)
        return; // the screen could not read its incident and has shown the home screen
    put(key, detail);
}

void InboxApp::show_dashboard()
{
    if (current_user.isEmpty())
        return;
    destroy(QStringLiteral("dashboard"));
    put(QStringLiteral("dashboard"), m_factories.dashboard ? m_factories.dashboard(m_content, *this)
                                                           : new DashboardFrame(m_content, *this));
}

void InboxApp::refresh_home_list()
{
    if (current_user.isEmpty())
        return;
    QWidget* home = screen(QStringLiteral("home"));
    // With no home screen built yet, the list is created rather than refreshed.
    if (!home) {
        show_home();
        return;
    }
    try {
        if (m_factories.refresh_home)
            m_factories.refresh_home(home);
    } catch (const std::exception& e) {
        logging::error(lcApp(), QStringLiteral("home refresh 失敗"), e);
    }
    // Deadlines are checked after every refresh, even one that threw.
    m_deadlines->check();
}

void InboxApp::show_new_incident_dialog(const NewIncidentRequest& request)
{
    if (current_user.isEmpty()) {
        m_prompter.warning(this, S::ERR_TITLE, QStringLiteral("ログインしてから受付を登録してください。"));
        return;
    }
    if (!m_factories.new_incident_dialog)
        return;
    // After creation the home list is refreshed, any error ignored, and the new incident's screen
    // opened.
    m_factories.new_incident_dialog(*this, request, [this](qint64 id) {
        if (QWidget* home = screen(QStringLiteral("home"))) {
            try {
                if (m_factories.refresh_home)
                    m_factories.refresh_home(home);
            } catch (...) {
                // The new incident's screen opens whatever the list did.
            }
        }
        show_incident_detail(id);
    });
}

void InboxApp::open_files(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // A hand-over from a later start: bring this window to the user.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    if (current_user.isEmpty()) {
        // Queued until after_login_user opens them once someone signs in.
        m_waitingFiles << paths;
        logging::info(lcApp(), QStringLiteral("ファイル %1 件をログイン後に開きます").arg(paths.size()));
        return;
    }
    if (m_current != screen(QStringLiteral("home")) || !screen(QStringLiteral("home")))
        show_home();
    logging::info(lcApp(), QStringLiteral("ファイル %1 件を受け取りました").arg(paths.size()));
    // Without a drop handler the files go straight to a new-incident dialog.
    if (m_factories.drop_on_home)
        m_factories.drop_on_home(screen(QStringLiteral("home")), paths);
    else
        show_new_incident_dialog({.drop_files = paths});
}

void InboxApp::show_user_admin_dialog()
{
    if (current_user_login_id.isEmpty()) {
        m_prompter.warning(this, S::ERR_TITLE, QStringLiteral("ログインしてからユーザー管理を開いてください。"));
        return;
    }
    // The role cached at sign-in may have been taken away (or the name changed) on another PC
    // meanwhile: the stored user decides, and the header follows it.
    std::optional<User> stored;
    try {
        // The user is read again, so the stored role and active flag decide rather than what was
        // cached at sign-in.
        stored = AuthService::find_user(*cfg, current_user_login_id);
    } catch (const std::exception& e) {
        logging::error(lcApp(), QStringLiteral("ユーザー管理: 操作ユーザーの再取得失敗"), e);
        m_prompter.error(this, S::ERR_TITLE, QString::fromUtf8(e.what()));
        return;
    }
    // Only an active stored user refreshes the cached name and role.
    if (stored && stored->is_active)
        apply_signed_in_user(*stored);
    if (!stored || !stored->is_active || stored->role != UserRole::ADMIN) {
        m_prompter.warning(this, S::USER_ADMIN_TITLE, S::USER_ADMIN_MSG_PERMISSION);
        return;
    }
    if (m_factories.user_admin_dialog) {
        m_factories.user_admin_dialog(*this);
        return;
    }
    UserAdminDialog dialog(*this);
    // exec blocks until the dialog closes; the dialog lives on the stack and is destroyed on
    // return.
    dialog.exec();
}

} // namespace tessary::ui
