/*
 * Tests the consent dialog shown before the program starts, and the startup gate around it,
 * against a consent file kept in a temporary directory. SetUp points the consent store and the
 * program directory at test locations, and TearDown clears both, so consent saved by one test
 * cannot leak into another. Modal runs are driven by queuing a zero-delay timer before calling
 * prompt() or the gate. The queued lambda then runs inside the dialog's own event loop and finds
 * it as the active modal widget. Save failures are provoked by making a path component an ordinary
 * file, and the scripted prompter records every message the dialog would show.
 */
#include "tessary/core/eula_manager.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"
#include "tessary/ui/shell/eula_dialog.h"

#include "support/scripted_prompter.h"
#include "support/ui_actions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;

namespace {

class EulaDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QTemporaryDir can fail to create its directory, and every path below would then point
        // nowhere, so the test stops here.
        ASSERT_TRUE(m_tmp.isValid());
        // The consent file sits in a subfolder that does not exist yet, which lets tests check
        // that declining never creates it.
        m_path = m_tmp.filePath(QStringLiteral("Quorin_Inbox/eula_consent.json"));
        eula::set_consent_path_override(m_path);
        // Pointing the program directory at the build's binary folder makes terms_file_path()
        // resolve to the terms file beside the test executable.
        platform::set_program_dir_override(QStringLiteral(TESSARY_BIN_DIR));
    }
    void TearDown() override
    {
        // Empty values clear the overrides, so later code falls back to the real locations.
        eula::set_consent_path_override({});
        platform::set_program_dir_override({});
    }

    // Looks a widget up by object name and records a non-fatal failure naming it when it is
    // absent. Callers still get null back.
    template <typename T> static T* child(QWidget* parent, const char* name)
    {
        auto* w = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    /// While the modal dialog runs: tick the box (or not), then press `key` on it.
    static void when_dialog_shows(bool tick, Qt::Key key)
    {
        // A zero-delay single shot fires only once an event loop runs, which here is the modal
        // loop started by prompt() or the gate. Fired any earlier, it would find no modal widget.
        QTimer::singleShot(0, [tick, key] {
            auto* dialog = qobject_cast<EulaConsentDialog*>(QApplication::activeModalWidget());
            // ASSERT inside a lambda returns from the lambda only, not from the test.
            ASSERT_NE(dialog, nullptr);
            if (tick)
                dialog->findChild<QCheckBox*>(QStringLiteral("agreeCheckBox"))->setChecked(true);
            // The key goes to the dialog itself, so Escape reaches its reject handling whichever
            // child has focus.
            QTest::keyClick(dialog, key);
        });
    }

    QTemporaryDir m_tmp;
    QString m_path;
    test::ScriptedPrompter m_prompter;
};

} // namespace

TEST_F(EulaDialogTest, ShowsTitleVersionsFiveParagraphsAndAClearCheckBox)
{
    // The dialog is never shown, because the test only inspects the constructed widget tree.
    EulaConsentDialog dialog(m_prompter);
    dialog.set_product_label(QStringLiteral("Quorin Inbox"));
    // set_product_label feeds the product name into both the title and the version label checked
    // next.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quorin Inbox - 使用許諾契約・重要事項の確認"));
    EXPECT_EQ(child<QLabel>(&dialog, "eulaVersionLabel")->text(),
              QStringLiteral("Quorin Inbox v0.1.0    使用許諾バージョン: 2026-05-03"));
    EXPECT_EQ(dialog.minimumSize(), QSize(560, 520));

    auto* body = child<QPlainTextEdit>(&dialog, "eulaBodyText");
    EXPECT_TRUE(body->isReadOnly());
    // Paragraphs are separated by one blank line, so splitting on two newlines yields one entry
    // per paragraph. Indices 1, 3 and 4 pin which clause sits where.
    const QStringList paragraphs = body->toPlainText().split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 5);
    EXPECT_TRUE(paragraphs[1].contains(QStringLiteral("法的意見")));
    EXPECT_TRUE(paragraphs[3].contains(QStringLiteral("故意または重大な過失")));
    EXPECT_TRUE(paragraphs[4].contains(QStringLiteral("EULA.txt")));
    // The body must name the terms file with native separators, matching the path
    // FullTermsShipBesideTheExecutable opens.
    EXPECT_TRUE(paragraphs[4].contains(QDir::toNativeSeparators(terms_file_path())));
    // With the body as the heading's buddy, the heading's mnemonic moves keyboard focus into the
    // text.
    EXPECT_EQ(child<QLabel>(&dialog, "eulaHeadingLabel")->buddy(), body);

    auto* agree = child<QCheckBox>(&dialog, "agreeCheckBox");
    EXPECT_EQ(agree->text(), QStringLiteral("使用許諾契約および重要事項を確認し、同意します。"));
    EXPECT_FALSE(agree->isChecked());
    EXPECT_EQ(child<QPushButton>(&dialog, "declineButton")->text(), QStringLiteral("同意せず終了"));
    EXPECT_EQ(child<QPushButton>(&dialog, "acceptButton")->text(), QStringLiteral("同意して利用開始"));
}

