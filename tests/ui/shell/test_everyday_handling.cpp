// How the forms treat what a user types, picks and scrolls over, across the screens and dialogs
// that share each rule: Enter, Esc and ×, the mouse wheel, markup-like texts and input typed with
// an input method.
#include "ui/home/inbox_fixture.h"

#include "tessary/core/strings.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/ui/admin/user_admin_dialog.h"
#include "tessary/ui/incident/body_viewer_dialog.h"
#include "tessary/ui/incident/edit_incident_dialog.h"
#include "tessary/ui/incident/status_change_dialog.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <functional>

using namespace tessary;
using namespace tessary::ui;

namespace {

// The base fixture provides the app window, config, scripted prompter and helpers such as
// create(), dialog() and write_file().
class EverydayTest : public test::InboxFixture
{
protected:
    // Looks a widget up by name and records a non-fatal failure naming it when it is absent.
    // Callers still receive null.
    template <typename T> static T* child(QWidget* parent, const char* name)
    {
        T* w = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The first active user is the account the edit-user and reset-password forms act on. The
    // Enter test reads its display name to see whether Enter saved.
    User admin() const { return AuthService::list_active_users(*m_cfg).first(); }

    /// A form dialog of each kind that has a discard rule, open and shown, with one field to change.
    struct Form
    {
        const char* name;
        // Builds and shows a fresh dialog on each call, so one test can open the same kind of form
        // several times.
        std::function<QDialog*()> open;
        const char* field; // a line edit in it
        // Only the user edit entry sets this. For it the Enter test expects a save rather than a
        // form left open.
        bool enter_saves = false; // Enter in that field is bound to the primary button
    };
    // The new-incident entry opens through the app and is reached via dialog(). The others are
    // allocated here and shown, then processEvents lays them out before keys arrive.
    std::vector<Form> forms(qint64 incident_id)
    {
        // The incident is read once, and the edit-incident entry builds each dialog from that
        // snapshot.
        const Incident incident = *IncidentRepo::get(*m_cfg, incident_id);
        const auto shown = [this](QDialog* d) {
            d->show();
            QApplication::processEvents();
            return d;
        };
        // [=, this] copies the incident into each lambda, so every call of open builds from the
        // same state.
        return {
            {"new incident",
             [this] {
                 m_app->show_new_incident_dialog();
                 return static_cast<QDialog*>(dialog());
             },
             "titleLineEdit"},
            {"edit incident", [=, this] { return shown(new EditIncidentDialog(*m_app, incident)); }, "requesterNameLineEdit"},
            {"add user", [=, this] { return shown(new UserCreateDialog(*m_app, m_app.get())); }, "loginIdLineEdit"},
            {"edit user", [=, this] { return shown(new UserEditDialog(*m_app, m_app.get(), admin())); }, "displayNameLineEdit",
             true},
            {"reset password", [=, this] { return shown(new PasswordResetDialog(*m_app, m_app.get(), admin())); },
             "newPasswordLineEdit"},
        };
    }
};

TEST_F(EverydayTest, EnterInAFieldNeverDiscardsTheForm)
{
    open_app();
    const qint64 id = create(QStringLiteral("NDA確認"));
    for (const Form& form : forms(id)) {
        SCOPED_TRACE(form.name);
        // QPointer turns null if the dialog is deleted on close, so later checks tell a closed
        // form from a hidden one.
        QPointer<QDialog> d = form.open();
        ASSERT_TRUE(d);
        auto* line = child<QLineEdit>(d, form.field);
        line->setText(QStringLiteral("入力途中"));
        line->setFocus();
        QTest::keyClick(line, Qt::Key_Return);
        // findChild without a name returns a drop-down if the form has any. Enter there must not
        // close the form either.
        if (auto* combo = d->findChild<QComboBox*>())
            QTest::keyClick(combo, Qt::Key_Return);
        QApplication::processEvents();
        // The user edit form binds Enter to its primary button, so its check is the stored display
        // name. The prompter log is cleared before the next form.
        if (form.enter_saves) {
            EXPECT_EQ(admin().display_name, QStringLiteral("入力途中")) << "Enter saved";
            m_prompter.clear();
            continue;
        }
        // This assertion is fatal because the checks below need the dialog alive.
        ASSERT_TRUE(d && d->isVisible()) << "Enter closed the form";
        EXPECT_EQ(line->text(), QStringLiteral("入力途中"));
        // Any "ask" call would mean Enter triggered the discard question.
        for (const auto& call : m_prompter.calls())
            EXPECT_NE(call.kind, QStringLiteral("ask")) << "Enter asked to discard";
        // No button that discards is the default one.
        for (auto* b : d->findChildren<QPushButton*>())
            EXPECT_FALSE(b->isDefault() && b->objectName() == QStringLiteral("cancelButton"));
        // The form holds typed text, so rejecting it asks; the queued yes lets it close before the
        // next form opens.
        m_prompter.answer_yes_no(true);
        d->reject();
        QApplication::processEvents();
        m_prompter.clear();
    }
    // The incident keeps its original requester and only one user exists. So no form's Enter
    // stored the incident edit or created a user.
    EXPECT_EQ(IncidentRepo::get(*m_cfg, id)->requester_name, QStringLiteral("営業 花子")) << "nothing saved";
    EXPECT_EQ(AuthService::list_all_users(*m_cfg).size(), 1);
}

TEST_F(EverydayTest, EnterInTheBodyViewerLeavesTheClipboardAndTabLeavesTheStatusComment)
{
    open_app();
    // Seeding the clipboard with a known text makes any copy by the viewer visible.
    QGuiApplication::clipboard()->setText(QStringLiteral("元のクリップボード"));
    QPointer<BodyViewerDialog> viewer =
        new BodyViewerDialog(m_app.get(), m_prompter, QStringLiteral("本文です。"), QStringLiteral("INQ-2026-0001"));
    viewer->show();
    QApplication::processEvents();
    // Close is the default button, so Enter in the read-only body closes the viewer instead of
    // copying its text.
    EXPECT_TRUE(child<QPushButton>(viewer, "closeButton")->isDefault());
    auto* text = child<QPlainTextEdit>(viewer, "bodyTextEdit");
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Return); // Enter closes the viewer, which loses nothing
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("元のクリップボード"));
    EXPECT_TRUE(m_prompter.calls().isEmpty()) << "no 'copied' message either";
    // The viewer may be deleted on close, so a null pointer and a hidden window both pass.
    EXPECT_TRUE(!viewer || !viewer->isVisible());

