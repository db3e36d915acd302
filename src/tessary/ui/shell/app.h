#pragma once

#include "tessary/core/config.h"
#include "tessary/core/models.h"

#include <QMainWindow>
#include <QList>
#include <QMap>
#include <QRect>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QWidget;

namespace tessary {
class MailParseResult;
class DocumentIndexer;
}

namespace tessary::ui {

class Prompter;
class InboxApp;
class DeadlineWatch;
class IdleLock;
struct DashboardPlace;

/// What the new incident dialog is opened with.
struct NewIncidentRequest
{
    std::optional<QStringList> drop_files;
    QString prefilled_title;
    std::shared_ptr<MailParseResult> mail_result;
};

/// How the window builds the screens and dialogs that live in their own modules. Each screen
/// factory gets the content area as parent; a detail factory answers nullptr when its incident
/// could not be read (it has then shown the home screen itself) and the screen is discarded.
struct ScreenFactories
{
    std::function<QWidget*(QWidget* parent, InboxApp& app)> home;
    std::function<QWidget*(QWidget* parent, InboxApp& app, qint64 incident_id)> detail;
    std::function<QWidget*(QWidget* parent, InboxApp& app)> dashboard;
    /// Opens the new incident dialog; calls on_created with the new incident's id.
    std::function<void(InboxApp& app, const NewIncidentRequest& request, std::function<void(qint64)> on_created)>
        new_incident_dialog;
    std::function<void(InboxApp& app)> user_admin_dialog;
    /// Refreshes a home screen built by `home`.
    std::function<void(QWidget* home)> refresh_home;
    /// Hands files to a home screen built by `home` as if they were dropped on it.
    std::function<void(QWidget* home, const QStringList& paths)> drop_on_home;
};

/// The screens and dialogs of the program, as the running program uses them.
ScreenFactories default_screen_factories();

/// The one top-level window: menu bar, status bar and a content area that shows one screen at
/// a time, the signed-in user, and the screen cache.
class InboxApp : public QMainWindow
{
    Q_OBJECT
public:
    InboxApp(std::shared_ptr<InboxConfig> config, Prompter& prompter,
             ScreenFactories factories = default_screen_factories(),
             QWidget* parent = nullptr);
    ~InboxApp() override;

    // Read by every screen.
    std::shared_ptr<InboxConfig> cfg;
    QString current_user;
    QString current_user_login_id;
    QString current_user_display_name;
    QString current_user_role;

    Prompter& prompter() const { return m_prompter; }

    void start_auth_flow();
    void show_setup();
    /// The login screen, with `login_id` filled in when given (right after setup).
    void show_login(const QString& login_id = {});
    void after_login_user(const User& user);
    /// Takes the signed-in user's stored name and role: the header of every screen and the
    /// status bar show them at once, and later actions are recorded under the name.
    void apply_signed_in_user(const User& user);
    void logout();
    QStringList get_legal_users() const;
    void show_home();
    void show_incident_detail(qint64 incident_id);
    void show_dashboard();
    void show_new_incident_dialog(const NewIncidentRequest& request = {});
    void show_user_admin_dialog();
    /// Files given to the program ("Open with", or a later start that handed them over): once
    /// a user is signed in they go to the home screen as a drop would; until then they wait.
    void open_files(const QStringList& paths);
    QStringList waiting_files() const { return m_waitingFiles; }
    /// The menu entry "一覧を更新".
    void refresh_home_list();
    /// The due-date digest and notifications of the signed-in user.
    DeadlineWatch* deadline_watch() const { return m_deadlines; }
    IdleLock* idle_lock() const { return m_idleLock; }
    void show_about();
    /// The text of the About box.
    QString about_text() const;
    /// Back from the detail screen or the dashboard (Esc, Alt+←, the back buttons): a detail
    /// screen opened from the dashboard goes back to it, everything else to the home screen.
    void go_back();
    /// Whether the current screen has somewhere to go back to.
    bool can_go_back() const;
    /// The home screen with the keyboard in its search box (Ctrl+F).
    void focus_search();
    /// A short note in the status bar that goes away by itself ("コピーしました").
    void show_status_message(const QString& text);

    /// The smallest window size: it fits a 1366×768 screen at 100 % and a 1920×1080 screen at
    /// 200 % with room for the window frame and the task bar.
    static QSize minimum_window_size();
    /// The first size and place on a screen whose available area is `available`: as large as
    /// the screens are designed for, never larger than the area, centred in it.
    static QRect initial_geometry(const QRect& available);
    /// Where the window goes: the remembered place when its screen still exists and shows
    /// enough of it (`screens` are the available areas by screen name), else initial_geometry
    /// on `primary`.
    static QRect placed_geometry(const QString& saved_screen, const QRect& saved, const QMap<QString, QRect>& screens,
                                 const QRect& primary);

    /// The status bar's text.
    QString status_text() const;
    /// The cached screen under a key, or nullptr.
    QWidget* screen(const QString& key) const;
    QStringList screen_keys() const;
    QWidget* current_screen() const { return m_current; }

    /// Whether a pixels-per-point quotient is within the range the window applies.
    static bool scaling_applies(double quotient);

    /// Starts reading stored files' text for search on a background thread, its progress in the
    /// status bar (「本文を索引中… 120 / 5,000」, gone when done).
    void start_document_indexing();
protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build_menu();
    void place_window();
    void save_window_place() const;
    void update_actions();
    /// F5: renews the screen that is shown.
    void refresh_current();
    void update_status();
    void switch_to(QWidget* panel);
    /// Puts the keyboard on the shown screen (its focus proxy, else its first control) unless
    /// the focus already lies on it.
    void focus_current_screen();
    void put(const QString& key, QWidget* panel);
    void destroy(const QString& key);
    void destroy_all();
    void apply_scaling_and_look();
    QWidget* build_placeholder_home();

    Prompter& m_prompter;
    ScreenFactories m_factories;
    std::map<QString, QPointer<QWidget>> m_screens;
    QPointer<QWidget> m_current;
    QWidget* m_content = nullptr;
    QLabel* m_status = nullptr;
    QAction* m_backAction = nullptr;
    QList<QAction*> m_signedInActions; // enabled only while someone is signed in
    QString m_detailReturn; // the screen a detail screen goes back to: "home" or "dashboard"
    std::shared_ptr<DashboardPlace> m_dashboardPlace; // the tab and row a detail opened from the dashboard returns to
    QStringList m_waitingFiles;
    DeadlineWatch* m_deadlines = nullptr;
    IdleLock* m_idleLock = nullptr;
    QLabel* m_documents = nullptr;
    std::unique_ptr<DocumentIndexer> m_indexer;
};

} // namespace tessary::ui
