// The user administration dialog and its three forms on a real users table.
#include "support/scripted_prompter.h"
#include "support/ui_actions.h"
#include "support/temp_data_root.h"

#include "tessary/core/clock.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/services/auth_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/admin/user_admin_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QInputMethodEvent>
#include <QTest>
#include <QTimer>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Fixture that signs an administrator in to a full InboxApp whose prompts go to a
// ScriptedPrompter. Each dialog's messages can then be checked and its questions answered.
class UserAdminTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first because it fills cfg, which m_cfg copies below.
        TempDataRoot::SetUp();
        theme::apply_to_application(*qApp);
        set_dnd_available_for_tests(true);
        // A shared copy of the base cfg; the app and every service call in these tests use m_cfg.
        m_cfg = std::make_shared<InboxConfig>(cfg);
        m_admin = AuthService::create_user(*m_cfg, "admin", "法務 太郎", UserRole::ADMIN, "password123");
        m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
        // Signs the app in as the administrator directly, without the login dialog.
        m_app->after_login_user(m_admin);
    }
    void TearDown() override
    {
        // The app is destroyed before the base TearDown drops the schema and resets the program
        // directory.
        m_app.reset();
        TempDataRoot::TearDown();
    }

    /// Five users, one of them inactive and one with a stored role that is no code.
    void five_users()
    {
        // Together with admin from SetUp, the table then holds five rows: admin, sato, suzuki,
        // takahashi (inactive) and ito.
        AuthService::create_user(*m_cfg, "sato", "佐藤 花子", UserRole::LEGAL_MANAGER, "password123");
        AuthService::create_user(*m_cfg, "suzuki", "鈴木 一郎", UserRole::LEGAL, "password123");
        const User gone = AuthService::create_user(*m_cfg, "takahashi", "高橋 美咲", UserRole::LEGAL, "password123");
        AuthService::deactivate_user(*m_cfg, gone.id, QStringLiteral("admin"));
        const User odd = AuthService::create_user(*m_cfg, "ito", "伊藤 真理", UserRole::LEGAL, "password123");
        db::with_retry(*m_cfg, [&](db::Connection& c) {
            // Written straight into the table, bypassing AuthService, to store a role value that
            // is no UserRole code.
            c.exec(QStringLiteral("UPDATE users SET role = 'auditor' WHERE id = ?"), {odd.id});
        });
        // A successful sign-in gives sato a last sign-in time, while ito never signs in and shows
        // a dash.
        AuthService::authenticate(*m_cfg, "sato", "password123");
    }

    int row_of(UserAdminDialog& d, const QString& login)
    {
        // Compares column 0, the login ID, and returns -1 when no row matches.
        for (int r = 0; r < d.table()->model()->rowCount(); ++r)
            if (d.table()->model()->index(r, 0).data().toString() == login)
                return r;
        return -1;
    }

    template <typename T>
    static T* child(QWidget* w, const char* name)
    {
        // Looks the child up by object name; a missing child records a failure naming it and
        // returns null.
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    std::shared_ptr<InboxConfig> m_cfg;
    test::ScriptedPrompter m_prompter;
    std::unique_ptr<InboxApp> m_app;
    User m_admin;
};

