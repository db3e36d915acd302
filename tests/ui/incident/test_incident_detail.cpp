/*
 * Tests for the incident detail screen, in two layers. The first three tests call the pure
 * formatting helpers directly with table-driven cases for event bodies, history text, body
 * previews and overdue labels. The rest run on DetailFixture: they create incidents through
 * IncidentService, open an IncidentDetailFrame, click its named child widgets, and check the
 * ScriptedPrompter's recorded calls and the repositories. Changes made through the service behind
 * the frame's back stand in for another PC, so the tests can check how the screen handles stale
 * state. Blocking choice dialogs are answered by queuing answer_choice before the click that opens
 * them, and FixedClock pins the time wherever times are compared.
 */
#include "ui/incident/incident_detail_fixture.h"

#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/ui/widgets/drop_zone.h"
#include "tessary/ui/incident/incident_detail_format.h"
#include "tessary/ui/incident/status_change_dialog.h"
#include "tessary/ui/widgets/theme.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Sets only type, text and meta; actor and occurred_at keep their defaults, which
// format_event_body does not read in these cases.
IncidentTimelineEntry event(const QString& type, const QString& text, const QString& meta = {})
{
    IncidentTimelineEntry e;
    e.event_type = type;
    e.event_text = text;
    e.meta_json = meta;
    return e;
}

// Each case pairs an event with the body lines expected for it. Note events look up note_id in the
// notes hash: id 7 is found, so its full text is split at the line break. Unparsable meta gives
// the "no body" placeholder. A file event with a file_kind shows the kind label and the original
// name; without one it falls back to the event text. Status, waiting and assignee events drop
// their prefix, and a trailing space on the comment line is trimmed. An unknown type gives one
// empty line.
TEST(DetailFormat, EventBodiesFollowTheirType)
{
    const QHash<qint64, QString> notes = {{7, QStringLiteral("全文のメモ\n二行目")}};
    const struct
    {
        IncidentTimelineEntry event;
        QStringList lines;
    } cases[] = {
        {event(TimelineEvent::NOTE_ADDED, "メモを追加しました", R"({"note_id": 7, "preview": "全文の"})"),
         {"全文のメモ", "二行目"}},
        // The note could not be read: the preview stored with the event stands in.
        {event(TimelineEvent::NOTE_ADDED, "メモを追加しました", R"({"note_id": 8, "preview": "先頭だけ"})"), {"先頭だけ"}},
        {event(TimelineEvent::NOTE_ADDED, "メモを追加しました", "not json"), {"（本文なし）"}},
        {event(TimelineEvent::FILE_ADDED, "ファイルを追加しました（受領資料：a.pdf）",
               R"({"file_kind": "final", "original_filename": "契約書.docx"})"),
         {"最終版：契約書.docx"}},
        {event(TimelineEvent::FILE_ADDED, "ファイルを追加しました（受領資料：a.pdf）", R"({"original_filename": "a.pdf"})"),
         {"ファイルを追加しました（受領資料：a.pdf）"}},
        {event(TimelineEvent::STATUS_CHANGED, "ステータスを変更しました：未着手 → 法務対応中\nコメント：急ぎ "),
         {"未着手 → 法務対応中", "コメント：急ぎ"}},
        {event(TimelineEvent::WAITING_CHANGED, "待ち先を変更しました：法務 → 依頼者"), {"待ち先：法務 → 依頼者"}},
        {event(TimelineEvent::ASSIGNED, "担当者を変更しました：未設定 → 法務 花子"), {"未設定 → 法務 花子"}},
        {event(TimelineEvent::INCIDENT_UPDATED, "受付情報を更新しました\n変更内容：\n- 重要度：通常 → 緊急"),
         {"受付情報を更新しました", "変更内容：", "- 重要度：通常 → 緊急"}},
        {event(TimelineEvent::CREATED, "受付を作成しました（INQ-2026-0001：NDA）"), {"受付を作成しました（INQ-2026-0001：NDA）"}},
        {event(TimelineEvent::FILES_VERIFIED, "2 件確認、1 件一致、1 件に問題があります\n・a.pdf：不一致"),
         {"2 件確認、1 件一致、1 件に問題があります", "・a.pdf：不一致"}},
        {event(QStringLiteral("mystery"), QString()), {QString()}},
    };
    // The event type is streamed into the failure message so a failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(ui::detail::format_event_body(c.event, notes), c.lines) << c.event.event_type.toStdString();
}

