/*
 * Checks the new incident dialog: its size, date, title and assignee helpers, then how it opens
 * (empty, from a drop, or with a given mail parse result), what it fills in, how submit validates,
 * stores and reports partial failures, and how each way of leaving removes a parsed mail's
 * temporary attachment folder. Corpus mails are copied into the data root before dropping, so
 * stored names come from the copy; without the corpus those tests are skipped. Storage failures
 * are forced by renaming a table or by pointing files_root below a plain file.
 */
#include "ui/home/inbox_fixture.h"

#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/intake/mail_models.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_duplicates.h"
#include "tessary/ui/widgets/format.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

TEST(NewIncidentFormat, HumanSizes)
{
    // Below 1024 bytes the count stays in B; above, one decimal is shown. GB is the largest unit,
    // so 2 TiB reads 2048.0 GB; a negative size reads "?".
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},           {512, "512 B"},          {1023, "1023 B"},      {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {5 * 1024 * 1024, "5.0 MB"}, {qint64(3) << 30, "3.0 GB"},
        {qint64(2) << 40, "2048.0 GB"}, {-1, "?"}};
    for (const auto& [size, text] : cases)
        EXPECT_EQ(ui::detail::human_size(size), QString::fromUtf8(text)) << size;
    // A file that cannot be found also reads "?".
    EXPECT_EQ(ui::detail::file_size_text(QStringLiteral("/no/such/file")), QStringLiteral("?"));
}