TEST_F(EulaDialogTest, TickingTheBoxEnablesAcceptAndAcceptingSaves)
{
    EulaConsentDialog dialog(m_prompter);
    dialog.show();
    // QTest mouse clicks need a mapped window, and waiting for exposure makes the clicks below
    // land.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* agree = child<QCheckBox>(&dialog, "agreeCheckBox");
    auto* accept = child<QPushButton>(&dialog, "acceptButton");

    EXPECT_FALSE(accept->isEnabled());
    // The test checks the file rather than the dialog state, proving the disabled click reached
    // nothing that writes.
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(m_path)) << "a disabled button does nothing";

    // Ticking, unticking and ticking again shows the button follows the box both ways, not only on
    // the first check.
    test::click_check_box(agree);
    EXPECT_TRUE(accept->isEnabled());
    test::click_check_box(agree);
    EXPECT_FALSE(accept->isEnabled());
    test::click_check_box(agree);

    QTest::mouseClick(accept, Qt::LeftButton);
    // A true flag, a hidden dialog, a readable consent record and no prompter call together show a
    // save that succeeded without any message.
    EXPECT_TRUE(dialog.accepted_and_saved());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(eula::is_accepted());
    EXPECT_TRUE(m_prompter.calls().isEmpty());
}

TEST_F(EulaDialogTest, DecliningWritesNothing)
{
    EulaConsentDialog dialog(m_prompter);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    test::click_check_box(child<QCheckBox>(&dialog, "agreeCheckBox"));
    QTest::mouseClick(child<QPushButton>(&dialog, "declineButton"), Qt::LeftButton);
    EXPECT_FALSE(dialog.accepted_and_saved());
    EXPECT_FALSE(dialog.isVisible());
    // Checking the parent folder, not just the file, shows declining does not even create the
    // directory.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(m_path).absolutePath()));
}