TEST(DetailFormat, HistoryIsNewestFirstWithOneBlankLineBetweenEvents)
{
    // An empty list gives the placeholder text rather than an empty string.
    EXPECT_EQ(ui::detail::format_history({}, {}), QStringLiteral("（対応履歴はまだありません）"));
    auto newer = event(TimelineEvent::COMPLETED, "案件を完了しました");
    newer.actor = QStringLiteral("法務 花子");
    newer.occurred_at = QDateTime(QDate(2026, 5, 2), QTime(10, 5, 59));
    auto older = event(TimelineEvent::CREATED, "受付を作成しました（INQ-2026-0001：NDA）");
    older.actor = QStringLiteral("法務 太郎");
    older.occurred_at = QDateTime(QDate(2026, 5, 1), QTime(9, 0));
    EXPECT_EQ(ui::detail::format_history({newer, older}, {}),
              QStringLiteral("2026-05-02 10:05\u3000完了\u3000法務 花子\n  案件を完了しました\n\n"
                             "2026-05-01 09:00\u3000受付作成\u3000法務 太郎\n  受付を作成しました（INQ-2026-0001：NDA）"));
}

TEST(DetailFormat, BodyPreviewAndOverdue)
{
    const QString line80 = QString(80, QChar(u'あ'));
    // Five lines and 400 characters in all (line breaks included) fit; one more does not.
    const QString fits = line80 + "\n" + line80 + "\n" + line80 + "\n" + line80 + "\n" + QString(76, QChar(u'あ'));
    // Four lines of 80 characters, four line breaks and 76 characters: 320 + 4 + 76 = 400.
    ASSERT_EQ(fits.size(), 400);
    EXPECT_EQ(ui::detail::body_preview(fits), fits);
    // At 401 characters the " …" marker is appended.
    EXPECT_EQ(ui::detail::body_preview(fits + "い"), fits + "い …");
    // Six lines: the first five are kept and the marker is added.
    EXPECT_EQ(ui::detail::body_preview("1\n2\n3\n4\n5\n6"), QStringLiteral("1\n2\n3\n4\n5 …"));
    // A trailing break after the fifth line does not count as a sixth line, so there is no marker
    // and the break is dropped.
    EXPECT_EQ(ui::detail::body_preview("1\n2\n3\n4\n5\n"), QStringLiteral("1\n2\n3\n4\n5"));

    // 2026-05-13 is a Wednesday, the day the business-day cases below count up to.
    const QDate today(2026, 5, 13);
    // Built from a default config, so the cases follow the default business days.
    const auto calendar = WorkCalendar::of(InboxConfig{});
    const auto overdue = [&](const std::optional<QString>& due, const QString& status, const QDate& on) {
        return ui::detail::overdue_text(due, status, on, *calendar);
    };
    // Lateness in business days, as the digest and the dashboard count it.
    EXPECT_EQ(overdue(QStringLiteral("2026-05-12"), IncidentStatus::NEW, today), QStringLiteral("⚠ 期限超過 (1 営業日超過)"));
    // Friday 2026-05-08 to Wednesday: three business days (Mon, Tue, Wed), not five calendar days.
    EXPECT_EQ(overdue(QStringLiteral("2026-05-08"), IncidentStatus::NEW, today), QStringLiteral("⚠ 期限超過 (3 営業日超過)"));
    // Due on Friday, read on Sunday: no business day has passed yet, so the days are counted.
    EXPECT_EQ(overdue(QStringLiteral("2026-05-08"), IncidentStatus::NEW, QDate(2026, 5, 10)), QStringLiteral("⚠ 期限超過 (2 日超過)"));
    // Due today is not late yet.
    EXPECT_EQ(overdue(QStringLiteral("2026-05-13"), IncidentStatus::NEW, today), QString());
    // A completed incident gives no text even when the date is long past.
    EXPECT_EQ(overdue(QStringLiteral("2026-04-01"), IncidentStatus::COMPLETED, today), QString());
    // A date that does not parse in the dash form gives no text instead of an error.
    EXPECT_EQ(overdue(QStringLiteral("2026/04/01"), IncidentStatus::NEW, today), QString());
    // No due date at all gives no text.
    EXPECT_EQ(overdue(std::nullopt, IncidentStatus::NEW, today), QString());
}