TEST(NewIncidentFormat, DueDatesTitlesAndAssignees)
{
    // 2028 is a leap year, so its February 29 is a valid date.
    for (const char* ok : {"2026-05-13", "2028-02-29"})
        EXPECT_TRUE(ui::detail::is_due_date(QString::fromLatin1(ok))) << ok;
    // Only zero-padded year-month-day with dashes and a real calendar day passes; a nonexistent
    // day, missing padding, other separators, trailing text and the empty string fail.
    for (const char* bad : {"2026-02-30", "2026-5-13", "2026/05/13", "20260513", "2026-05-13x", ""})
        EXPECT_FALSE(ui::detail::is_due_date(QString::fromLatin1(bad))) << bad;

    const QDateTime now(QDate(2026, 5, 3), QTime(9, 5));
    EXPECT_EQ(ui::detail::default_title_for_files({}, now), QString());
    // One file: its name without folder or extension. Several files: a fixed text with the given
    // time.
    EXPECT_EQ(ui::detail::default_title_for_files({QStringLiteral("/d/契約書案.docx")}, now), QStringLiteral("契約書案"));
    EXPECT_EQ(ui::detail::default_title_for_files({QStringLiteral("/d/a.pdf"), QStringLiteral("/d/b.pdf")}, now),
              QStringLiteral("ファイル受付 2026/05/03 09:05"));

    // The current user is placed first when missing from the list; when present it keeps its
    // place.
    EXPECT_EQ(ui::detail::assignee_options({}, QStringLiteral("me")), QStringList{QStringLiteral("me")});
    EXPECT_EQ(ui::detail::assignee_options({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("me")),
              (QStringList{QStringLiteral("me"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(ui::detail::assignee_options({QStringLiteral("a"), QStringLiteral("me")}, QStringLiteral("me")),
              (QStringList{QStringLiteral("a"), QStringLiteral("me")}));
}

class NewIncidentDialogTest : public test::InboxFixture
{
protected:
    template <typename T>
    T* field(const char* name) const
    {
        NewIncidentDialog* d = dialog();
        T* w = d ? d->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        // Non-fatal: a missing widget is reported by its name and the test goes on.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The combo's stored code, not its shown text.
    QString code(const char* combo) const { return field<QComboBox>(combo)->currentData().toString(); }
    QStringList file_names() const
    {
        QStringList names;
        // Labels in child order, which follows the order of the files.
        for (auto* l : dialog()->findChildren<QLabel*>(QStringLiteral("fileNameLabel")))
            names << l->text();
        return names;
    }
    QString copy_mail(const QString& name, const QString& as)
    {
        // The parent folder is made first, since QFile::copy creates none.
        QDir().mkpath(QFileInfo(path(as)).absolutePath());
        EXPECT_TRUE(QFile::copy(QStringLiteral(TESSARY_CORPUS_DIR "/eml/") + name, path(as)));
        return path(as);
    }
};

TEST_F(NewIncidentDialogTest, TypedIncidentValidatesThenRegistersWithCtrlEnterFromTheBody)
{
    // With no categories configured, the combo offers a single fallback entry.
    m_cfg->categories = {};
    open_app();
    m_app->show_new_incident_dialog();
    NewIncidentDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->width(), 760);
    EXPECT_EQ(d->findChild<QFrame*>(QStringLiteral("mailBanner")), nullptr);
    EXPECT_EQ(d->findChild<QFrame*>(QStringLiteral("filesCard")), nullptr);
    EXPECT_EQ(field<QLineEdit>("titleLineEdit")->text(), QString());
    EXPECT_EQ(code("sourceComboBox"), SourceType::MANUAL);
    EXPECT_EQ(field<QComboBox>("sourceComboBox")->currentText(), QStringLiteral("手動入力"));
    EXPECT_EQ(code("priorityComboBox"), Priority::NORMAL);
    EXPECT_EQ(code("assignedComboBox"), QStringLiteral("法務 太郎"));
    EXPECT_EQ(field<QComboBox>("categoryComboBox")->count(), 1);
    EXPECT_EQ(code("categoryComboBox"), QStringLiteral("その他"));
    EXPECT_EQ(field<QLabel>("titleLabel")->buddy(), field<QLineEdit>("titleLineEdit"));
    EXPECT_EQ(field<QLabel>("assignedLabel")->buddy(), field<QComboBox>("assignedComboBox"));
    EXPECT_EQ(d->focusWidget(), field<QLineEdit>("titleLineEdit"));

    // An empty title is refused first, with one error prompt.
    field<QPushButton>("submitButton")->click();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls()[0].title, S::ERR_TITLE);
    EXPECT_EQ(m_prompter.calls()[0].text, S::NEW_MSG_REQUIRED);

    // Surrounding full-width and ASCII spaces are trimmed before storing.
    field<QLineEdit>("titleLineEdit")->setText(QStringLiteral("　業務委託契約のレビュー "));
    // A day that does not exist is refused with the due date message.
    field<QLineEdit>("dueLineEdit")->setText(QStringLiteral("2026-02-30"));
    field<QPushButton>("submitButton")->click();
    ASSERT_EQ(m_prompter.calls().size(), 2);
    EXPECT_EQ(m_prompter.calls()[1].text, S::NEW_MSG_DUE_FORMAT);
    EXPECT_TRUE(IncidentRepo::list(*m_cfg).empty()) << "nothing is stored while the dialog refuses";

    // Spaces around a valid date are trimmed as well.
    field<QLineEdit>("dueLineEdit")->setText(QStringLiteral(" 2026-06-30 "));
    field<QComboBox>("priorityComboBox")->setCurrentIndex(field<QComboBox>("priorityComboBox")->findData(Priority::HIGH));
    auto* body = field<QPlainTextEdit>("bodyTextEdit");
    body->setPlainText(QStringLiteral("契約書案を添付します。"));
    shot(d, QStringLiteral("dialog_typed"));
    body->setFocus();
    body->moveCursor(QTextCursor::End);
    // Ctrl+Enter from the body submits instead of adding a line.
    QTest::keyClick(body, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(body->toPlainText(), QStringLiteral("契約書案を添付します。")) << "Ctrl+Enter inserts no line break";
    QApplication::processEvents(); // the closed dialog is deleted
    EXPECT_EQ(m_prompter.calls().size(), 2) << "a typed incident shows nothing more";
    const auto rows = IncidentRepo::list(*m_cfg);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, QStringLiteral("業務委託契約のレビュー"));
    EXPECT_EQ(rows[0].due_date, QStringLiteral("2026-06-30"));
    EXPECT_EQ(rows[0].priority, Priority::HIGH);
    EXPECT_EQ(rows[0].assigned_to, QStringLiteral("法務 太郎"));
    EXPECT_EQ(m_opened, QList<qint64>{rows[0].id}) << "the new incident opens";
    EXPECT_EQ(home()->list_count(), QStringLiteral("(1件)")) << "the home list was refreshed";
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(NewIncidentDialogTest, ThreeDroppedFilesOneVanishesTheOthersAreStored)
{
    clock::FixedClock now(QDateTime(QDate(2026, 5, 13), QTime(10, 7)));
    open_app();
    // 1536 bytes, shown as 1.5 KB.
    const QString a = write_file(QStringLiteral("drop/契約書案.docx"), QByteArray(1536, 'a'));
    const QString b = write_file(QStringLiteral("drop/見積書.pdf"), "%PDF-1.4 見積");
    const QString c = write_file(QStringLiteral("drop/メモ.txt"), "memo");
    drop_on_home({a, b, c});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(field<QLineEdit>("titleLineEdit")->text(), QStringLiteral("ファイル受付 2026/05/13 10:07"));
    EXPECT_EQ(file_names(), (QStringList{QStringLiteral("契約書案.docx"), QStringLiteral("見積書.pdf"), QStringLiteral("メモ.txt")}));
    // The size label pads its text with two leading spaces.
    EXPECT_EQ(dialog()->findChildren<QLabel*>(QStringLiteral("fileSizeLabel")).first()->text(), QStringLiteral("  1.5 KB"));
    shot(dialog(), QStringLiteral("dialog_three_files"));

    // Removed after the dialog listed it, so storing it fails during submit.
    ASSERT_TRUE(QFile::remove(c));
    field<QPushButton>("submitButton")->click();
    const auto warnings = m_prompter.calls_of(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].title, S::INFO_TITLE);
    const auto rows = IncidentRepo::list(*m_cfg);
    ASSERT_FALSE(rows.empty());
    // The incident is registered first; the warning then names what was not done, starting with
    // the missing file.
    EXPECT_TRUE(warnings[0].text.startsWith(
        QStringLiteral("受付 %1 を登録しましたが、次の処理は完了していません：\n・メモ.txt：").arg(rows[0].incident_no)))
        << warnings[0].text.toStdString();
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("詳細画面"))) << warnings[0].text.toStdString();
    ASSERT_EQ(rows.size(), 1u);
    // The two files that still existed are stored.
    EXPECT_EQ(IncidentFileRepo::count_files(*m_cfg, rows[0].id), 2);
    EXPECT_EQ(m_opened, QList<qint64>{rows[0].id});
}

TEST_F(NewIncidentDialogTest, OneDroppedFileGivesItsNameAsTitle)
{
    open_app();
    drop_on_home({write_file(QStringLiteral("drop/契約書案.docx"), "x")});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(field<QLineEdit>("titleLineEdit")->text(), QStringLiteral("契約書案"));
    dialog()->cancel();
}

TEST_F(NewIncidentDialogTest, RealMailDroppedTwiceIsRecognisedAsADuplicate)
{
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    open_app();
    // Copied under a new name, so the stored source file gets that name.
    const QString mail = copy_mail(QStringLiteral("attach-pdf-base64.eml"), QStringLiteral("in/request.eml"));
    drop_on_home({mail});
    NewIncidentDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    // Nothing is stored yet, so there is no duplicate.
    EXPECT_EQ(d->findChild<QFrame*>(QStringLiteral("duplicateBanner")), nullptr);
    ASSERT_NE(d->findChild<QFrame*>(QStringLiteral("mailBanner")), nullptr);
    EXPECT_EQ(field<QLineEdit>("titleLineEdit")->text(), QStringLiteral("Another PDF with 🎉 Unicode chars in it 🍿"));
    // Filled from the mail's sender; the corpus mail holds a placeholder address.
    EXPECT_EQ(field<QLineEdit>("requesterEmailLineEdit")->text(), QStringLiteral("xxxx@xxxx.com"));
    EXPECT_EQ(code("sourceComboBox"), SourceType::OUTLOOK);
    ASSERT_GE(d->mail_result()->attachments.size(), 1);
    // The mail itself is listed first among the files, under its dropped name.
    EXPECT_EQ(file_names().first(), QStringLiteral("request.eml"));
    const QString tmp = d->mail_result()->tmp_dir();
    // Read before submit, since the dialog closes on a successful submit.
    const qsizetype d_attachments = d->mail_result()->attachments.size();
    d->submit();
    EXPECT_FALSE(QFileInfo::exists(tmp)) << "the attachments' folder goes on submit";

    const auto rows = IncidentRepo::list(*m_cfg);
    ASSERT_EQ(rows.size(), 1u);
    const qint64 first = rows[0].id;
    EXPECT_EQ(rows[0].source_message_id, QStringLiteral("<xxxx@xxxx.com>"));
    const auto files = IncidentFileRepo::list_files(*m_cfg, first);
    // The source mail plus one stored file per attachment.
    ASSERT_EQ(files.size(), 1u + size_t(d_attachments));
    const auto of_kind = [&](const QString& kind) {
        return std::find_if(files.begin(), files.end(), [&](const IncidentFile& f) { return f.file_kind == kind; });
    };
    ASSERT_NE(of_kind(FileKind::SOURCE_EMAIL), files.end());
    EXPECT_EQ(of_kind(FileKind::SOURCE_EMAIL)->original_filename, QStringLiteral("request.eml"));
    const auto attachment = of_kind(FileKind::RECEIVED);
    ASSERT_NE(attachment, files.end());
    EXPECT_EQ(attachment->note, QStringLiteral("メール添付"));

    // The same mail forwarded again (other bytes, same Message-ID).
    QFile::remove(mail);
    QFile original(QStringLiteral(TESSARY_CORPUS_DIR "/eml/attach-pdf-base64.eml"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray again = original.readAll();
    // Inserting a header changes the bytes and so the file hash.
    again.replace("Subject:", "X-Forwarded: yes\nSubject:");
    const QString forwarded = write_file(QStringLiteral("in/forwarded.eml"), again);
    // The new file's hash matches nothing stored, so the duplicate found next cannot come from the
    // whole-file hash.
    ASSERT_TRUE(IncidentRepo::find_by_file_sha256(*m_cfg, {IncidentService::file_sha256(forwarded)}).empty());
    drop_on_home({forwarded});
    d = dialog();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->duplicates().size(), 1u);
    auto* banner = d->findChild<QFrame*>(QStringLiteral("duplicateBanner"));
    ASSERT_NE(banner, nullptr);
    const QString listed = banner->findChild<QLabel*>(QStringLiteral("duplicateBannerDetailLabel"))->text();
    EXPECT_EQ(listed, QStringLiteral("・") + rows[0].incident_no + QStringLiteral("　") + rows[0].title);
    shot(d, QStringLiteral("dialog_duplicate_mail"));
    const QString tmp2 = d->mail_result()->tmp_dir();
    m_opened.clear();
    // Opening the registered incident closes the dialog and removes its temporary folder without
    // storing anything.
    d->findChild<QPushButton*>(QStringLiteral("openDuplicateButton"))->click();
    QApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(tmp2));
    EXPECT_EQ(m_opened, QList<qint64>{first});
    EXPECT_EQ(IncidentRepo::list(*m_cfg).size(), 1u) << "opening the registered one stores nothing";

    // A document equal to the stored attachment is recognised by its content.
    const QString copy = path(QStringLiteral("in/copy.pdf"));
    // A byte copy of the stored attachment, dropped as a plain document.
    ASSERT_TRUE(QFile::copy(attachment->stored_path, copy));
    drop_on_home({copy});
    ASSERT_NE(dialog(), nullptr);
    ASSERT_EQ(dialog()->duplicates().size(), 1u);
    EXPECT_EQ(dialog()->duplicates()[0].id, first);
    // A duplicate banner does not block submit.
    dialog()->submit();
    EXPECT_EQ(IncidentRepo::list(*m_cfg).size(), 2u) << "registering anyway stays possible";
}

TEST_F(NewIncidentDialogTest, MailBannersWarningsAndAFailedParse)
{
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    open_app();
    const QString source = copy_mail(QStringLiteral("ja-utf8-encoded-word-in-filename.eml"), QStringLiteral("in/相談メール.eml"));

    // A parse result made by hand and passed straight to the dialog, so the banner and fields are
    // checked without depending on a real mail's content.
    auto warned = std::make_shared<MailParseResult>();
    warned->ok = true;
    warned->source_path = source;
    warned->source_type = QStringLiteral("eml");
    warned->subject = QStringLiteral("株主総会招集通知の確認依頼");
    warned->from_name = QStringLiteral("総務 次郎");
    warned->from_email = QStringLiteral("soumu@example.co.jp");
    warned->body_text = QStringLiteral("添付のとおりご確認ください。");
    warned->warnings = {QStringLiteral("本文の文字コードを推定しました"), QStringLiteral("添付 1 件を読めませんでした")};
    // ok with warnings gives the warning banner.
    m_app->show_new_incident_dialog({.mail_result = warned});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("mailBannerTextLabel"))->text(), S::MAIL_BANNER_WARN);
    EXPECT_EQ(field<QPlainTextEdit>("bodyTextEdit")->toPlainText(), warned->body_text);
    EXPECT_EQ(field<QLineEdit>("requesterNameLineEdit")->text(), QStringLiteral("総務 次郎"));
    EXPECT_EQ(field<QLineEdit>("requesterDeptLineEdit")->text(), QString()) << "never prefilled from a mail";
    shot(dialog(), QStringLiteral("dialog_mail_warnings"));
    dialog()->cancel();

    auto failed = std::make_shared<MailParseResult>();
    failed->ok = false;
    failed->source_path = source;
    failed->source_type = QStringLiteral("eml");
    // Five warnings and four errors; the details list the five warnings and then only the first
    // error, six lines in all.
    for (int i = 1; i <= 5; ++i)
        failed->warnings << QStringLiteral("警告 %1").arg(i);
    for (int i = 1; i <= 4; ++i)
        failed->errors << QStringLiteral("エラー %1").arg(i);
    m_app->show_new_incident_dialog({.mail_result = failed});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("mailBannerTextLabel"))->text(), S::MAIL_BANNER_FAIL);
    const QStringList details = dialog()->findChild<QLabel*>(QStringLiteral("mailBannerDetailLabel"))->text().split(QLatin1Char('\n'));
    EXPECT_EQ(details, (QStringList{QStringLiteral("・警告 1"), QStringLiteral("・警告 2"), QStringLiteral("・警告 3"),
                                    QStringLiteral("・警告 4"), QStringLiteral("・警告 5"), QStringLiteral("・エラー 1")}));
    // With nothing parsed, the title falls back to the file name without its extension.
    EXPECT_EQ(field<QLineEdit>("titleLineEdit")->text(), QStringLiteral("相談メール"));
    EXPECT_EQ(code("sourceComboBox"), SourceType::OUTLOOK);
    // A failed parse still registers, storing only the source mail itself.
    dialog()->submit();
    const auto rows = IncidentRepo::list(*m_cfg);
    ASSERT_EQ(rows.size(), 1u);
    const auto files = IncidentFileRepo::list_files(*m_cfg, rows[0].id);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].file_kind, FileKind::SOURCE_EMAIL);
    EXPECT_EQ(files[0].original_filename, QStringLiteral("相談メール.eml"));
}