TEST_F(EulaDialogTest, PromptAnswersFalseOnEscapeEvenWhenTicked)
{
    EulaConsentDialog dialog(m_prompter);
    when_dialog_shows(true, Qt::Key_Escape);
    // The tick only enables accepting and is not an answer, so Escape still makes prompt() return
    // false.
    EXPECT_FALSE(dialog.prompt());
    EXPECT_FALSE(QFileInfo::exists(m_path));

    // Enter is no shortcut to either answer.
    QTimer::singleShot(0, [] {
        // This is the second modal run, queued before the second prompt(). A plain QWidget is
        // enough, because only its children are looked up.
        auto* d = QApplication::activeModalWidget();
        ASSERT_NE(d, nullptr);
        d->findChild<QCheckBox*>(QStringLiteral("agreeCheckBox"))->setChecked(true);
        // Return is sent to the dialog while no button has focus. The visibility check then proves
        // no default button fired.
        QTest::keyClick(d, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        // Enter on the focused button presses that button.
        auto* accept = d->findChild<QPushButton*>(QStringLiteral("acceptButton"));
        accept->setFocus();
        // Return presses the accept button only once that button itself has focus, which ends
        // prompt() with true.
        QTest::keyClick(accept, Qt::Key_Return);
    });
    EXPECT_TRUE(dialog.prompt(QStringLiteral("Quorin Inbox")));
    EXPECT_TRUE(eula::is_accepted());
}

TEST_F(EulaDialogTest, SpaceTabEnterFromTheBoxAccepts)
{
    // The keyboard alone, as a user does it: the box has the focus, Space ticks it, Tab goes to
    // the answer just made possible, Enter gives it. Declining is one Tab further.
    QStringList path;
    // path records the focused widget's object name after each step, so the whole tab order is
    // checked and not only the outcome.
    QTimer::singleShot(0, [&path] {
        QWidget* d = QApplication::activeModalWidget();
        ASSERT_NE(d, nullptr);
        // Focus and key events go where focusWidget() says only in the active window, and
        // processEvents lets the activation settle.
        d->activateWindow();
        QApplication::processEvents();
        // When nothing has focus this yields an empty name, so the comparison fails instead of
        // dereferencing null.
        const auto focused = [d] { return d->focusWidget() ? d->focusWidget()->objectName() : QString(); };
        path << focused();
        // Each key goes to whatever has focus at that moment, the way a real keyboard delivers it.
        QTest::keyClick(d->focusWidget(), Qt::Key_Space);
        QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
        path << focused();
        QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
        path << focused();
        // Backtab returns from decline to accept, so the final Return answers yes.
        QTest::keyClick(d->focusWidget(), Qt::Key_Backtab);
        path << focused();
        QTest::keyClick(d->focusWidget(), Qt::Key_Return);
    });
    EulaConsentDialog dialog(m_prompter);
    EXPECT_TRUE(dialog.prompt());
    EXPECT_EQ(path, (QStringList{"agreeCheckBox", "acceptButton", "declineButton", "acceptButton"}));
    EXPECT_TRUE(eula::is_accepted());
}

TEST_F(EulaDialogTest, SaveFailureShowsTheBoxAndLetsTheUserRetry)
{
    // An ordinary file named blocker makes any path beneath it impossible to create, so saving
    // consent must fail.
    const QString blocker = m_tmp.filePath(QStringLiteral("blocker"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    eula::set_consent_path_override(blocker + QStringLiteral("/Quorin_Inbox/eula_consent.json"));

    EulaConsentDialog dialog(m_prompter);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    test::click_check_box(child<QCheckBox>(&dialog, "agreeCheckBox"));
    // LogCapture collects log lines from here on, so only the failing save's messages are checked.
    logging::LogCapture log;
    QTest::mouseClick(child<QPushButton>(&dialog, "acceptButton"), Qt::LeftButton);

    // Exactly one prompter call is expected: the error box for this one failed save.
    ASSERT_EQ(m_prompter.calls().size(), 1);
    const auto call = m_prompter.calls().first();
    EXPECT_EQ(call.kind, QStringLiteral("error"));
    EXPECT_EQ(call.title, QStringLiteral("保存エラー"));
    EXPECT_TRUE(call.text.startsWith(QStringLiteral("同意情報の保存に失敗しました。\n以下の場所への書き込み権限をご確認ください:\n\n")));
    // The message names the folder that could not be written, so the user knows what to fix.
    EXPECT_TRUE(call.text.contains(QDir::toNativeSeparators(blocker)));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] tessary.ui.eula_dialog: EULA 同意の保存に失敗")));
    // The dialog stays open and unsaved, so the user can retry without reopening it.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.accepted_and_saved());

    // The user fixes the folder and presses again.
    eula::set_consent_path_override(m_path);
    QTest::mouseClick(child<QPushButton>(&dialog, "acceptButton"), Qt::LeftButton);
    EXPECT_TRUE(dialog.accepted_and_saved());
    EXPECT_TRUE(eula::is_accepted());
}

TEST_F(EulaDialogTest, GatePassesARecordedConsentWithoutAsking)
{
    eula::save_consent();
    // With consent already on disk the gate returns true. A null active modal widget afterwards
    // shows no dialog was opened.
    EXPECT_TRUE(check_eula_or_block_startup(m_prompter));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(EulaDialogTest, GateAsksAgainWhenTheRecordCannotBeDecoded)
{
    // The consent folder does not exist yet, so it is created before the record is written.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    {
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The record written here is one the reader cannot decode, which the gate must treat as no
        // consent.
        f.write("{\"accepted\": \"\xff\"}");
    }
    logging::LogCapture log;
    when_dialog_shows(false, Qt::Key_Escape);
    EXPECT_FALSE(check_eula_or_block_startup(m_prompter));
    // An unreadable record is logged as an error and the dialog is shown again. Escape there makes
    // the gate return false.
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] tessary.main: EULA 同意状態の読み取り中にエラー（再同意を求めます）")));

    when_dialog_shows(true, Qt::Key_Escape);
    // Even with the box ticked, Escape refuses, so the gate still blocks startup.
    EXPECT_FALSE(check_eula_or_block_startup(m_prompter));
}

TEST_F(EulaDialogTest, FullTermsShipBesideTheExecutable)
{
    QFile terms(terms_file_path());
    ASSERT_TRUE(terms.open(QIODevice::ReadOnly)) << terms_file_path().toStdString();
    // A stateless decoder plus the hasError check makes any invalid byte in the file fail the
    // test, instead of being silently replaced.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(terms.readAll());
    EXPECT_FALSE(utf8.hasError());
    // The shipped text must carry the same version string the code records with consent.
    EXPECT_TRUE(text.contains(QLatin1String(eula::EULA_VERSION)));
    // Each clause the dialog's summary relies on must also appear in the full terms.
    for (const char* clause : {"法的意見", "故意または重大な過失", "実際に支払った金額", "逸失利益", "バックアップ"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(clause))) << clause;
}
