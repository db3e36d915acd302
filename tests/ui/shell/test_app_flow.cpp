#include "support/scripted_prompter.h"
#include "support/temp_data_root.h"
#include "tessary/db/db.h"
#include "tessary/services/auth_service.h"
#include "tessary/core/strings.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/shell/login_frame.h"
#include "tessary/ui/shell/setup_wizard_frame.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

class AppFlowTest : public test::TempDataRoot
{
protected:
    // Drag-and-drop is forced on so the status text ends the same way on every machine. The config
    // is copied from the temporary root's cfg, so a test can change it freely.
    void SetUp() override
    {
        TempDataRoot::SetUp();
        set_dnd_available_for_tests(true);
        m_cfg = std::make_shared<InboxConfig>(cfg);
    }
    void TearDown() override
    {
        // The app goes first, before the temporary root that holds its database is removed.
        m_app.reset();
        TempDataRoot::TearDown();
    }

    /// Factories that record what was built, so the cache rules can be watched.
    ScreenFactories recording_factories()
    {
        ScreenFactories f;
        // Counts each home build and names the widget, which lets a test tell a rebuilt home from
        // the cached one.
        f.home = [this](QWidget* parent, InboxApp&) {
            ++m_homesBuilt;
            auto* w = new QWidget(parent);
            w->setObjectName(QStringLiteral("homeFrame"));
            return w;
        };
        // Mimics a detail screen that cannot read its incident: it sends the app home itself and
        // returns null, which the app must discard instead of caching.
        f.detail = [this](QWidget* parent, InboxApp& app, qint64 id) -> QWidget* {
            if (id == m_unreadableId) {
                app.show_home();
                return nullptr;
            }
            return new QWidget(parent);
        };
        f.dashboard = [](QWidget* parent, InboxApp&) { return new QWidget(parent); };
        // Only counts, so a test can see whether the hidden home list was asked to reload.
        f.refresh_home = [this](QWidget*) { ++m_refreshes; };
        f.user_admin_dialog = [this](InboxApp&) { ++m_adminOpened; };
        return f;
    }

    InboxApp& open(ScreenFactories factories = {})
    {
        // Replaces any earlier app; the new one reads the database again to choose its first
        // screen.
        m_app = std::make_unique<InboxApp>(m_cfg, m_prompter, std::move(factories));
        return *m_app;
    }