TEST_F(NewIncidentDialogTest, EscapeClosingAndQuittingRemoveTheMailFolderAndStoreNothing)
{
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    open_app();
    const QString mail = copy_mail(QStringLiteral("attach-pdf-base64.eml"), QStringLiteral("in/m.eml"));
    // The same dropped file is reused each round, since cancelling leaves it in place; "quit"
    // comes last because afterwards no window is left for another drop.
    for (const char* way : {"escape", "close", "quit"}) {
        drop_on_home({mail});
        NewIncidentDialog* d = dialog();
        ASSERT_NE(d, nullptr) << way;
        const QString tmp = d->mail_result()->tmp_dir();
        ASSERT_TRUE(QFileInfo::exists(tmp));
        if (QLatin1String(way) == QLatin1String("escape"))
            QTest::keyClick(field<QLineEdit>("titleLineEdit"), Qt::Key_Escape);
        else if (QLatin1String(way) == QLatin1String("close"))
            d->close();
        else
            m_app.reset(); // the main window goes with the dialog still open
        QApplication::processEvents();
        EXPECT_FALSE(QFileInfo::exists(tmp)) << way;
        // dialog() needs the window, which "quit" has destroyed.
        if (m_app) {
            EXPECT_EQ(dialog(), nullptr) << way;
        }
    }
    EXPECT_TRUE(IncidentRepo::list(*m_cfg).empty());
}

