// The idle lock over a real window with a form open, on the program's clock.
#include "support/scripted_prompter.h"
#include "support/temp_data_root.h"
#include "support/ui_actions.h"

#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/services/auth_service.h"
#include "tessary/ui/admin/user_admin_dialog.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/shell/idle_lock.h"
#include "tessary/ui/widgets/theme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace tessary;
using namespace tessary::ui;

namespace {

class IdleLockTest : public test::TempDataRoot
{
protected:
    // Signs an admin into a shown 1000×700 main window on a clock pinned to 1 May 2026, 09:00.
    // Time then moves only through clock::advance_seconds, and the lock is evaluated only when a
    // test calls check(), so each step is deterministic.
    void SetUp() override
    {
        TempDataRoot::SetUp();
        theme::apply_to_application(*qApp);
        clock::set_fixed(QDateTime(QDate(2026, 5, 1), QTime(9, 0, 0)));
        // The tests change idle_lock_minutes on this shared config, which the window was built
        // with, instead of on cfg.
        m_cfg = std::make_shared<InboxConfig>(cfg);
        m_user = AuthService::create_user(*m_cfg, "tanaka", "田中 一郎", UserRole::ADMIN, "password123");
        m_app = std::make_unique<InboxApp>(m_cfg, m_prompter);
        m_app->resize(1000, 700);
        m_app->show();
        m_app->after_login_user(m_user);
    }
    void TearDown() override
    {
        // The window is destroyed while the fixed clock and the data root it was built on still
        // exist; the empty QDateTime then unpins the clock for later tests.
        m_app.reset();
        clock::set_fixed({});
        TempDataRoot::TearDown();
    }

    // Finds visible widgets named idleLockCover under every top-level window. The tests use it to
    // check which windows are covered while locked and that no cover is left after unlocking or
    // switching user.
    QList<QWidget*> visible_covers() const
    {
        QList<QWidget*> out;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QWidget* c : top->findChildren<QWidget*>(QStringLiteral("idleLockCover")))
                if (c->isVisible())
                    out << c;
        return out;
    }

    std::shared_ptr<InboxConfig> m_cfg;
    test::ScriptedPrompter m_prompter;
    std::unique_ptr<InboxApp> m_app;
    User m_user;
};

} // namespace

TEST_F(IdleLockTest, LocksAfterTheIdleMinutesAndAFormWithTypedTextSurvivesUnlocking)
{
    IdleLock* lock = m_app->idle_lock();
    auto* form = new UserEditDialog(*m_app, m_app.get(), m_user);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    auto* name = form->findChild<QLineEdit*>(QStringLiteral("displayNameLineEdit"));
    ASSERT_TRUE(name);
    name->clear();
    QTest::keyClicks(name, QStringLiteral("typed"));
    name->insert(QStringLiteral(" 途中の入力"));

    // Input keeps it open; the full idle time locks.
    clock::advance_seconds(14 * 60);
    lock->check();
    EXPECT_FALSE(lock->locked());
    QTest::mouseMove(name);
    QTest::keyClick(name, Qt::Key_End);
    // The mouse move and End key at 14 minutes count as input: 14 min 59 s more does not lock, but
    // 1 s more does. That is 15 minutes after the last input, whereas 15 minutes after sign-in
    // would already have locked at the first check.
    clock::advance_seconds(14 * 60 + 59);
    lock->check();
    EXPECT_FALSE(lock->locked());
    clock::advance_seconds(1);
    lock->check();
    ASSERT_TRUE(lock->locked());
    QDialog* screen = lock->screen();
    test::render_shot(*screen, QStringLiteral("idle_lock"));
    EXPECT_TRUE(screen->isVisible());
    EXPECT_TRUE(screen->isModal());
    EXPECT_TRUE(form->isVisible()) << "the form stays open underneath";
    // Both the main window and the form must each have a visible cover parented to them whose
    // geometry equals their whole rect, so the form underneath is hidden but not closed.
    for (QWidget* covered : {static_cast<QWidget*>(m_app.get()), static_cast<QWidget*>(form)}) {
        const QList<QWidget*> covers = visible_covers();
        EXPECT_TRUE(std::any_of(covers.begin(), covers.end(), [&](QWidget* c) {
            return c->parentWidget() == covered && c->geometry() == covered->rect();
        })) << covered->objectName().toStdString();
    }

    auto* password = screen->findChild<QLineEdit*>(QStringLiteral("idleLockPasswordLineEdit"));
    auto* message = screen->findChild<QLabel*>(QStringLiteral("idleLockMessageLabel"));
    ASSERT_TRUE(password && message);
    // Esc does not lift it; a wrong password says so and keeps it.
    QTest::keyClick(password, Qt::Key_Escape);
    EXPECT_TRUE(lock->locked());
    QTest::keyClicks(password, QStringLiteral("wrong-pass"));
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_TRUE(lock->locked());
    EXPECT_EQ(message->text(), S::LOGIN_MSG_FAILED);
    // A failed attempt clears the field, so the correct password below is typed into an empty
    // field.
    EXPECT_TRUE(password->text().isEmpty());

    QTest::keyClicks(password, QStringLiteral("password123"));
    screen->findChild<QPushButton*>(QStringLiteral("idleUnlockButton"))->click();
    EXPECT_FALSE(lock->locked());
    EXPECT_TRUE(visible_covers().isEmpty());
    EXPECT_TRUE(form->isVisible());
    // The text typed key by key and the part inserted directly both survive the lock and unlock
    // unchanged.
    EXPECT_EQ(name->text(), QStringLiteral("typed 途中の入力"));
    EXPECT_EQ(m_app->current_user_login_id, QStringLiteral("tanaka"));
    form->done(QDialog::Rejected);
}

TEST_F(IdleLockTest, ZeroMinutesNeverLocksAndSwitchingUserSignsOut)
{
    IdleLock* lock = m_app->idle_lock();
    // Zero minutes turns the lock off: a whole day passes without input and check() still leaves
    // it unlocked.
    m_cfg->idle_lock_minutes = 0;
    clock::advance_seconds(24 * 3600);
    lock->check();
    EXPECT_FALSE(lock->locked());

    auto* form = new UserEditDialog(*m_app, m_app.get(), m_user);
    // QPointer lets the test tell whether switching user deleted the form; without
    // WA_DeleteOnClose here, it is expected to survive hidden and is deleted at the end.
    QPointer<UserEditDialog> watched(form);
    form->show();
    form->findChild<QLineEdit*>(QStringLiteral("displayNameLineEdit"))->setText(QStringLiteral("変更途中"));
    // With the clock already a day past the last input, setting 15 minutes back locks at the very
    // next check.
    m_cfg->idle_lock_minutes = 15;
    lock->check();
    ASSERT_TRUE(lock->locked());
    lock->screen()->findChild<QPushButton*>(QStringLiteral("idleSwitchUserButton"))->click();
    EXPECT_FALSE(lock->locked());
    // A few event loop rounds let the sign-out that the switch-user button starts finish before
    // its results are checked.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(m_app->current_user_login_id.isEmpty());
    EXPECT_TRUE(visible_covers().isEmpty());
    ASSERT_TRUE(watched);
    EXPECT_FALSE(form->isVisible()) << "the form ends unsaved, without a question";
    // The scripted prompter recorded no calls, so the edited form was closed without any question
    // about unsaved changes.
    EXPECT_TRUE(m_prompter.calls().isEmpty());
    // Signed out, nothing is locked however long it stays idle.
    clock::advance_seconds(3600);
    lock->check();
    EXPECT_FALSE(lock->locked());
    delete form;
}