// Empty subclass so the TEST_F cases below share the detail fixture under their own suite name.
class IncidentDetailTest : public test::DetailFixture
{
};

TEST_F(IncidentDetailTest, RendersHeaderOverviewAndEndRow)
{
    // Pins now, so the received time reads 2026-05-13 09:00 and the due date of the 12th is one
    // business day late.
    clock::FixedClock fixed(QDateTime(QDate(2026, 5, 13), QTime(9, 0)));
    // Title and actor come from make_incident's defaults. The assignee is not in the config's
    // legal_users list.
    const qint64 id = make_incident({.requester_name = QStringLiteral("営業 一郎"),
                                     .due_date = QStringLiteral("2026-05-12"),
                                     .body_text = QStringLiteral("一行目\n二行目\n三行目\n四行目"),
                                     .assigned_to = QStringLiteral("退職した 人")});
    auto& frame = open_frame(id);
    ASSERT_TRUE(frame.loaded());
    // The title label joins the reference number and the title with two spaces.
    EXPECT_EQ(child<QLabel>("titleLabel")->text(), QStringLiteral("INQ-2026-0001  NDA確認依頼"));
    // The status and waiting badges pad their text with two spaces on each side.
    EXPECT_EQ(child<QLabel>("statusBadgeLabel")->text(), QStringLiteral("  未着手  "));
    EXPECT_EQ(child<QLabel>("waitingBadgeLabel")->text(), QStringLiteral("  待ち先: ") + WaitingOn::label(WaitingOn::LEGAL) + QStringLiteral("  "));
    EXPECT_EQ(child<QLabel>("overdueLabel")->text(), QStringLiteral("⚠ 期限超過 (1 営業日超過)"));
    EXPECT_EQ(child<QLabel>("info_requester_name_Label")->text(), QStringLiteral("営業 一郎"));
    EXPECT_EQ(child<QLabel>("info_received_at_Label")->text(), QStringLiteral("2026-05-13 09:00"));
    EXPECT_EQ(child<QLabel>("info_category_Label")->text(), QStringLiteral("その他"));
    // Four lines are under the five-line limit, so the preview has no marker.
    EXPECT_EQ(child<QPlainTextEdit>("bodyPreviewTextEdit")->toPlainText(), QStringLiteral("一行目\n二行目\n三行目\n四行目"))
        << "five lines fit the preview";
    EXPECT_TRUE(child<QPushButton>("viewBodyButton")->isEnabled());
    // An assignee who is no longer a user is still offered, and shown.
    auto* assignee = child<QComboBox>("assigneeComboBox");
    EXPECT_EQ(assignee->currentText(), QStringLiteral("退職した 人"));
    // Index 0 is the unassigned entry; the assignee tests select it to clear the assignee.
    EXPECT_EQ(assignee->itemText(0), S::DETAIL_ASSIGNEE_UNASSIGNED);
    EXPECT_EQ(child<QComboBox>("statusComboBox")->currentText(), QStringLiteral("未着手"));
    EXPECT_FALSE(child<QPushButton>("completeButton")->isHidden());
    EXPECT_TRUE(child<QPushButton>("reopenButton")->isHidden());

    // Completion goes through the service, not the screen, so refresh() is needed before the
    // buttons swap.
    IncidentService::complete_incident(*m_cfg, id, QStringLiteral("法務 太郎"));
    frame.refresh();
    EXPECT_TRUE(child<QPushButton>("completeButton")->isHidden());
    EXPECT_FALSE(child<QPushButton>("reopenButton")->isHidden());
    EXPECT_EQ(child<QLabel>("overdueLabel")->text(), QString()) << "a completed incident is never overdue";
}