// Nothing was registered (the history could not be written, so the row was not either): the
// dialog stays open with its content, and a later try registers the incident once.
TEST_F(NewIncidentDialogTest, AFailedCreationKeepsTheDialogAndItsContent)
{
    open_app();
    db::with_retry(*m_cfg, [](db::Connection& c) {
        // Renaming the history table makes creation fail; the comment above the test says the
        // incident row is not written either.
        c.exec(QStringLiteral("ALTER TABLE incident_timeline RENAME TO incident_timeline_away"));
    });
    m_app->show_new_incident_dialog();
    field<QLineEdit>("titleLineEdit")->setText(QStringLiteral("登録できない依頼"));
    // The error prompt is shown and the dialog keeps its title.
    dialog()->submit();
    const auto errors = m_prompter.calls_of(QStringLiteral("error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].title, S::ERR_TITLE);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("受付登録に失敗しました：\n")));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(field<QLineEdit>("titleLineEdit")->text(), QStringLiteral("登録できない依頼"));
    EXPECT_TRUE(IncidentRepo::list(*m_cfg).empty());

    db::with_retry(*m_cfg, [](db::Connection& c) {
        // Restored, so the same dialog can submit again.
        c.exec(QStringLiteral("ALTER TABLE incident_timeline_away RENAME TO incident_timeline"));
    });
    dialog()->submit();
    EXPECT_EQ(IncidentRepo::list(*m_cfg).size(), 1u);
    EXPECT_EQ(dialog(), nullptr);
}

// The files root cannot be written: the incident is registered all the same, and once it exists
// a second submit registers nothing more. The user is told what is missing and where to add it,
// and the incident's detail screen opens.
TEST_F(NewIncidentDialogTest, AHalfFinishedRegistrationIsNeverRegisteredTwice)
{
    open_app();
    const QString dropped = write_file(QStringLiteral("drop/契約書案.docx"), QByteArray(1536, 'a'));
    // files_root below a plain file, so the incident's folder cannot be created.
    write_file(QStringLiteral("blocked"), "x"); // no folder can be made below a plain file
    m_cfg->files_root = path(QStringLiteral("blocked/files"));
    drop_on_home({dropped});
    ASSERT_NE(dialog(), nullptr);
    // QPointer turns null if the first submit closes and deletes the dialog; the second submit
    // only runs if it is still open.
    QPointer<NewIncidentDialog> open = dialog();
    open->submit();
    if (open)
        open->submit();

    const auto rows = IncidentRepo::list(*m_cfg);
    ASSERT_EQ(rows.size(), 1u);
    // The incident is registered, so the result is one warning, not an error.
    EXPECT_TRUE(m_prompter.calls_of(QStringLiteral("error")).isEmpty());
    const auto warnings = m_prompter.calls_of(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 1);
    const QString& text = warnings[0].text;
    // The folder failure is listed first, then the dropped file that could not be stored.
    EXPECT_TRUE(text.startsWith(QStringLiteral("受付 %1 を登録しましたが、次の処理は完了していません：\n・受付フォルダの作成：")
                                    .arg(rows[0].incident_no)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n・契約書案.docx："))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("詳細画面"))) << text.toStdString();
    EXPECT_EQ(m_opened, QList<qint64>{rows[0].id}) << "the detail screen opens to add what is missing";
    EXPECT_EQ(dialog(), nullptr);
}

} // namespace