    template <typename T>
    T* find(const char* name)
    {
        // Records a test failure naming the widget when it is missing, but still returns null to
        // the caller.
        T* w = m_app->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    void type(const char* field, const QString& text) { find<QLineEdit>(field)->setText(text); }

    /// An active user; an empty display name is written afterwards, as an edit outside the
    /// program could leave it.
    void create_user(const QString& login, const QString& display, const QString& role)
    {
        // An empty display name is passed as the login here, because the empty value is only
        // written afterwards.
        const User u = AuthService::create_user(*m_cfg, login, display.isEmpty() ? login : display, role,
                                                QStringLiteral("password123"));
        if (display.isEmpty())
            db::with_retry(*m_cfg, [&](db::Connection& c) {
                c.exec(QStringLiteral("UPDATE users SET display_name = '' WHERE id = ?"), {u.id});
            });
    }

    std::shared_ptr<InboxConfig> m_cfg;
    test::ScriptedPrompter m_prompter;
    std::unique_ptr<InboxApp> m_app;
    int m_homesBuilt = 0;
    int m_refreshes = 0;
    int m_adminOpened = 0;
    qint64 m_unreadableId = -1;
};

TEST_F(AppFlowTest, SetupRefusesInOrderThenCreatesTheAdministrator)
{
    InboxApp& app = open();
    // With no user stored, setup is the only screen built and cached.
    ASSERT_TRUE(qobject_cast<SetupWizardFrame*>(app.current_screen())) << "no user yet: setup first";
    EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("setup")});
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Quorin Inbox -- 法務受付管理"));

    // One row per rule, in the order the checks fire: blank login, a display name of a single
    // ideographic space, empty password, spaces-only password, a 7-character password and a
    // mismatched confirmation. Each must give one warning under the setup title.
    const struct
    {
        QString login, display, password, confirm, message;
    } refusals[] = {
        {QStringLiteral("  "), QStringLiteral(" "), QStringLiteral("x"), QStringLiteral("x"), S::SETUP_MSG_LOGIN_REQUIRED},
        {QStringLiteral("admin"), QStringLiteral("\u3000"), QString(), QString(), S::SETUP_MSG_DISPLAY_REQUIRED},
        {QStringLiteral("admin"), QStringLiteral("管理者"), QString(), QStringLiteral("filled"),
         QStringLiteral("パスワードを入力してください。")},
        {QStringLiteral("admin"), QStringLiteral("管理者"), QStringLiteral("   "), QStringLiteral("   "),
         QStringLiteral("空白のみのパスワードは設定できません。")},
        {QStringLiteral("admin"), QStringLiteral("管理者"), QStringLiteral("1234567"), QStringLiteral("1234567"),
         QStringLiteral("パスワードは 8 文字以上で設定してください。")},
        {QStringLiteral("admin"), QStringLiteral("管理者"), QStringLiteral("12345678"), QStringLiteral("12345679"),
         QStringLiteral("パスワード（確認）が一致しません。")},
    };
    for (const auto& r : refusals) {
        // Cleared for every row so each row is checked for exactly one message.
        m_prompter.clear();
        type("loginIdLineEdit", r.login);
        type("displayNameLineEdit", r.display);
        type("passwordLineEdit", r.password);
        type("confirmLineEdit", r.confirm);
        find<QPushButton>("createButton")->click();
        ASSERT_EQ(m_prompter.calls().size(), 1) << r.message.toStdString();
        EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("warning"));
        EXPECT_EQ(m_prompter.calls().first().title, S::SETUP_TITLE);
        EXPECT_EQ(m_prompter.calls().first().text, r.message);
        EXPECT_TRUE(qobject_cast<SetupWizardFrame*>(app.current_screen()));
    }

    m_prompter.clear();
    // Company and login are trimmed and the login lower-cased, so " Admin " is stored as "admin".
    // The display name is not retyped, so the last row's value is used.
    type("companyLineEdit", QStringLiteral("  株式会社サンプル 法務部 "));
    type("loginIdLineEdit", QStringLiteral(" Admin "));
    type("passwordLineEdit", QStringLiteral("secret-pass"));
    type("confirmLineEdit", QStringLiteral("secret-pass"));
    QTest::keyClick(find<QLineEdit>("confirmLineEdit"), Qt::Key_Return); // Enter in the confirmation creates
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("info"));
    EXPECT_EQ(m_prompter.calls().first().title, QStringLiteral("セットアップ完了"));
    EXPECT_EQ(m_prompter.calls().first().text, QStringLiteral("管理者ユーザーを作成しました。続けてログインしてください。"));

    // After creation, login replaces setup in the cache, and the company label shows the trimmed
    // name.
    ASSERT_TRUE(qobject_cast<LoginFrame*>(app.current_screen()));
    EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("login")});
    EXPECT_EQ(m_cfg->company_name, QStringLiteral("株式会社サンプル 法務部"));
    EXPECT_EQ(find<QLabel>("companyLabel")->text(), QStringLiteral("株式会社サンプル 法務部"));
    const auto users = AuthService::list_active_users(*m_cfg);
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.first().login_id, QStringLiteral("admin"));
    EXPECT_EQ(users.first().role, QStringLiteral("admin"));
}

TEST_F(AppFlowTest, SetupShowsTheDuplicateMessageForAnInactiveUsersId)
{
    // An inactive user's id is still taken. The same id typed in upper case must give an error,
    // not a warning, and setup stays open.
    create_user(QStringLiteral("taken"), QStringLiteral("旧ユーザー"), QStringLiteral("admin"));
    db::with_retry(*m_cfg, [](db::Connection& c) { c.exec(QStringLiteral("UPDATE users SET is_active = 0")); });
    open();
    ASSERT_TRUE(qobject_cast<SetupWizardFrame*>(m_app->current_screen()));
    type("loginIdLineEdit", QStringLiteral("TAKEN"));
    type("displayNameLineEdit", QStringLiteral("新ユーザー"));
    type("passwordLineEdit", QStringLiteral("password123"));
    type("confirmLineEdit", QStringLiteral("password123"));
    find<QPushButton>("createButton")->click();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("error"));
    EXPECT_EQ(m_prompter.calls().first().title, S::SETUP_TITLE);
    EXPECT_TRUE(qobject_cast<SetupWizardFrame*>(m_app->current_screen()));
}