TEST_F(IncidentDetailTest, AnUnknownIncidentShowsTheHomeScreenAndIsNeverCached)
{
    // No incident has id 4711.
    m_app->show_incident_detail(4711);
    ASSERT_EQ(m_prompter.calls_of("error").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("error").first().text, QStringLiteral("受付が見つかりませんでした。"));
    // The failed id is not kept as a cached screen, so a later try loads it again.
    EXPECT_EQ(m_app->screen(QStringLiteral("detail_4711")), nullptr);
    EXPECT_EQ(m_app->current_screen(), m_app->screen(QStringLiteral("home")));

    const qint64 id = make_incident();
    m_app->show_incident_detail(id);
    auto* shown = qobject_cast<IncidentDetailFrame*>(m_app->current_screen());
    // With a real id the detail frame becomes the current screen.
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->incident_id(), id);
}

TEST_F(IncidentDetailTest, StatusChangeAsksFirstAndCancelPutsTheChoiceBack)
{
    const qint64 id = make_incident();
    open_frame(id);
    auto* combo = child<QComboBox>("statusComboBox");

    // The current status: no dialog at all.
    child<QPushButton>("applyStatusButton")->click();
    // Applying the status already stored opens no dialog. The dialog is looked up under the app,
    // which is where it is parented.
    EXPECT_EQ(m_app->findChild<StatusChangeDialog*>(), nullptr);

    combo->setCurrentText(QStringLiteral("法務対応中"));
    child<QPushButton>("applyStatusButton")->click();
    auto* dialog = m_app->findChild<StatusChangeDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("oldStatusLabel")->text(), QStringLiteral("未着手"));
    EXPECT_EQ(dialog->findChild<QLabel*>("newStatusLabel")->text(), QStringLiteral("法務対応中"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("法務対応中")) << "kept while the dialog is open";
    // Closing without confirming puts the combo back to the stored status and writes nothing.
    dialog->close();
    EXPECT_EQ(combo->currentText(), QStringLiteral("未着手"));
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->status, IncidentStatus::NEW);

    combo->setCurrentText(QStringLiteral("依頼者確認中"));
    child<QPushButton>("applyStatusButton")->click();
    QApplication::processEvents(); // the closed dialog is gone
    // findChild returns the first match, so the closed dialog must be deleted first or this would
    // pick it up again.
    dialog = m_app->findChild<StatusChangeDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Blank lines and spaces around the comment are trimmed before it is stored, as the history
    // check below shows.
    dialog->comment_edit()->setPlainText(QStringLiteral("\n  先方回答待ち \n\n"));
    // Ctrl+Return in the comment box confirms the dialog.
    QTest::keyClick(dialog->comment_edit(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->status, IncidentStatus::REQUESTER_WAITING);
    EXPECT_EQ(child<QLabel>("statusBadgeLabel")->text(), QStringLiteral("  依頼者確認中  "));
    EXPECT_TRUE(child<QPlainTextEdit>("historyTextEdit")->toPlainText().contains(
        QStringLiteral("  未着手 → 依頼者確認中\n  コメント：先方回答待ち\n")));
}

// Another PC changed the status and the assignee after this screen was drawn: the screen's
// changes are refused instead of overwriting them, it says so and shows the latest state.
TEST_F(IncidentDetailTest, StatusAndAssigneeFromAStaleScreenAreRefusedAndRedrawn)
{
    const qint64 id = make_incident();
    open_frame(id);
    // Changed through the service after the frame was drawn, so the frame's copy of the incident
    // is now stale.
    IncidentService::change_status(*m_cfg, id, IncidentStatus::CHECKING, QStringLiteral("佐藤 花子"));
    IncidentService::assign_to(*m_cfg, id, QStringLiteral("佐藤 花子"), QStringLiteral("佐藤 花子"));
    const QString conflict = S::INCIDENT_CONFLICT;

    // Queues a yes for the completion question so the refusal comes from the conflict check, not
    // from the user.
    m_prompter.answer_yes_no(true);
    child<QPushButton>("completeButton")->click();
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("warning").last().text, conflict);
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->status, IncidentStatus::CHECKING);
    // The badge is redrawn with the stored status, not the one the screen first showed.
    EXPECT_EQ(child<QLabel>("statusBadgeLabel")->text(), QStringLiteral("  %1  ").arg(IncidentStatus::label(IncidentStatus::CHECKING)));

    // Drawn anew, the screen now knows the assignee; a second PC changes it once more.
    IncidentService::assign_to(*m_cfg, id, QStringLiteral("鈴木 一郎"), QStringLiteral("鈴木 一郎"));
    auto* assignee = child<QComboBox>("assigneeComboBox");
    // Picks the unassigned entry, which differs from both the shown and the stored assignee.
    assignee->setCurrentIndex(0);
    child<QPushButton>("applyAssigneeButton")->click();
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 2);
    EXPECT_EQ(m_prompter.calls_of("warning").last().text, conflict);
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->assigned_to, QStringLiteral("鈴木 一郎"));
    // The combo is reset to the assignee stored by the other PC.
    EXPECT_EQ(assignee->currentText(), QStringLiteral("鈴木 一郎"));
}

