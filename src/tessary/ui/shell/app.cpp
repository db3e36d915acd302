#include "tessary/ui/shell/app.h"

#include "tessary/core/logging.h"
#include "tessary/services/auth_service.h"
#include "tessary/services/document_indexer.h"
#include "tessary/core/strings.h"
#include "tessary/ui/dashboard/dashboard_frame.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/incident/incident_detail_frame.h"
#include "tessary/ui/shell/login_frame.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/shell/setup_wizard_frame.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/admin/user_admin_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyleFactory>
#include <QVBoxLayout>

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
    setWindowTitle(S::APP_TITLE);
    resize(1280, 780);
    setMinimumSize(1024, 640);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setFrameShape(QFrame::Panel);
    m_status->setFrameShadow(QFrame::Sunken);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_status->setContentsMargins(8, 2, 8, 2);
    statusBar()->addWidget(m_status, 1);
    statusBar()->setSizeGripEnabled(false);
    update_status();

    build_menu();

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("contentArea"));
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(m_content);

    start_auth_flow();
}

InboxApp::~InboxApp() = default;

void InboxApp::start_document_indexing()
{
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
                const QLocale c(QLocale::English); // "5,000"
                m_documents->setText(S::fill(S::DOC_TEXT_PROGRESS, {{"done", c.toString(done)}, {"total", c.toString(total)}}));
                m_documents->setVisible(done < total);
            },
            Qt::QueuedConnection);
    m_indexer->start();
}

bool InboxApp::scaling_applies(double quotient)
{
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
    for (const QString& wanted : {QStringLiteral("windowsvista"), QStringLiteral("macos"), QStringLiteral("Fusion")}) {
        if (styles.contains(wanted, Qt::CaseInsensitive)) {
            QApplication::setStyle(wanted);
            break;
        }
    }
}

void InboxApp::build_menu()
{
    QMenu* file = menuBar()->addMenu(S::MENU_FILE);
    file->setTearOffEnabled(false);
    file->addAction(S::MENU_NEW_INCIDENT, this, [this] { show_new_incident_dialog(); });
    file->addAction(S::MENU_REFRESH, this, [this] { refresh_home_list(); });
    file->addSeparator();
    file->addAction(S::MENU_USER_ADMIN, this, [this] { show_user_admin_dialog(); });
    file->addSeparator();
    file->addAction(S::MENU_LOGOUT, this, [this] { logout(); });
    file->addAction(S::MENU_EXIT, this, [this] { close(); });

    QMenu* help = menuBar()->addMenu(S::MENU_HELP);
    help->setTearOffEnabled(false);
    help->addAction(S::MENU_ABOUT, this, [this] { show_about(); });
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
}

void InboxApp::show_about()
{
    m_prompter.info(this, S::MENU_ABOUT,
                    S::APP_NAME + QLatin1Char('\n') + app_version_label() + QStringLiteral("\nbuild ") + S::APP_BUILD_STAMP
                        + QStringLiteral("\n\n") + S::APP_SUBTITLE);
}

QWidget* InboxApp::screen(const QString& key) const
{
    const auto it = m_screens.find(key);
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
    if (m_current && m_current != panel)
        m_current->hide();
    m_content->layout()->addWidget(panel);
    panel->show();
    m_current = panel;
}

void InboxApp::put(const QString& key, QWidget* panel)
{
    m_screens[key] = panel;
    switch_to(panel);
}

void InboxApp::destroy(const QString& key)
{
    const auto it = m_screens.find(key);
    if (it == m_screens.end())
        return;
    if (QWidget* panel = it->second.data()) {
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

void InboxApp::show_login()
{
    destroy_all();
    put(QStringLiteral("login"), new LoginFrame(m_content, *this));
}

void InboxApp::apply_signed_in_user(const User& user)
{
    current_user_login_id = user.login_id;
    current_user_display_name = user.display_name.isEmpty() ? user.login_id : user.display_name;
    current_user_role = user.role;
    current_user = current_user_display_name;
    update_status();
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
}

void InboxApp::logout()
{
    current_user.clear();
    current_user_login_id.clear();
    current_user_display_name.clear();
    current_user_role.clear();
    update_status();
    destroy_all();
    start_auth_flow();
}

QStringList InboxApp::get_legal_users() const
{
    try {
        QStringList names;
        for (const User& u : AuthService::list_active_users(*cfg))
            names << (u.display_name.isEmpty() ? u.login_id : u.display_name);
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
    for (const QString& key : keys)
        if (key == QStringLiteral("home") || key.startsWith(QStringLiteral("detail_")))
            destroy(key);
    QWidget* home = m_factories.home ? m_factories.home(m_content, *this) : build_placeholder_home();
    put(QStringLiteral("home"), home);
}

void InboxApp::show_incident_detail(qint64 incident_id)
{
    const QString key = QStringLiteral("detail_%1").arg(incident_id);
    destroy(key);
    QWidget* detail = m_factories.detail ? m_factories.detail(m_content, *this, incident_id)
                                         : build_incident_detail(m_content, *this, incident_id);
    if (!detail)
        return; // the screen could not read its incident and has shown the home screen
    put(key, detail);
}

void InboxApp::show_dashboard()
{
    destroy(QStringLiteral("dashboard"));
    put(QStringLiteral("dashboard"), m_factories.dashboard ? m_factories.dashboard(m_content, *this)
                                                           : new DashboardFrame(m_content, *this));
}

void InboxApp::refresh_home_list()
{
    if (current_user.isEmpty())
        return;
    QWidget* home = screen(QStringLiteral("home"));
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
}

void InboxApp::show_new_incident_dialog(const NewIncidentRequest& request)
{
    if (current_user.isEmpty()) {
        m_prompter.warning(this, S::ERR_TITLE, QStringLiteral("ログインしてから受付を登録してください。"));
        return;
    }
    if (!m_factories.new_incident_dialog)
        return;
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
        stored = AuthService::find_user(*cfg, current_user_login_id);
    } catch (const std::exception& e) {
        logging::error(lcApp(), QStringLiteral("ユーザー管理: 操作ユーザーの再取得失敗"), e);
        m_prompter.error(this, S::ERR_TITLE, QString::fromUtf8(e.what()));
        return;
    }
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
    dialog.exec();
}

} // namespace tessary::ui
