/*
 * Drives the incident dialogs through their widgets, which it finds by object name. The fixture's
 * scripted prompter records each info, warning or error message instead of showing it, and the
 * assertions read those records. The edit dialog is taken through the no-change, validation,
 * stale-screen and service-failure paths. For each path the test checks the dialog's visibility,
 * the save callback count, the row the repository holds afterwards and the newest timeline text.
 * The status-change dialog must run exactly one of its two callbacks per opening. The body viewer
 * must copy the exact body and never its placeholder, and the choice dialog must clamp its initial
 * index and trim its comment.
 */
#include "ui/incident/incident_detail_fixture.h"

#include "support/ui_actions.h"
#include "tessary/core/strings.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/ui/incident/body_viewer_dialog.h"
#include "tessary/ui/incident/edit_incident_dialog.h"
#include "tessary/ui/incident/status_change_dialog.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

// An empty subclass that gives these tests their own suite name while reusing the fixture's
// config, app, prompter and its make_incident and answer_choice helpers.
class IncidentDialogsTest : public test::DetailFixture
{
};

TEST_F(IncidentDialogsTest, EditSavesOnlyRealChanges)
{
    // The configured categories leave out the incident's own category, so the combo box can only
    // show the current value if it adds that retired entry itself.
    m_cfg->categories = {QStringLiteral("契約審査"), QStringLiteral("法律相談")};
    const qint64 id = make_incident({.category = QStringLiteral("廃止された種別"), .due_date = QStringLiteral("2026-06-30")});
    const auto incident = *IncidentRepo::get(*m_cfg, id);
    int saved = 0;
    // The save callback only counts; it stays 0 for as long as nothing has been written.
    auto* dialog = new EditIncidentDialog(*m_app, incident, [&] { ++saved; });
    dialog->open();
    // QPointer turns null once the dialog is deleted, so the test can later check the deferred
    // delete without touching a dangling pointer.
    QPointer<EditIncidentDialog> alive(dialog);

    // The removed category is still offered, first; untouched fields, trailing blanks and a
    // comment alone are no change.
    auto* category = dialog->findChild<QComboBox*>("categoryComboBox");
    // The retired value is put at index 0 and selected, so leaving the combo box alone keeps the
    // stored category.
    EXPECT_EQ(category->itemText(0), QStringLiteral("廃止された種別"));
    EXPECT_EQ(category->currentText(), QStringLiteral("廃止された種別"));
    // Trailing blanks on the unchanged title compare equal after trimming, and a note on its own
    // is not a field change, so this save must only show the no-change info.
    dialog->findChild<QLineEdit*>("titleLineEdit")->setText(incident.title + QStringLiteral("   "));
    dialog->findChild<QPlainTextEdit*>("noteTextEdit")->setPlainText(QStringLiteral("補足だけ"));
    dialog->save();
    ASSERT_EQ(m_prompter.calls_of("info").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("info").first().text, S::EDIT_INCIDENT_NOCHANGE);
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(dialog->isVisible());

    // Validation keeps the dialog open.
    auto* due = dialog->findChild<QLineEdit*>("dueDateLineEdit");
    // A day that does not exist in that month must be refused by the format check, not rolled over
    // into the next month; only the warning follows.
    due->setText(QStringLiteral("2026-02-30"));
    dialog->save();
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("warning").first().text, S::NEW_MSG_DUE_FORMAT);

    // Clearing the due date and raising the priority, saved with Ctrl+Enter from the note.
    due->clear();
    auto* priority = dialog->findChild<QComboBox*>("priorityComboBox");
    priority->setCurrentIndex(priority->findData(Priority::URGENT));
    // A key shortcut reaches a widget only in the active window, so the test waits for activation
    // before sending Ctrl+Return to the note.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto* noteEdit = dialog->findChild<QPlainTextEdit*>("noteTextEdit");
    noteEdit->setFocus();
    // Ctrl+Return inside the multi-line note saves instead of inserting a newline.
    QTest::keyClick(noteEdit, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(saved, 1);
    // Closing after a save posts a deferred delete; processEvents alone does not run it here, so
    // DeferredDelete events are flushed explicitly before the QPointer is checked.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "closed and deleted after a save that changed something";
    const auto after = *IncidentRepo::get(*m_cfg, id);
    EXPECT_FALSE(after.due_date.has_value());
    EXPECT_EQ(after.priority, Priority::URGENT);
    EXPECT_EQ(after.category, QStringLiteral("廃止された種別"));
    // front() is taken as the newest event. It lists only the priority and due-date changes, with
    // the cleared date shown as a dash, and adds the note as its comment; the kept retired
    // category is not listed.
    const auto events = IncidentTimelineRepo::list_events(*m_cfg, id);
    EXPECT_EQ(events.front().event_text,
              QStringLiteral("受付情報を更新しました\n変更内容：\n- 重要度：通常 → 緊急\n- 期限：2026-06-30 → —\nコメント：補足だけ"));
}