TEST_F(IncidentDetailTest, AssigneeNoteCompleteReopenWithdraw)
{
    clock::FixedClock fixed(QDateTime(QDate(2026, 5, 13), QTime(9, 30)));
    const qint64 id = make_incident();
    open_frame(id);
    auto* assignee = child<QComboBox>("assigneeComboBox");
    // make_incident's default actor is the signed-in user, and the screen preselects that actor as
    // assignee.
    EXPECT_EQ(assignee->currentText(), QStringLiteral("法務 太郎")) << "the registering user by default";

    assignee->setCurrentIndex(0);
    child<QPushButton>("applyAssigneeButton")->click();
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->assigned_to, QString());
    const auto eventsBefore = IncidentTimelineRepo::list_events(*m_cfg, id).size();
    // Reapplying an unchanged assignee must add no timeline event; the count taken before is
    // compared after.
    child<QPushButton>("applyAssigneeButton")->click(); // still unassigned: nothing happens
    EXPECT_EQ(IncidentTimelineRepo::list_events(*m_cfg, id).size(), eventsBefore);

    auto* note = child<QLineEdit>("noteLineEdit");
    // A note of only spaces counts as empty and is refused with a warning.
    note->setText(QStringLiteral("   "));
    QTest::keyClick(note, Qt::Key_Return);
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("warning").first().text, QStringLiteral("メモを入力してください。"));
    note->setText(QStringLiteral("先方に電話済み"));
    QTest::keyClick(note, Qt::Key_Return);
    EXPECT_TRUE(note->text().isEmpty());
    ASSERT_EQ(IncidentNoteRepo::list_notes(*m_cfg, id).size(), 1u);
    // The newest event leads the history, stamped with the fixed clock's time in minutes.
    EXPECT_TRUE(child<QPlainTextEdit>("historyTextEdit")->toPlainText().startsWith(QStringLiteral(
        "%1\u3000メモ追加\u3000法務 太郎\n  先方に電話済み").arg(ui::detail::format_minutes(clock::now()))));

    // Each yes/no answer is queued before the click whose question it answers; a no leaves the
    // status as it was.
    m_prompter.answer_yes_no(false);
    child<QPushButton>("completeButton")->click();
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->status, IncidentStatus::NEW);
    m_prompter.answer_yes_no(true);
    child<QPushButton>("completeButton")->click();
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->status, IncidentStatus::COMPLETED);
    m_prompter.answer_yes_no(true);
    child<QPushButton>("reopenButton")->click();
    // Reopening a completed incident sets it to legal working, not back to new.
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->status, IncidentStatus::LEGAL_WORKING);
    m_prompter.answer_yes_no(true);
    child<QPushButton>("withdrawButton")->click();
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->status, IncidentStatus::WITHDRAWN);
    // Already withdrawn: no question (an unscripted one would fail the test), nothing changes.
    child<QPushButton>("withdrawButton")->click();
    // Four questions: completion refused, completion accepted, reopen, withdraw. The second
    // withdraw asks nothing.
    EXPECT_EQ(m_prompter.calls_of("ask").size(), 4);
}