    QString confirmed = QStringLiteral("(none)");
    // on_confirm stores the comment in confirmed, and the sentinel text shows whether it ran at
    // all.
    auto* status = new StatusChangeDialog(m_app.get(), {.old_label = QStringLiteral("新規"),
                                                        .new_label = QStringLiteral("法務対応中"),
                                                        .on_confirm = [&](const QString& c) { confirmed = c; }});
    status->show();
    QApplication::processEvents();
    auto* comment = status->comment_edit();
    comment->setFocus();
    QTest::keyClicks(comment, "ok");
    // Tab must move focus out instead of inserting a tab character, and the two checks cover both
    // halves.
    QTest::keyClick(comment, Qt::Key_Tab);
    EXPECT_EQ(comment->toPlainText(), QStringLiteral("ok")) << "Tab typed into the comment";
    EXPECT_NE(status->focusWidget(), comment) << "Tab stayed in the comment";
    comment->setFocus();
    // Ctrl+Enter confirms with the comment typed so far.
    QTest::keyClick(comment, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(confirmed, QStringLiteral("ok")) << "Ctrl+Enter applies";
}

TEST_F(EverydayTest, ChangedFormsAskBeforeEscOrCloseDiscardThemUntouchedOnesCloseAtOnce)
{
    open_app();
    const qint64 id = create(QStringLiteral("NDA確認"));
    for (const Form& form : forms(id)) {
        SCOPED_TRACE(form.name);
        // Untouched: Esc closes without a question.
        QPointer<QDialog> d = form.open();
        ASSERT_TRUE(d);
        // An untouched form closes on Escape without any question.
        QTest::keyClick(d, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(!d || !d->isVisible());
        EXPECT_TRUE(m_prompter.calls_of("ask").isEmpty());

        // Changed: Esc asks (no is the default) and "no" keeps the form as it was.
        d = form.open();
        auto* line = child<QLineEdit>(d, form.field);
        // Appending to the existing text makes the form differ from its opening state, even for
        // forms that start filled in.
        line->setText(line->text() + QStringLiteral("追記"));
        const QString typed = line->text();
        // The answer is queued before the key, so the prompter has it ready when the question is
        // asked.
        m_prompter.answer_yes_no(false);
        QTest::keyClick(d, Qt::Key_Escape);
        QApplication::processEvents();
        ASSERT_EQ(m_prompter.calls_of("ask").size(), 1);
        EXPECT_EQ(m_prompter.calls_of("ask").first().text, S::FORM_DISCARD_CONFIRM);
        // Because the question defaults to no, a stray Enter on it keeps the form.
        EXPECT_TRUE(m_prompter.calls_of("ask").first().default_no);
        ASSERT_TRUE(d && d->isVisible());
        EXPECT_EQ(line->text(), typed);

        // The window's ×: asked again; "yes" lets it go.
        m_prompter.answer_yes_no(true);
        // close() goes through the close event as the window's × does, so the form asks a second
        // time, and yes lets it go.
        d->close();
        QApplication::processEvents();
        EXPECT_TRUE(!d || !d->isVisible());
        EXPECT_EQ(m_prompter.calls_of("ask").size(), 2);
        m_prompter.clear();
    }
}

TEST_F(EverydayTest, TheWheelChangesADropDownOnlyWhileItHasTheFocus)
{
    open_app(false);
    const qint64 id = create(QStringLiteral("NDA確認"));
    m_app->show_incident_detail(id);
    // setFocus below only moves focus inside the active window, so the test waits for activation
    // first.
    m_app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_app.get()));
    QWidget* detail = m_app->screen(QStringLiteral("detail_%1").arg(id));
    ASSERT_NE(detail, nullptr);
    for (const char* name : {"statusComboBox", "assigneeComboBox"}) {
        SCOPED_TRACE(name);
        auto* combo = child<QComboBox>(detail, name);
        // StrongFocus takes focus from Tab and clicks but not from the wheel, so scrolling over
        // the form cannot focus a drop-down.
        EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus);
        const int before = combo->currentIndex();
        // Towards an item that exists: down from the first, up from the last.
        const int delta = before == combo->count() - 1 ? 120 : -120;
        const auto wheel = [combo, delta] {
            // The event is placed inside the combo and sent to it directly, so it arrives
            // regardless of where the pointer really is.
            QWheelEvent turn(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(combo, &turn);
        };
        // Moving focus to a button first guarantees the combo is not focused for the first turn.
        child<QPushButton>(detail, "editInfoButton")->setFocus();
        wheel();
        EXPECT_EQ(combo->currentIndex(), before) << "an unfocused drop-down changed";
        combo->setFocus();
        ASSERT_TRUE(combo->hasFocus());
        wheel();
        EXPECT_NE(combo->currentIndex(), before) << "a focused drop-down takes the wheel";
    }
}