// The setup screen fails closed: an unreadable user table leads to the sign-in with the
// database's error, and a setup screen left open after another instance created the
// administrator refuses, says why and moves on to the sign-in.
TEST_F(AppFlowTest, SetupIsNeverOfferedWhereUsersMayExist)
{
    {
        // A 4096-byte file of 'x' is not an SQLite database. The app must fall back to the login
        // screen and append SQLite's own error text to its message.
        auto broken = std::make_shared<InboxConfig>(*m_cfg);
        broken->db_path = write_file(QStringLiteral("broken.db"), QByteArray(4096, 'x'));
        // Built in its own block so this app is gone before the second one is opened.
        InboxApp app(broken, m_prompter, {});
        EXPECT_TRUE(qobject_cast<LoginFrame*>(app.current_screen()));
        EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("login")});
        ASSERT_EQ(m_prompter.calls().size(), 1);
        EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("error"));
        EXPECT_EQ(m_prompter.calls().first().title, S::ERR_TITLE);
        EXPECT_TRUE(m_prompter.calls().first().text.startsWith(
            QStringLiteral("ユーザー情報をデータベースから読み込めませんでした。")));
        EXPECT_TRUE(m_prompter.calls().first().text.endsWith(QStringLiteral("file is not a database")))
            << m_prompter.calls().first().text.toStdString();
    }

    m_prompter.clear();
    InboxApp& app = open();
    ASSERT_TRUE(qobject_cast<SetupWizardFrame*>(app.current_screen()));
    // Written while the setup screen is already open. Clicking create must then refuse with a
    // warning, move to the login screen and leave only the first user stored.
    create_user(QStringLiteral("first"), QStringLiteral("先に作った管理者"), QStringLiteral("admin")); // another instance
    type("loginIdLineEdit", QStringLiteral("second"));
    type("displayNameLineEdit", QStringLiteral("後から来た人"));
    type("passwordLineEdit", QStringLiteral("password123"));
    type("confirmLineEdit", QStringLiteral("password123"));
    find<QPushButton>("createButton")->click();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("warning"));
    EXPECT_EQ(m_prompter.calls().first().title, S::SETUP_TITLE);
    EXPECT_EQ(m_prompter.calls().first().text,
              QStringLiteral("管理者ユーザーは既に作成されています（別の画面でセットアップが完了しました）。\n"
                             "ログイン画面からログインしてください。"));
    EXPECT_TRUE(qobject_cast<LoginFrame*>(app.current_screen()));
    EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("login")});
    const auto users = AuthService::list_all_users(*m_cfg);
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.first().login_id, QStringLiteral("first"));
}