TEST_F(IncidentDetailTest, DroppingSortsAsksOnceAndReportsWhatWasSkipped)
{
    const qint64 id = make_incident();
    open_frame(id);
    // write_file creates the file under the fixture's temporary root and returns its path.
    const QString exe = write_file("drop/setup.exe", "MZ");
    const QString a = write_file("drop/契約書.docx", "docx bytes");
    const QString b = write_file("drop/見積.pdf", "pdf bytes");

    QString prompt;
    // Queued before the drop because the dialog runs its own event loop; the zero timer fires
    // inside that loop and answers it.
    answer_choice([&](ChoiceDialog* d) {
        prompt = d->findChild<QLabel*>("promptLabel")->text();
        d->combo()->setCurrentText(QStringLiteral("法務作業版"));
        d->comment_edit()->setPlainText(QStringLiteral(" 一括メモ "));
    });
    // The paths are handed over as one space-joined string, as a drop would carry them.
    child<DropZone>("detailDropZone")->handle_drop(QStringList{exe, a, b}.join(' '));
    // The two documents share one kind question; the executable is filtered out before it.
    EXPECT_EQ(m_choicesShown, 1);
    EXPECT_EQ(prompt, QStringLiteral("2 件のファイルに適用するファイル区分を選択してください：\n\n・契約書.docx\n・見積.pdf"));

    const auto warnings = m_prompter.calls_of("warning");
    ASSERT_EQ(warnings.size(), 2);
    // The first message, under the info title, names the skipped executable; the second sums up
    // two added and one skipped.
    EXPECT_EQ(warnings[0].title, S::INFO_TITLE);
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("・setup.exe")));
    EXPECT_TRUE(warnings[1].text.startsWith(QStringLiteral("2 件取り込みました。1 件はスキップしました。\n\n取込対象: 2 件")))
        << warnings[1].text.toStdString();

    const auto files = IncidentFileRepo::list_files(*m_cfg, id);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) {
        EXPECT_EQ(f.file_kind, FileKind::LEGAL_WORKING);
        // The kind and the trimmed comment from the single dialog apply to every stored file.
        EXPECT_EQ(f.note, QStringLiteral("一括メモ"));
    }
    EXPECT_EQ(child<QTableView>("filesTableView")->model()->rowCount(), 2);
}

TEST_F(IncidentDetailTest, DropEdgesNothingToTakeCancelledChoiceAndLongLists)
{
    const qint64 id = make_incident();
    open_frame(id);

    // Only an empty file: the summary, no choice.
    child<DropZone>("detailDropZone")->handle_drop(write_file("empty.txt", ""));
    ASSERT_EQ(m_prompter.calls_of("info").size(), 1);
    EXPECT_TRUE(m_prompter.calls_of("info").first().text.startsWith(QStringLiteral("取り込めるファイルがありませんでした。\n\n")));
    EXPECT_EQ(m_choicesShown, 0);

    // Nine executables are named eight at a time; seven documents are listed six at a time;
    // cancelling the choice stores nothing and says nothing more.
    QStringList paths;
    for (int i = 1; i <= 9; ++i)
        paths << write_file(QStringLiteral("bad/tool%1.exe").arg(i), "MZ");
    for (int i = 1; i <= 7; ++i)
        paths << write_file(QStringLiteral("docs/doc%1.pdf").arg(i), "pdf");
    QString prompt;
    answer_choice([&](ChoiceDialog* d) {
        prompt = d->findChild<QLabel*>("promptLabel")->text();
        d->reject();
    });
    // Clears earlier records so the single call counted below belongs to this drop.
    m_prompter.clear();
    // Calls the frame's drop handler directly with a list instead of the drop zone's string.
    m_frame->on_detail_drop(paths);
    // Cancelling the choice adds no summary, so the executable warning is the only call.
    ASSERT_EQ(m_prompter.calls().size(), 1);
    // Nine executables: eight are named, then "…他 1 件".
    EXPECT_TRUE(m_prompter.calls().first().text.contains(QStringLiteral("・tool8.exe\n…他 1 件\n\n")));
    EXPECT_FALSE(m_prompter.calls().first().text.contains(QStringLiteral("tool9.exe")));
    // Seven documents: the prompt lists six, then "…他 1 件".
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("・doc6.pdf\n…他 1 件")));
    EXPECT_TRUE(IncidentFileRepo::list_files(*m_cfg, id).empty());
}