TEST_F(UserAdminTest, TableListsEveryUserAndButtonsFollowTheSelection)
{
    five_users();
    UserAdminDialog dialog(*m_app);
    test::render_shot(dialog, QStringLiteral("user_admin"));
    QTableView* table = dialog.table();
    ASSERT_EQ(table->model()->rowCount(), 5);
    // The columns checked here are 0 login ID, 2 role, 3 state and 4 last sign-in.
    EXPECT_EQ(table->model()->index(4, 0).data().toString(), QStringLiteral("takahashi")) << "inactive users last";
    EXPECT_EQ(table->model()->index(4, 3).data().toString(), S::USER_ADMIN_STATE_INACTIVE);
    const int ito = row_of(dialog, "ito");
    // A stored role that is no code shows as its raw value.
    EXPECT_EQ(table->model()->index(ito, 2).data().toString(), QStringLiteral("auditor"));
    EXPECT_EQ(table->model()->index(ito, 4).data().toString(), QStringLiteral("—")) << "never signed in";
    // A known code shows as its label.
    EXPECT_EQ(table->model()->index(row_of(dialog, "sato"), 2).data().toString(), QStringLiteral("法務責任者"));
    EXPECT_NE(table->model()->index(row_of(dialog, "sato"), 4).data().toString(), QStringLiteral("—"));

    auto* toggle = child<QPushButton>(&dialog, "toggleActiveButton");
    // The table has the keyboard when the dialog opens, and with it a current row; without a
    // selection the buttons that act on a user rest.
    if (table->hasFocus()) {
        // Checked only when the platform actually gave the table focus, since the offscreen
        // platform may not.
        EXPECT_EQ(table->currentIndex().row(), 0);
    }
    // With no selection, all three actions on a user are expected to be disabled.
    table->clearSelection();
    for (const char* name : {"editUserButton", "resetPasswordButton", "toggleActiveButton"})
        EXPECT_FALSE(child<QPushButton>(&dialog, name)->isEnabled()) << name;
    table->selectRow(4);
    EXPECT_TRUE(toggle->isEnabled());
    // The toggle text follows the selected row's state: reactivate for the inactive row 4,
    // deactivate for row 0.
    EXPECT_EQ(toggle->text(), S::USER_ADMIN_BTN_REACTIVATE);
    table->selectRow(0);
    EXPECT_EQ(toggle->text(), S::USER_ADMIN_BTN_DEACTIVATE);

    // Reactivating: asked, done, reloaded with nothing selected.
    table->selectRow(4);
    // Queued before on_toggle so the confirmation is answered yes; an unused answer would fail the
    // test in the prompter's destructor.
    m_prompter.answer_yes_no(true);
    dialog.on_toggle();
    // The first recorded call is the confirmation, which names the user's display name; the last
    // is the done message.
    EXPECT_EQ(m_prompter.calls().first().text, QStringLiteral("ユーザー「高橋 美咲」を再度有効化します。よろしいですか？"));
    EXPECT_EQ(m_prompter.calls().last().text, S::USER_ADMIN_MSG_REACTIVATE_DONE);
    // After the reload nothing is selected, so the toggle is disabled again.
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_EQ(table->model()->index(row_of(dialog, "takahashi"), 3).data().toString(), S::USER_ADMIN_STATE_ACTIVE);
}