// The dialog was opened before another PC changed the title and the category. Saving a new
// title is refused (nothing written); the input stays, the other PC's title is shown under the
// field, the untouched category shows its latest value, and saving again keeps both changes.
TEST_F(IncidentDialogsTest, EditFromAStaleScreenKeepsTheInputAndTheColleaguesChange)
{
    m_cfg->categories = {QStringLiteral("契約審査"), QStringLiteral("法律相談")};
    const qint64 id = make_incident({.title = QStringLiteral("元の件名"), .category = QStringLiteral("契約審査")});
    int saved = 0;
    auto* dialog = new EditIncidentDialog(*m_app, *IncidentRepo::get(*m_cfg, id), [&] { ++saved; });
    dialog->open();
    // This write stands in for the other PC: it lands after the dialog took its snapshot, so the
    // dialog's copy of title and category is now stale.
    IncidentService::update_incident_info(*m_cfg, id,
                                          {{QStringLiteral("title"), QStringLiteral("B の件名")},
                                           {QStringLiteral("category"), QStringLiteral("法律相談")}},
                                          {}, QStringLiteral("佐藤 花子"));

    auto* title = dialog->findChild<QLineEdit*>("titleLineEdit");
    auto* priority = dialog->findChild<QComboBox*>("priorityComboBox");
    title->setText(QStringLiteral("A の件名"));
    priority->setCurrentIndex(priority->findData(Priority::HIGH));
    // The save is refused because the title was changed both here and elsewhere. The warning text
    // only has to start with the conflict message, since details may follow it.
    dialog->save();
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    EXPECT_TRUE(m_prompter.calls_of("warning").first().text.startsWith(S::INCIDENT_CONFLICT));
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("A の件名"));
    EXPECT_EQ(priority->currentData().toString(), Priority::HIGH);
    auto* latest = dialog->findChild<QLabel*>("titleLatestLabel");
    EXPECT_FALSE(latest->isHidden());
    EXPECT_EQ(latest->text(), QStringLiteral("他の端末での最新の値：B の件名"));
    // A latest-value label appears only beside a field that was changed on the other PC.
    EXPECT_TRUE(dialog->findChild<QLabel*>("priorityLatestLabel")->isHidden()) << "priority was not changed elsewhere";
    // The category was not touched in this dialog, so it quietly takes the newer value instead of
    // overwriting it.
    EXPECT_EQ(dialog->findChild<QComboBox*>("categoryComboBox")->currentText(), QStringLiteral("法律相談"));
    Incident row = *IncidentRepo::get(*m_cfg, id);
    EXPECT_EQ(row.title, QStringLiteral("B の件名"));
    EXPECT_EQ(row.priority, Priority::NORMAL);
    // Saves a picture of the conflict state when a shots folder is configured for the run.
    test::render_shot(*dialog, QStringLiteral("edit_incident_conflict"));

    // The second save goes through because the dialog now compares against the refreshed row. The
    // timeline lists the title going from the other PC's value to this one, and the priority
    // change; the category is not listed because this user never changed it.
    dialog->save();
    EXPECT_EQ(saved, 1);
    row = *IncidentRepo::get(*m_cfg, id);
    EXPECT_EQ(row.title, QStringLiteral("A の件名"));
    EXPECT_EQ(row.priority, Priority::HIGH);
    EXPECT_EQ(row.category, QStringLiteral("法律相談"));
    EXPECT_EQ(IncidentTimelineRepo::list_events(*m_cfg, id).front().event_text,
              QStringLiteral("受付情報を更新しました\n変更内容：\n- 件名：B の件名 → A の件名\n- 重要度：通常 → 高"));
}

TEST_F(IncidentDialogsTest, EditReportsAServiceFailureAndStaysOpen)
{
    const qint64 id = make_incident();
    auto incident = *IncidentRepo::get(*m_cfg, id);
    // Pointing the local copy at an incident id that does not exist makes the service fail. Its
    // error text is shown as it is, and the dialog stays open with the input.
    incident.id = 999;
    auto* dialog = new EditIncidentDialog(*m_app, incident);
    dialog->open();
    dialog->findChild<QLineEdit*>("titleLineEdit")->setText(QStringLiteral("別件"));
    dialog->save();
    ASSERT_EQ(m_prompter.calls_of("error").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("error").first().text, QStringLiteral("incident_id=999 が存在しません。"));
    EXPECT_TRUE(dialog->isVisible());
    // An empty title is caught by the dialog's own required-field check before any service call,
    // so a warning follows, not another error.
    dialog->findChild<QLineEdit*>("titleLineEdit")->clear();
    dialog->save();
    EXPECT_EQ(m_prompter.calls_of("warning").first().text, S::NEW_MSG_REQUIRED);
    // Closes without saving, leaving nothing open for the fixture.
    dialog->reject();
}