TEST_F(IncidentDetailTest, PickedFilesAndOpeningStoredOnes)
{
    // A 1 MB limit makes big.bin, at 1024 × 1024 + 1 bytes, one byte too large.
    m_cfg->max_file_size_mb = 1;
    const qint64 id = make_incident();
    open_frame(id);

    // Several picked files go the way of a drop: filtered, one question, every kept file
    // stored, what was left out reported.
    m_prompter.answer_files({write_file("big.bin", QByteArray(1024 * 1024 + 1, 'x')), write_file("memo.txt", "hello"),
                             write_file("setup.exe", "MZ"), write_file("empty.txt", "")});
    QString prompt;
    answer_choice([&](ChoiceDialog* d) {
        prompt = d->findChild<QLabel*>("promptLabel")->text();
        d->combo()->setCurrentText(QStringLiteral("参考資料"));
    });
    child<QPushButton>("addFileButton")->click();
    EXPECT_EQ(m_choicesShown, 1);
    // The executable and the empty file are dropped before the question. The oversized file is
    // still listed, so the prompt counts two.
    EXPECT_EQ(prompt, S::fill(S::DND_DETAIL_KIND_PROMPT_MULTI, {{"count", QStringLiteral("2")}})
                          + QStringLiteral("\n\n・big.bin\n・memo.txt"));
    const auto warnings = m_prompter.calls_of("warning");
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("・setup.exe")));
    // big.bin is refused only when stored, so the summary reports one added and three skipped: the
    // executable, the empty file and big.bin.
    EXPECT_TRUE(warnings[1].text.startsWith(S::fill(S::DND_RESULT_PARTIAL, {{"added", "1"}, {"skipped", "3"}})))
        << warnings[1].text.toStdString();
    EXPECT_TRUE(warnings[1].text.contains(QStringLiteral("・big.bin：ファイルサイズが上限 (1 MB) を超えています")));
    const auto files = IncidentFileRepo::list_files(*m_cfg, id);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].original_filename, QStringLiteral("memo.txt"));
    EXPECT_EQ(files[0].file_kind, FileKind::REFERENCE);

    auto* table = child<QTableView>("filesTableView");
    // Column 0 carries the file id under Qt::UserRole, and column 2 the size: "hello" is 5 bytes,
    // shown as "5 B".
    EXPECT_EQ(table->model()->index(0, 0).data(Qt::UserRole).toLongLong(), files[0].id);
    EXPECT_EQ(table->model()->index(0, 2).data().toString(), QStringLiteral("5 B"));
    // Nothing selected: nothing happens.
    child<QPushButton>("openFileButton")->click();
    EXPECT_TRUE(m_prompter.calls_of("open_path").isEmpty());
    table->selectRow(0);
    child<QPushButton>("openFileButton")->click();
    ASSERT_EQ(m_prompter.calls_of("open_path").size(), 1);
    // Opening goes through the prompter's open_path, with the stored copy's path.
    EXPECT_EQ(m_prompter.calls_of("open_path").first().text, files[0].stored_path);

    // Removed from the disk behind the program's back: a clear message, no opener.
    ASSERT_TRUE(QFile::remove(files[0].stored_path));
    m_prompter.clear();
    table->selectRow(0);
    child<QPushButton>("openFileButton")->click();
    // The missing stored file is caught before any opener is called.
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    EXPECT_TRUE(m_prompter.calls_of("warning").first().text.startsWith(QStringLiteral("保存ファイルが見つかりません。")));
    EXPECT_TRUE(m_prompter.calls_of("open_path").isEmpty());

    child<QPushButton>("openFolderButton")->click();
    ASSERT_EQ(m_prompter.calls_of("open_path").size(), 1);
    // The folder button opens the incident's folder, as reported by the service.
    EXPECT_EQ(m_prompter.calls_of("open_path").first().text, *IncidentService::get_incident_folder(*m_cfg, id));

    // A document that may carry macros opens only after a yes.
    m_prompter.clear();
    m_prompter.answer_files({write_file("budget.xlsm", "PK")});
    // Accepts the dialog with its preselected kind.
    answer_choice([](ChoiceDialog*) {});
    child<QPushButton>("addFileButton")->click();
    // The xlsm row is found by name in column 0 or 1, since rows from two adds may be in any
    // order.
    for (int r = 0; r < table->model()->rowCount(); ++r)
        if (table->model()->index(r, 1).data().toString().contains(QStringLiteral("budget.xlsm"))
            || table->model()->index(r, 0).data().toString().contains(QStringLiteral("budget.xlsm")))
            table->selectRow(r);
    // Run once with no, then with yes: every click asks, and only the yes opens.
    for (const bool yes : {false, true}) {
        m_prompter.answer_yes_no(yes);
        child<QPushButton>("openFileButton")->click();
        // The prompter was cleared before the add, so the asks count from zero.
        ASSERT_EQ(m_prompter.calls_of("ask").size(), yes ? 2 : 1);
        EXPECT_TRUE(m_prompter.calls_of("ask").last().text.startsWith(QStringLiteral("「budget.xlsm」はマクロを含み得る文書")));
        EXPECT_EQ(m_prompter.calls_of("open_path").size(), yes ? 1 : 0);
    }
}