TEST_F(UserAdminTest, TheOnlyAdministratorCannotLockTheDepartmentOut)
{
    // Only admin exists here, so admin is also the last active administrator.
    UserAdminDialog dialog(*m_app);
    dialog.table()->selectRow(row_of(dialog, "admin"));
    // The yes answer must be used, or the prompter's destructor fails the test. So the
    // confirmation is asked before the refusal appears.
    m_prompter.answer_yes_no(true);
    dialog.on_toggle();
    const auto errors = m_prompter.calls_of("error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().title, S::USER_ADMIN_TITLE);
    EXPECT_EQ(errors.first().text,
              QStringLiteral("最後の管理者ユーザーは無効化／権限変更できません。別の管理者を作成してから操作してください。"));
    // The selection survives, which shows the table was not reloaded after the refusal.
    EXPECT_FALSE(dialog.table()->selectionModel()->selectedRows().isEmpty()) << "not reloaded";
    EXPECT_TRUE(AuthService::list_active_users(*m_cfg).size() == 1);

    // Demoting through the edit form meets the same guard, in a box titled by the form.
    UserEditDialog edit(*m_app, &dialog, m_admin);
    child<QComboBox>(&edit, "roleComboBox")->setCurrentText(QStringLiteral("法務担当者"));
    // Cleared so the checks below only see calls made by the edit form.
    m_prompter.clear();
    QTest::mouseClick(child<QPushButton>(&edit, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(m_prompter.calls_of("error").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("error").first().title, S::USER_FORM_EDIT_TITLE);
    // The form reports no update, and the count confirms the role stayed administrator.
    EXPECT_FALSE(edit.updated());
    EXPECT_EQ(AuthService::count_active_admins(*m_cfg), 1);
}

TEST_F(UserAdminTest, AddFormChecksInputKeepsItOnErrorsAndClearsPasswords)
{
    UserAdminDialog admin(*m_app);
    UserCreateDialog form(*m_app, &admin);
    auto* login = child<QLineEdit>(&form, "loginIdLineEdit");
    auto* display = child<QLineEdit>(&form, "displayNameLineEdit");
    auto* password = child<QLineEdit>(&form, "passwordLineEdit");
    auto* confirm = child<QLineEdit>(&form, "confirmLineEdit");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QComboBox>(&form, "roleComboBox")->currentText(), QStringLiteral("法務担当者"));
    test::render_shot(form, QStringLiteral("user_create"));

    // Spaces and upper case in the ID; the form keeps them exactly as typed when it refuses.
    login->setText(QStringLiteral("  Kato "));
    display->setText(QStringLiteral("加藤 誠"));
    password->setText(QStringLiteral("password-a"));
    confirm->setText(QStringLiteral("password-b"));
    QTest::keyClick(confirm, Qt::Key_Return); // Enter in the confirmation saves
    // Mismatched confirmation: exactly one warning, titled by the add form, and nothing created.
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("warning"));
    EXPECT_EQ(m_prompter.calls().first().title, S::USER_FORM_ADD_TITLE);
    EXPECT_EQ(m_prompter.calls().first().text, QStringLiteral("パスワード（確認）が一致しません。"));
    EXPECT_EQ(login->text(), QStringLiteral("  Kato "));
    EXPECT_EQ(password->text(), QStringLiteral("password-a"));
    // The focus moves to the confirmation field, and the first password is kept.
    EXPECT_EQ(form.focusWidget(), confirm) << "the refused field gets the focus";
    EXPECT_FALSE(form.created());

    // The password policy holds here as in the setup and the reset: "a" is refused.
    password->setText(QStringLiteral("a"));
    confirm->setText(QStringLiteral("a"));
    m_prompter.clear();
    QTest::mouseClick(child<QPushButton>(&form, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("warning").first().text, QStringLiteral("パスワードは 8 文字以上で設定してください。"));
    EXPECT_EQ(form.focusWidget(), password);
    // The refused password is selected: its one character, a.
    EXPECT_EQ(password->selectedText().size(), 1);
    EXPECT_FALSE(form.created());

    // Accepted; the ID is stored normalised.
    password->setText(QStringLiteral("kato-pass"));
    confirm->setText(QStringLiteral("kato-pass"));
    QTest::mouseClick(child<QPushButton>(&form, "saveButton"), Qt::LeftButton);
    EXPECT_TRUE(form.created());
    // Both password fields are emptied after a successful save.
    EXPECT_TRUE(password->text().isEmpty() && confirm->text().isEmpty());
    EXPECT_TRUE(AuthService::authenticate(*m_cfg, "kato", "kato-pass").has_value());

    // The same ID again: the service's refusal, shown unchanged, the dialog keeps its input.
    m_prompter.clear();
    // A new form typing upper-case KATO meets the stored kato. The error text names the normalised
    // ID.
    UserCreateDialog again(*m_app, &admin);
    child<QLineEdit>(&again, "loginIdLineEdit")->setText(QStringLiteral("KATO"));
    child<QLineEdit>(&again, "displayNameLineEdit")->setText(QStringLiteral("別人"));
    child<QLineEdit>(&again, "passwordLineEdit")->setText(QStringLiteral("xyz12345"));
    child<QLineEdit>(&again, "confirmLineEdit")->setText(QStringLiteral("xyz12345"));
    QTest::mouseClick(child<QPushButton>(&again, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(m_prompter.calls_of("error").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("error").first().title, S::USER_FORM_ADD_TITLE);
    EXPECT_EQ(m_prompter.calls_of("error").first().text, QStringLiteral("ユーザーID 'kato' は既に登録されています。"));
    EXPECT_FALSE(again.created());
    // The password stays after a service refusal, unlike after a success.
    EXPECT_EQ(child<QLineEdit>(&again, "passwordLineEdit")->text(), QStringLiteral("xyz12345"));

    // The same ID typed with the input method on: refused, naming the ID it clashes with.
    m_prompter.clear();
    UserCreateDialog twin(*m_app, &admin);
    QInputMethodEvent wide; // full width comes from the input method, committed as a whole
    wide.setCommitString(QStringLiteral("ｋａｔｏ"));
    // The full-width ID stays as typed in the message, next to the stored kato it clashes with.
    QApplication::sendEvent(child<QLineEdit>(&twin, "loginIdLineEdit"), &wide);
    child<QLineEdit>(&twin, "displayNameLineEdit")->setText(QStringLiteral("別人"));
    QTest::keyClicks(child<QLineEdit>(&twin, "passwordLineEdit"), QStringLiteral("xyz12345"));
    QTest::keyClicks(child<QLineEdit>(&twin, "confirmLineEdit"), QStringLiteral("xyz12345"));
    // Enter in the confirmation field submits, as it did in the first form.
    QTest::keyClick(child<QLineEdit>(&twin, "confirmLineEdit"), Qt::Key_Return);
    ASSERT_EQ(m_prompter.calls_of("error").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("error").first().text,
              QStringLiteral("ユーザーID 'ｋａｔｏ' は登録済みのユーザーID 'kato' と全角・半角または大文字・小文字だけが違うため、"
                             "登録できません。別のユーザーIDにしてください。"));
    EXPECT_FALSE(twin.created());

    // Cancel (after the discard question) empties the password fields.
    m_prompter.answer_yes_no(true);
    // reject runs on the earlier refused form, whose password field was kept. The yes answered the
    // discard question.
    again.reject();
    EXPECT_TRUE(child<QLineEdit>(&again, "passwordLineEdit")->text().isEmpty());
}

TEST_F(UserAdminTest, AddThroughTheAdminDialogReportsAndReloads)
{
    UserAdminDialog admin(*m_app);
    // The add button opens the form modally, so the filling is queued on a zero timer that runs
    // inside the form's event loop. The click below returns only after the form has closed.
    QTimer::singleShot(0, [this] {
        auto* form = qobject_cast<UserCreateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        child<QLineEdit>(form, "loginIdLineEdit")->setText(QStringLiteral("mori"));
        child<QLineEdit>(form, "displayNameLineEdit")->setText(QStringLiteral("森 一"));
        child<QComboBox>(form, "roleComboBox")->setCurrentText(QStringLiteral("管理者"));
        child<QLineEdit>(form, "passwordLineEdit")->setText(QStringLiteral("password1"));
        child<QLineEdit>(form, "confirmLineEdit")->setText(QStringLiteral("password1"));
        QTest::mouseClick(child<QPushButton>(form, "saveButton"), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(&admin, "addUserButton"), Qt::LeftButton);
    // The only prompt is the admin dialog's success message; the form itself showed none.
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().text, S::USER_ADMIN_MSG_ADDED);
    // Reloaded with two rows, admin and mori, and mori is the second administrator.
    ASSERT_EQ(admin.table()->model()->rowCount(), 2);
    EXPECT_EQ(AuthService::count_active_admins(*m_cfg), 2);

    // With two administrators, one may deactivate the other but never themselves.
    admin.table()->selectRow(row_of(admin, "admin"));
    m_prompter.answer_yes_no(true);
    admin.on_toggle();
    EXPECT_EQ(m_prompter.calls_of("error").last().text, QStringLiteral("自分自身を無効化することはできません。"));
}

TEST_F(UserAdminTest, EditAndResetFormsUseTheServiceRules)
{
    five_users();
    // Reads ito back through the service, with the raw role that five_users stored.
    std::optional<User> odd;
    for (const User& u : AuthService::list_all_users(*m_cfg))
        if (u.login_id == QLatin1String("ito"))
            odd = u;
    ASSERT_TRUE(odd);
    UserAdminDialog admin(*m_app);
    UserEditDialog edit(*m_app, &admin, *odd);
    // The role box shows the raw stored role text as its current entry.
    EXPECT_EQ(child<QComboBox>(&edit, "roleComboBox")->currentText(), QStringLiteral("auditor"));
    EXPECT_EQ(child<QLabel>(&edit, "loginIdValueLabel")->text(), QStringLiteral("ito"));
    test::render_shot(edit, QStringLiteral("user_edit"));
    // Enter in the display name saves the unchanged values.
    QTest::keyClick(child<QLineEdit>(&edit, "displayNameLineEdit"), Qt::Key_Return);
    EXPECT_TRUE(edit.updated());
    for (const User& u : AuthService::list_all_users(*m_cfg))
        if (u.login_id == QLatin1String("ito")) {
            EXPECT_EQ(u.role, UserRole::LEGAL) << "an unknown role saved unchanged becomes legal";
        }

    PasswordResetDialog reset(*m_app, &admin, *odd);
    EXPECT_EQ(child<QLabel>(&reset, "targetUserLabel")->text(), QStringLiteral("ユーザーID: ito（伊藤 真理）"));
    test::render_shot(reset, QStringLiteral("user_reset"));
    // Seven characters, one short of the eight the policy asks for. This gives a warning titled by
    // the reset form and no reset.
    child<QLineEdit>(&reset, "newPasswordLineEdit")->setText(QStringLiteral("1234567"));
    child<QLineEdit>(&reset, "confirmLineEdit")->setText(QStringLiteral("1234567"));
    QTest::mouseClick(child<QPushButton>(&reset, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("warning").first().title, S::USER_FORM_RESET_TITLE);
    EXPECT_EQ(m_prompter.calls_of("warning").first().text, QStringLiteral("パスワードは 8 文字以上で設定してください。"));
    EXPECT_FALSE(reset.reset_done());
    // Exactly eight characters is accepted, and the fields are emptied afterwards.
    child<QLineEdit>(&reset, "newPasswordLineEdit")->setText(QStringLiteral("12345678"));
    child<QLineEdit>(&reset, "confirmLineEdit")->setText(QStringLiteral("12345678"));
    QTest::keyClick(child<QLineEdit>(&reset, "confirmLineEdit"), Qt::Key_Return);
    EXPECT_TRUE(reset.reset_done());
    EXPECT_TRUE(child<QLineEdit>(&reset, "newPasswordLineEdit")->text().isEmpty());
    EXPECT_TRUE(AuthService::authenticate(*m_cfg, "ito", "12345678").has_value());
}

// Editing oneself: the header and the status bar show the new name at once, and a role given
// up closes the administration.
TEST_F(UserAdminTest, OwnEditsShowAtOnceAndAGivenUpRoleEndsTheAdministration)
{
    // A second administrator, so admin may give up its own role.
    AuthService::create_user(*m_cfg, "sato", "佐藤 花子", UserRole::ADMIN, "password123");
    auto* header_name = m_app->findChild<QLabel*>(QStringLiteral("userNameLabel"));
    ASSERT_NE(header_name, nullptr);
    EXPECT_EQ(header_name->text(), QStringLiteral("法務 太郎"));

    UserAdminDialog admin(*m_app);
    {
        // The edit form lives only in this block; its name change must already show afterwards.
        UserEditDialog edit(*m_app, &admin, m_admin);
        child<QLineEdit>(&edit, "displayNameLineEdit")->setText(QStringLiteral("法務 次郎"));
        QTest::mouseClick(child<QPushButton>(&edit, "saveButton"), Qt::LeftButton);
        ASSERT_TRUE(edit.updated());
    }
    EXPECT_EQ(header_name->text(), QStringLiteral("法務 次郎"));
    // current_user holds the display name, not the login ID.
    EXPECT_EQ(m_app->current_user, QStringLiteral("法務 次郎"));
    EXPECT_TRUE(m_app->status_text().contains(QStringLiteral("ユーザー: 法務 次郎")));

    admin.table()->selectRow(row_of(admin, "admin"));
    // on_edit opens the form modally; the timer changes the role and saves.
    QTimer::singleShot(0, [this] {
        auto* form = qobject_cast<UserEditDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        child<QComboBox>(form, "roleComboBox")->setCurrentText(QStringLiteral("法務担当者"));
        QTest::mouseClick(child<QPushButton>(form, "saveButton"), Qt::LeftButton);
    });
    admin.on_edit();
    // Demoted to legal, the app's role changes and the administration dialog ends with Accepted.
    EXPECT_EQ(m_app->current_user_role, UserRole::LEGAL);
    EXPECT_EQ(admin.result(), QDialog::Accepted) << "the administration closed";
}

// Demoted on another PC while the administration stays open: the next change is refused with
// the catalogue's text, and nothing is written.
TEST_F(UserAdminTest, ARightTakenAwayElsewhereHoldsAtTheNextChange)
{
    // other is a second administrator. sato then demotes admin through the service, as if from
    // another PC, while the dialog stays open.
    const User other = AuthService::create_user(*m_cfg, "sato", "佐藤 花子", UserRole::ADMIN, "password123");
    UserAdminDialog admin(*m_app);
    AuthService::update_user(*m_cfg, m_admin.id, {.role = UserRole::LEGAL, .actor_login_id = QStringLiteral("sato")});

    // Refused although the dialog was opened while admin was still an administrator.
    PasswordResetDialog reset(*m_app, &admin, other);
    child<QLineEdit>(&reset, "newPasswordLineEdit")->setText(QStringLiteral("taken-over-1"));
    child<QLineEdit>(&reset, "confirmLineEdit")->setText(QStringLiteral("taken-over-1"));
    QTest::mouseClick(child<QPushButton>(&reset, "saveButton"), Qt::LeftButton);
    EXPECT_FALSE(reset.reset_done());
    ASSERT_EQ(m_prompter.calls_of("error").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("error").first().text, QStringLiteral("この操作を行う権限がありません。"));
    // sato's password is unchanged, since the attempted one does not sign in.
    EXPECT_FALSE(AuthService::authenticate(*m_cfg, "sato", "taken-over-1").has_value());

    // Opening the administration again re-reads the user and refuses.
    m_prompter.clear();
    // Reopening through the menu entry gives a single permission message.
    m_app->show_user_admin_dialog();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().text, S::USER_ADMIN_MSG_PERMISSION);
}

TEST(UserFormSize, FollowsTheScreenHeight)
{
    // compute_form_size as these cases expect: the width is at least min_w, and the height is the
    // wished height capped at 80 % of the screen height but never below min_h. For example, a
    // 600-pixel screen caps the height at 480. Without a screen size, the wished height is used
    // unchanged.
    const struct
    {
        std::optional<QSize> screen;
        int width, wished, min_w, min_h;
        QSize expected;
    } cases[] = {
        {QSize(1024, 600), 460, 520, 420, 360, QSize(460, 480)}, // add: 80 % of the screen
        {QSize(1024, 600), 460, 380, 420, 300, QSize(460, 380)}, // edit fits
        {QSize(1024, 300), 460, 420, 420, 320, QSize(460, 320)}, // never below the minimum
        {QSize(1024, 600), 300, 380, 420, 300, QSize(420, 380)}, // width at least the minimum
        {std::nullopt, 460, 520, 420, 360, QSize(460, 520)},     // no screen size
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::compute_form_size(c.screen, c.width, c.wished, c.min_w, c.min_h), c.expected);
    EXPECT_EQ(detail::role_label_to_code(QStringLiteral("法務責任者")), UserRole::LEGAL_MANAGER);
    // Unknown labels such as the raw auditor map to LEGAL, matching what the edit test saves.
    EXPECT_EQ(detail::role_label_to_code(QStringLiteral("auditor")), UserRole::LEGAL);
}

TEST_F(UserAdminTest, MenuEntryGuardsSignInAndRole)
{
    m_app->logout();
    // Signed out, the menu entry gives a sign-in message instead of opening.
    m_app->show_user_admin_dialog();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().text, QStringLiteral("ログインしてからユーザー管理を開いてください。"));
    User legal;
    legal.login_id = QStringLiteral("suzuki");
    legal.role = UserRole::LEGAL;
    // A hand-built User, never stored, is enough for the role check, which gives the permission
    // message.
    m_app->after_login_user(legal);
    m_prompter.clear();
    m_app->show_user_admin_dialog();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().title, S::USER_ADMIN_TITLE);
    EXPECT_EQ(m_prompter.calls().first().text, S::USER_ADMIN_MSG_PERMISSION);
}

} // namespace

// A locked ID shows as such and only it offers 「ロック解除」; unlocking lets it sign in again.
TEST_F(UserAdminTest, LockedIdsShowAndAreUnlockedFromTheTable)
{
    five_users();
    clock::FixedClock fixed(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0)));
    // SIGN_IN_LOCK_FAILURES wrong passwords for suzuki, each 20 fixed-clock seconds after the
    // last, lead to the locked state the table shows.
    for (int i = 0; i < SIGN_IN_LOCK_FAILURES; ++i) {
        AuthService::sign_in(*m_cfg, QStringLiteral("suzuki"), QStringLiteral("wrong-pass"));
        clock::advance_seconds(20);
    }
    // Five failures only make the next attempt wait: not a lock.
    for (int i = 0; i < SIGN_IN_FREE_FAILURES; ++i)
        AuthService::sign_in(*m_cfg, QStringLiteral("sato"), QStringLiteral("wrong-pass"));

    UserAdminDialog dialog(*m_app);
    test::render_shot(dialog, QStringLiteral("user_admin_locked"));
    QTableView* table = dialog.table();
    const int suzuki = row_of(dialog, "suzuki");
    EXPECT_EQ(table->model()->index(suzuki, 3).data().toString(), QStringLiteral("ロック中"));
    EXPECT_EQ(table->model()->index(row_of(dialog, "sato"), 3).data().toString(), S::USER_ADMIN_STATE_ACTIVE);
    // Only a locked row enables the unlock button: disabled for sato, enabled for suzuki.
    auto* unlock = child<QPushButton>(&dialog, "unlockUserButton");
    EXPECT_EQ(unlock->text(), QStringLiteral("ロック解除"));
    table->selectRow(row_of(dialog, "sato"));
    EXPECT_FALSE(unlock->isEnabled());
    table->selectRow(suzuki);
    ASSERT_TRUE(unlock->isEnabled());

    // Another administrator's session lost its right meanwhile: refused, still locked.
    m_app->current_user_login_id = QStringLiteral("sato");
    unlock->click();
    ASSERT_EQ(m_prompter.calls_of("error").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("error").first().text, S::USER_ADMIN_MSG_NOT_PERMITTED);
    // The lock holds: even the right password gives Locked.
    EXPECT_EQ(AuthService::sign_in(*m_cfg, QStringLiteral("suzuki"), QStringLiteral("password123")).outcome,
              SignInOutcome::Locked);

    m_app->current_user_login_id = QStringLiteral("admin");
    m_prompter.clear();
    // Captures log output during the unlock so the logged entry can be checked.
    logging::LogCapture log;
    unlock->click();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().text, QStringLiteral("ユーザーID「suzuki」のロックを解除しました。"));
    EXPECT_TRUE(log.contains(QStringLiteral("ロック解除: id=")));
    // The table reloads and suzuki shows active, and the right password signs in again.
    EXPECT_EQ(table->model()->index(row_of(dialog, "suzuki"), 3).data().toString(), S::USER_ADMIN_STATE_ACTIVE);
    EXPECT_EQ(AuthService::sign_in(*m_cfg, QStringLiteral("suzuki"), QStringLiteral("password123")).outcome,
              SignInOutcome::SignedIn);
}