TEST_F(IncidentDialogsTest, StatusChangeRunsExactlyOneCallback)
{
    QStringList confirmed;
    int cancelled = 0;
    // Each call builds a fresh dialog that writes to the same counters, so cancel counts
    // accumulate over the four cases below.
    const auto make = [&] {
        auto* d = new StatusChangeDialog(m_app.get(), {.old_label = QStringLiteral("未着手"),
                                                       .new_label = QStringLiteral("完了"),
                                                       .on_confirm = [&](const QString& c) { confirmed << c; },
                                                       .on_cancel = [&] { ++cancelled; }});
        d->open();
        return d;
    };
    // Closing through the window counts as a cancel.
    make()->close(); // the window's close button
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(confirmed.isEmpty());

    // Escape cancels as well, taking the count to 2.
    QTest::keyClick(make(), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 2);

    auto* d = make();
    // Apply confirms with an empty comment, passed as a null QString.
    d->findChild<QPushButton*>("applyButton")->click();
    EXPECT_EQ(confirmed, QStringList{QString()});
    EXPECT_EQ(cancelled, 2) << "closing after a confirm cancels nothing";

    d = make();
    // Blank lines and spaces around the text are trimmed. Ctrl with the keypad Enter key, which is
    // distinct from Return, also confirms.
    d->comment_edit()->setPlainText(QStringLiteral("\n\n  理由  \n"));
    QTest::keyClick(d->comment_edit(), Qt::Key_Enter, Qt::ControlModifier);
    EXPECT_EQ(confirmed.last(), QStringLiteral("理由"));
}

TEST_F(IncidentDialogsTest, BodyViewerCopiesTheExactBody)
{
    QStringList lines;
    // 5000 numbered lines give a large body, so any truncation or reflow in the copy would change
    // the clipboard text.
    for (int i = 0; i < 5000; ++i)
        lines << QStringLiteral("%1 行目の本文").arg(i);
    const QString body = lines.join('\n');
    auto* viewer = new BodyViewerDialog(m_app.get(), m_prompter, body, QStringLiteral("INQ-2026-0001"));
    viewer->open();
    EXPECT_EQ(viewer->findChild<QLabel*>("incidentNoLabel")->text(), QStringLiteral("受付番号：INQ-2026-0001"));
    EXPECT_TRUE(viewer->text_edit()->isReadOnly());
    viewer->findChild<QPushButton*>("copyAllButton")->click();
    // The clipboard must hold the body joined with plain newlines, byte for byte.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), body);
    ASSERT_EQ(m_prompter.calls_of("info").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("info").first().text, S::BODY_VIEWER_COPIED);
    viewer->close();

    // With no incident number given, the number label is not created at all, so findChild finds
    // nothing.
    auto* empty = new BodyViewerDialog(m_app.get(), m_prompter, QString());
    empty->open();
    EXPECT_EQ(empty->findChild<QLabel*>("incidentNoLabel"), nullptr);
    EXPECT_EQ(empty->text_edit()->toPlainText(), S::DETAIL_BODY_EMPTY);
    // The viewer shows a placeholder for an empty body, but copying it leaves the clipboard empty
    // rather than holding that placeholder text.
    empty->copy_all();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString()) << "the placeholder is never copied";
    empty->close();
}

TEST_F(IncidentDialogsTest, ChoiceDialogAnswersIndexAndTrimmedComment)
{
    const QStringList options = {QStringLiteral("受領資料"), QStringLiteral("最終版")};
    // answer_choice queues a handler that the fixture runs on the dialog ask opens, because ask
    // blocks until the dialog is answered.
    answer_choice([](ChoiceDialog* d) {
        EXPECT_EQ(d->combo()->currentText(), QStringLiteral("最終版")) << "initial index clamped into range";
        d->comment_edit()->setPlainText(QStringLiteral("  メモ \n"));
    });
    // With two options, an initial index of 9 is clamped to the last one, index 1. The answer
    // carries that index and the comment trimmed from "  メモ \n" to "メモ".
    auto answer = ChoiceDialog::ask(m_app.get(), {.title = QStringLiteral("t"), .prompt = QStringLiteral("p"),
                                                  .options = options, .initial_index = 9,
                                                  .comment_label = QStringLiteral("メモ（任意）：")});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->index, 1);
    EXPECT_EQ(answer->comment, QStringLiteral("メモ"));

    answer_choice([](ChoiceDialog* d) {
        // Without a comment label no comment editor is made, and Escape makes ask return an empty
        // optional.
        EXPECT_EQ(d->comment_edit(), nullptr);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(ChoiceDialog::ask(m_app.get(), {.title = QStringLiteral("t"), .options = options}).has_value());
}

} // namespace