TEST_F(EverydayTest, TagLikeTextsShowAsTypedOnEveryScreen)
{
    const QString title = QStringLiteral("Re: <b>至急</b> NDA");
    const QString person = QStringLiteral("x<a と b>y");
    m_cfg->legal_users = {person};
    const User odd = AuthService::create_user(*m_cfg, QStringLiteral("odd"), person, UserRole::LEGAL, QStringLiteral("password123"));
    open_app(false);
    ManualIncident r;
    r.title = title;
    r.actor = person;
    r.requester_name = person;
    r.assigned_to = person;
    r.initial_note = QStringLiteral("<i>メモ</i>");
    const qint64 id = IncidentService::create_manual_incident(*m_cfg, r);
    // The attached file's name carries markup-like text too, so the file list is covered.
    IncidentService::add_file(*m_cfg, id, write_file(QStringLiteral("<契約> x<a と b>y.pdf"), "%PDF"), FileKind::RECEIVED, person);

    // Every label on screen that holds one of the texts shows it as plain text.
    QStringList seen;
    // A label in rich or auto text format could read the angle brackets as tags and hide them. So
    // every visible label containing '<' must be plain text, and its text is collected for the
    // final check.
    const auto check = [&](QWidget* top, const char* where) {
        QApplication::processEvents();
        for (QLabel* label : top->findChildren<QLabel*>()) {
            if (!label->isVisible() || !label->text().contains(u'<'))
                continue;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << where << ": " << label->text().toStdString();
            seen << label->text();
        }
    };
    m_app->show_incident_detail(id);
    check(m_app.get(), "detail");
    auto* edit = new EditIncidentDialog(*m_app, *IncidentRepo::get(*m_cfg, id));
    edit->show();
    check(edit, "edit");
    edit->close();
    m_app->show_dashboard();
    check(m_app.get(), "dashboard");
    m_app->show_home();
    check(m_app.get(), "home");
    NewIncidentRequest dropped;
    dropped.drop_files = QStringList{write_file(QStringLiteral("<契約> x<a と b>y.docx"), "docx")};
    // Dropping a file into the new-incident form makes its file name appear in that dialog's
    // labels.
    m_app->show_new_incident_dialog(dropped);
    ASSERT_NE(dialog(), nullptr);
    check(dialog(), "new incident");
    dialog()->close();
    UserEditDialog userEdit(*m_app, m_app.get(), odd);
    userEdit.show();
    check(&userEdit, "edit user");
    PasswordResetDialog reset(*m_app, m_app.get(), odd);
    reset.show();
    check(&reset, "reset password");

    // Each original string must appear among the collected texts. This proves the labels both are
    // plain and actually show the texts unchanged.
    const QString all = seen.join(u'\n');
    for (const QString& text : {title, person, QStringLiteral("<契約> x<a と b>y.docx")})
        EXPECT_TRUE(all.contains(text)) << text.toStdString() << " shown nowhere";
}