TEST_F(IncidentDetailTest, IntegrityCheckFlagsChangedAndMissingFilesAndRecordsTheOutcome)
{
    const qint64 id = make_incident();
    // The three files are stored through the service before the frame opens, so the first table
    // already lists them.
    const qint64 keep = IncidentService::add_file(*m_cfg, id, write_file("a.pdf", "aaa"), FileKind::RECEIVED, "法務 太郎");
    const qint64 change = IncidentService::add_file(*m_cfg, id, write_file("b.pdf", "bbb"), FileKind::RECEIVED, "法務 太郎");
    const qint64 gone = IncidentService::add_file(*m_cfg, id, write_file("c.pdf", "ccc"), FileKind::RECEIVED, "法務 太郎");
    open_frame(id);

    child<QPushButton>("verifyFilesButton")->click();
    ASSERT_EQ(m_prompter.calls_of("info").size(), 1);
    EXPECT_EQ(m_prompter.calls_of("info").first().text,
              S::fill(S::DETAIL_VERIFY_OK, {{"count", QStringLiteral("3")}}));
    // Even a clean check is written to the history, with the signed-in user as actor.
    EXPECT_TRUE(child<QPlainTextEdit>("historyTextEdit")->toPlainText().contains(QStringLiteral("整合性確認\u3000法務 太郎\n  3 件確認、すべて一致")));

    {
        QFile f(IncidentFileRepo::get(*m_cfg, change)->stored_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        // Appending one byte changes the content while the file is still there.
        f.write("!");
    }
    ASSERT_TRUE(QFile::remove(IncidentFileRepo::get(*m_cfg, gone)->stored_path));
    m_prompter.clear();
    child<QPushButton>("verifyFilesButton")->click();
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    EXPECT_TRUE(m_prompter.calls_of("warning").first().text.contains(QStringLiteral("・b.pdf：内容が登録時と一致しません")));
    EXPECT_TRUE(m_prompter.calls_of("warning").first().text.contains(QStringLiteral("・c.pdf：保存ファイルがありません")));

    const auto* model = child<QTableView>("filesTableView")->model();
    const QColor danger(QString::fromLatin1(theme::CLR_STATUS_DANGER));
    // Changed and missing rows get the danger colour in column 1; the intact row has no foreground
    // role set.
    for (int row = 0; row < model->rowCount(); ++row) {
        const qint64 fileId = model->index(row, 0).data(Qt::UserRole).toLongLong();
        const QVariant fg = model->index(row, 1).data(Qt::ForegroundRole);
        if (fileId == keep)
            EXPECT_FALSE(fg.isValid());
        else
            EXPECT_EQ(fg.value<QColor>(), danger) << fileId;
    }
    const auto events = IncidentTimelineRepo::list_events(*m_cfg, id);
    // The newest event comes first, so the check just run is at the front.
    ASSERT_EQ(events.front().event_type, TimelineEvent::FILES_VERIFIED);
    const QString text = events.front().event_text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("3 件確認、1 件一致、2 件に問題があります\n")));
    // The stored event uses its own wording, which differs from the warning text checked above.
    EXPECT_TRUE(text.contains(QStringLiteral("\n・c.pdf：ファイルがありません")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n・b.pdf：不一致（内容が変更されています）")));
}

} // namespace