TEST_F(AppFlowTest, LoginRefusalsThenSignInAndLogout)
{
    create_user(QStringLiteral("yamada"), QString(), QStringLiteral("legal"));
    InboxApp& app = open();
    ASSERT_TRUE(qobject_cast<LoginFrame*>(app.current_screen()));
    // Before sign-in the user part shows a dash; the text ends with the database file name and the
    // drag-and-drop state.
    EXPECT_TRUE(app.status_text().startsWith(QStringLiteral("Quorin Inbox  |  ユーザー: —  |  DB: ")));
    EXPECT_TRUE(app.status_text().endsWith(QStringLiteral("tessary.db  |  D&D: 有効")));
    EXPECT_EQ(find<QLabel>("statusLabel")->text(), app.status_text());
    // Without a configured company name the label is not created at all.
    EXPECT_EQ(app.findChild<QLabel*>(QStringLiteral("companyLabel")), nullptr) << "no company configured";

    find<QPushButton>("loginButton")->click();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().text, S::LOGIN_MSG_REQUIRED);

    m_prompter.clear();
    type("loginIdLineEdit", QStringLiteral("yamada"));
    type("passwordLineEdit", QStringLiteral("wrong-password"));
    // A wrong password gives one error; the login id is kept and the password field is cleared.
    QTest::keyClick(find<QLineEdit>("passwordLineEdit"), Qt::Key_Return);
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("error"));
    EXPECT_EQ(m_prompter.calls().first().title, QStringLiteral("ログイン"));
    EXPECT_EQ(m_prompter.calls().first().text, QStringLiteral("ユーザーIDまたはパスワードが正しくありません。"));
    EXPECT_EQ(find<QLineEdit>("loginIdLineEdit")->text(), QStringLiteral("yamada"));
    EXPECT_TRUE(find<QLineEdit>("passwordLineEdit")->text().isEmpty());

    m_prompter.clear();
    // The typed id is trimmed and case-folded before lookup, so "  YAMADA " signs in as "yamada".
    type("loginIdLineEdit", QStringLiteral("  YAMADA "));
    type("passwordLineEdit", QStringLiteral("password123"));
    find<QPushButton>("loginButton")->click();
    EXPECT_TRUE(m_prompter.calls().isEmpty());
    // An empty display name shows, and acts, as the login ID.
    EXPECT_EQ(app.current_user, QStringLiteral("yamada"));
    EXPECT_EQ(app.current_user_login_id, QStringLiteral("yamada"));
    EXPECT_EQ(app.current_user_role, QStringLiteral("legal"));
    EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("home")});
    EXPECT_TRUE(find<QLabel>("statusLabel")->text().contains(QStringLiteral("  |  ユーザー: yamada  |  ")));

    // Logout clears all three user fields and builds a new login screen, so no earlier input
    // remains.
    app.logout();
    EXPECT_TRUE(app.current_user.isEmpty() && app.current_user_login_id.isEmpty() && app.current_user_role.isEmpty());
    EXPECT_TRUE(find<QLabel>("statusLabel")->text().contains(QStringLiteral("ユーザー: —")));
    EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("login")});
    ASSERT_TRUE(qobject_cast<LoginFrame*>(app.current_screen()));
    EXPECT_TRUE(find<QLineEdit>("loginIdLineEdit")->text().isEmpty()) << "a fresh login screen";
}

TEST_F(AppFlowTest, GuardsForSignInAndAdministratorRole)
{
    open(recording_factories());
    InboxApp& app = *m_app;
    // Both guards fire before anyone has signed in, each with its own message.
    app.show_user_admin_dialog();
    app.show_new_incident_dialog();
    ASSERT_EQ(m_prompter.calls().size(), 2);
    EXPECT_EQ(m_prompter.calls()[0].text, QStringLiteral("ログインしてからユーザー管理を開いてください。"));
    EXPECT_EQ(m_prompter.calls()[1].text, QStringLiteral("ログインしてから受付を登録してください。"));
    EXPECT_EQ(m_prompter.calls()[1].title, QStringLiteral("エラー"));

    // The stored user decides, not what was cached at sign-in: a role or name changed on
    // another PC holds at once, and the header and status bar follow.
    create_user(QStringLiteral("u1"), QStringLiteral("利用者"), QStringLiteral("admin"));
    // Signs in directly, without the login screen.
    app.after_login_user(AuthService::list_active_users(*m_cfg).first());
    // Rewrites role, active flag and display name together, so each case also checks that the
    // header follows the stored name.
    const auto set_role = [&](const QString& role, bool active) {
        db::with_retry(*m_cfg, [&](db::Connection& c) {
            c.exec(QStringLiteral("UPDATE users SET role = ?, is_active = ?, display_name = ? WHERE login_id = 'u1'"),
                   QVariantList{role, active ? 1 : 0, QString(QStringLiteral("利用者 ") + role)});
        });
    };
    // Only an active admin opens the dialog; an admin who has been deactivated is refused like the
    // other roles.
    const struct
    {
        QString role;
        bool active;
        bool opens;
    } cases[] = {{QStringLiteral("legal"), true, false},
                 {QStringLiteral("legal_manager"), true, false},
                 {QStringLiteral("admin"), false, false},
                 {QStringLiteral("admin"), true, true}};
    for (const auto& c : cases) {
        m_prompter.clear();
        set_role(c.role, c.active);
        app.show_user_admin_dialog();
        if (c.opens) {
            EXPECT_TRUE(m_prompter.calls().isEmpty());
        } else {
            ASSERT_EQ(m_prompter.calls().size(), 1) << c.role.toStdString();
            EXPECT_EQ(m_prompter.calls().first().title, QStringLiteral("ユーザー管理"));
            EXPECT_EQ(m_prompter.calls().first().text, QStringLiteral("ユーザー管理は管理者ロールのみ利用できます。"));
        }
        // For the inactive case the stored name is not checked against the header.
        if (c.active) {
            EXPECT_EQ(app.current_user, QStringLiteral("利用者 ") + c.role);
            EXPECT_EQ(app.current_user_role, c.role);
            EXPECT_TRUE(app.status_text().contains(QStringLiteral("ユーザー: 利用者 ") + c.role));
        }
    }
    // Only the last case reached the factory, so the dialog opened exactly once.
    EXPECT_EQ(m_adminOpened, 1);
}