TEST_F(EverydayTest, FullWidthInputIsTakenAndARefusedFieldGetsTheFocusBack)
{
    open_app();
    m_app->show_new_incident_dialog();
    NewIncidentDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));
    child<QLineEdit>(d, "titleLineEdit")->setText(QStringLiteral("契約書レビュー"));
    auto* due = child<QLineEdit>(d, "dueLineEdit");
    // A due date the form cannot read triggers the refusal.
    due->setText(QStringLiteral("来週"));
    child<QPushButton>(d, "submitButton")->click();
    ASSERT_EQ(m_prompter.calls_of("warning").size(), 1);
    // The refusal shows what is accepted rather than demanding half-width digits.
    EXPECT_TRUE(m_prompter.calls_of("warning").first().text.contains(QStringLiteral("2026年12月25日")));
    // After the refusal, focus returns to the refused field with its text selected, so typing
    // replaces it.
    EXPECT_EQ(d->focusWidget(), due);
    EXPECT_EQ(due->selectedText(), QStringLiteral("来週"));

    // Full-width digits and separators are accepted. The date is stored as year-month-day with
    // hyphens and the address in half-width characters, as checked below.
    due->setText(QStringLiteral("２０２６／０７／０１"));
    child<QLineEdit>(d, "requesterEmailLineEdit")->setText(QStringLiteral("ｈａｎａｋｏ＠ｅｘａｍｐｌｅ．ｊｐ"));
    child<QPushButton>(d, "submitButton")->click();
    QApplication::processEvents();
    const auto rows = IncidentRepo::list(*m_cfg);
    // Exactly one row shows the refused first submit saved nothing.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].due_date, QStringLiteral("2026-07-01"));
    EXPECT_EQ(rows[0].requester_email, QStringLiteral("hanako@example.jp"));

    // The edit dialog: the same rules.
    auto* edit = new EditIncidentDialog(*m_app, rows[0]);
    edit->show();
    auto* editDue = child<QLineEdit>(edit, "dueDateLineEdit");
    // A single-digit month and day with slashes are stored zero-padded.
    editDue->setText(QStringLiteral("2026/7/15"));
    // Clearing the prompter leaves only this save's messages to inspect.
    m_prompter.clear();
    child<QPushButton>(edit, "saveButton")->click();
    EXPECT_EQ(IncidentRepo::get(*m_cfg, rows[0].id)->due_date, QStringLiteral("2026-07-15"));
    // A new edit dialog is built from the stored row, so it starts from the saved due date.
    auto* again = new EditIncidentDialog(*m_app, *IncidentRepo::get(*m_cfg, rows[0].id));
    again->show();
    again->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(again));
    auto* title = child<QLineEdit>(again, "titleLineEdit");
    // A title of spaces only is refused. Focus goes back to the title even though the due-date
    // field had it, with the spaces selected.
    title->setText(QStringLiteral("  "));
    child<QLineEdit>(again, "dueDateLineEdit")->setFocus();
    child<QPushButton>(again, "saveButton")->click();
    EXPECT_EQ(again->focusWidget(), title);
    EXPECT_EQ(title->selectedText(), QStringLiteral("  "));
    // The title was changed, so closing asks, and the queued yes lets the dialog close.
    m_prompter.answer_yes_no(true);
    again->close();
}

} // namespace