TEST_F(AppFlowTest, ScreenCacheRules)
{
    create_user(QStringLiteral("u1"), QStringLiteral("利用者"), QStringLiteral("admin"));
    InboxApp& app = open(recording_factories());
    ASSERT_EQ(app.screen_keys(), QStringList{QStringLiteral("login")});
    app.after_login_user(AuthService::list_active_users(*m_cfg).first());
    EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("home")});
    QWidget* home = app.screen(QStringLiteral("home"));

    // Detail screens are cached under "detail_" followed by the id; opening id 1 again builds a
    // new screen for it even though one is cached.
    app.show_incident_detail(1);
    QWidget* first = app.screen(QStringLiteral("detail_1"));
    app.show_dashboard();
    app.show_incident_detail(2);
    app.show_incident_detail(1);
    EXPECT_NE(app.screen(QStringLiteral("detail_1")), first) << "the same incident replaces its screen";
    EXPECT_EQ(app.current_screen(), app.screen(QStringLiteral("detail_1")));
    EXPECT_EQ(app.screen(QStringLiteral("home")), home) << "home stays alive, hidden";
    EXPECT_FALSE(home->isVisible());
    EXPECT_EQ(app.screen_keys(), (QStringList{QStringLiteral("dashboard"), QStringLiteral("detail_1"),
                                              QStringLiteral("detail_2"), QStringLiteral("home")}));

    // Refresh while a detail screen is in front: the hidden home list reloads, the detail stays.
    app.refresh_home_list();
    EXPECT_EQ(m_refreshes, 1);
    EXPECT_EQ(app.current_screen(), app.screen(QStringLiteral("detail_1")));

    // show_home drops the detail screens, keeps the dashboard and builds a new home widget.
    app.show_home();
    EXPECT_EQ(app.screen_keys(), (QStringList{QStringLiteral("dashboard"), QStringLiteral("home")}));
    EXPECT_NE(app.screen(QStringLiteral("home")), home) << "every show_home builds afresh";

    // A detail screen that could not read its incident is discarded; home stays in front.
    m_unreadableId = 7;
    // The factory returns null for this id, so nothing is cached under its key and home, already
    // shown by the factory, stays current.
    app.show_incident_detail(7);
    EXPECT_EQ(app.screen(QStringLiteral("detail_7")), nullptr);
    EXPECT_EQ(app.current_screen(), app.screen(QStringLiteral("home")));

    // Logout empties the cache down to the login screen, and with nobody signed in a refresh never
    // reaches the factory.
    app.logout();
    EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("login")});
    app.refresh_home_list(); // nobody signed in: nothing happens
    EXPECT_EQ(m_refreshes, 1);
    EXPECT_EQ(app.screen_keys(), QStringList{QStringLiteral("login")});
}

TEST_F(AppFlowTest, AboutBoxLegalUsersAndNoDragAndDrop)
{
    set_dnd_available_for_tests(false);
    m_cfg->legal_users = {QStringLiteral("佐藤"), QStringLiteral("鈴木")};
    InboxApp& app = open();
    EXPECT_TRUE(app.status_text().endsWith(QStringLiteral("  |  D&D: 無効")));
    // With no active user in the table, the names come from the configuration.
    EXPECT_EQ(app.get_legal_users(), m_cfg->legal_users) << "no active user: the configured list";
    create_user(QStringLiteral("b"), QStringLiteral("部長"), QStringLiteral("admin"));
    create_user(QStringLiteral("a"), QString(), QStringLiteral("legal"));
    // Once users exist they replace the configured list. The empty display name falls back to the
    // login, and the order is not the order of creation.
    EXPECT_EQ(app.get_legal_users(), (QStringList{QStringLiteral("a"), QStringLiteral("部長")}));

    app.show_about();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().title, QStringLiteral("バージョン情報"));
    EXPECT_EQ(m_prompter.calls().first().text, app.about_text());
    // The five lines of the box as written down, then the data folder, the database and the
    // licences; the licences name the same components, grouped alike, as THIRD_PARTY_NOTICES.
    const QStringList lines = app.about_text().split(QLatin1Char('\n'));
    ASSERT_GT(lines.size(), 12);
    EXPECT_EQ(lines.mid(0, 6), (QStringList{QStringLiteral("Quorin Inbox"), QStringLiteral("v0.1.0"),
                                            QStringLiteral("build 20260503-v010"), QString(),
                                            QStringLiteral("法務受付管理"), QString()}));
    EXPECT_EQ(lines.at(6), QStringLiteral("データフォルダ：") + m_cfg->resolved_data_root());
    EXPECT_EQ(lines.at(7), QStringLiteral("データベース：SQLite ") + m_cfg->resolved_db_path());
    // THIRD_PARTY_NOTICES is read from the build's program folder.
    QFile notices(QDir(QStringLiteral(TESSARY_BIN_DIR)).filePath(QStringLiteral("THIRD_PARTY_NOTICES")));
    ASSERT_TRUE(notices.open(QIODevice::ReadOnly)) << "copied beside the program";
    const QStringList file = QString::fromUtf8(notices.readAll()).split(QLatin1Char('\n'));
    // The listing starts two lines below its heading and runs to the next empty line; the asserts
    // reject a missing heading or an empty block.
    const qsizetype first = file.indexOf(QStringLiteral("Components by licence / ライセンス別")) + 2;
    const qsizetype end = file.indexOf(QString(), first);
    ASSERT_GT(first, 1);
    ASSERT_GT(end, first);
    const QStringList listed = file.mid(first, end - first);
    // Everything after this line of the about text must equal that block line for line, so the two
    // cannot drift apart.
    const qsizetype from = lines.indexOf(QStringLiteral("使用しているソフトウェア（ライセンス全文は THIRD_PARTY_NOTICES）："));
    ASSERT_GT(from, 7);
    EXPECT_EQ(lines.mid(from + 1), listed);
    for (const QString& name : {QStringLiteral("LGPL：Qt 6、GMime 3、GLib、libgsf"), QStringLiteral("yaml-cpp"),
                                QStringLiteral("nlohmann-json"), QStringLiteral("OpenSSL"), QStringLiteral("SQLite"),
                                QStringLiteral("libpq"), QStringLiteral("libxlsxwriter"), QStringLiteral("zlib"),
                                QStringLiteral("ICU"), QStringLiteral("pdftotext (poppler-utils)")})
        EXPECT_TRUE(listed.join(QLatin1Char('\n')).contains(name)) << name.toStdString();
    // Scaling applies from 0.8 to 3.5 inclusive: the bounds pass and 0.79 and 3.51 fail.
    EXPECT_TRUE(InboxApp::scaling_applies(0.8) && InboxApp::scaling_applies(3.5));
    EXPECT_FALSE(InboxApp::scaling_applies(0.79) || InboxApp::scaling_applies(3.51));
}

} // namespace

TEST_F(AppFlowTest, AnIdStoredInFullWidthSignsInTypedInHalfWidth)
{
    // The id is stored in full-width letters; typing "Sato" key by key in half width must still
    // find it, because width and case are folded before matching.
    create_user(QStringLiteral("ｓａｔｏ"), QStringLiteral("佐藤 花子"), QStringLiteral("legal"));
    InboxApp& app = open(recording_factories());
    ASSERT_TRUE(qobject_cast<LoginFrame*>(app.current_screen()));
    QTest::keyClicks(find<QLineEdit>("loginIdLineEdit"), QStringLiteral("Sato"));
    QTest::keyClicks(find<QLineEdit>("passwordLineEdit"), QStringLiteral("password123"));
    QTest::keyClick(find<QLineEdit>("passwordLineEdit"), Qt::Key_Return);
    EXPECT_TRUE(m_prompter.calls().isEmpty());
    // The session keeps the id as stored, not as it was typed.
    EXPECT_EQ(app.current_user_login_id, QStringLiteral("ｓａｔｏ")) << "the stored form, not the typed one";
    EXPECT_EQ(app.current_user, QStringLiteral("佐藤 花子"));
}
