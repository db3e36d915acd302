/*
 * Drives the home screen through its widgets and list model: summary cards filter the list, a
 * toggle adds completed and withdrawn incidents, a search box looks through every status, and the
 * selected row opens through the fixture's detail factory. Each test seeds incidents first,
 * through the service under a fixed clock or by direct inserts, and then calls open_app, so the
 * first list load already sees them. Drops on the home drop zone are judged by the prompts
 * recorded and the new incident dialog they leave open.
 */
#include "ui/home/inbox_fixture.h"

#include "support/report_fixture.h"

#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/intake/mail_models.h"
#include "tessary/platform/platform.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/ui/home/incident_list_model.h"
#include "tessary/ui/widgets/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;

namespace {

class HomeFrameTest : public test::InboxFixture
{
protected:
    // Display text of one cell, read from the model's default role rather than from the table.
    QString cell(int row, int column) const
    {
        IncidentListModel* m = home()->model();
        return m->data(m->index(row, column)).toString();
    }
    QPushButton* button(const char* name) const
    {
        return home()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    void click_card(const QString& key) const
    {
        // Cards are found by object name, "summaryCard_" followed by the key that count_text also
        // takes.
        auto* card = home()->findChild<QFrame*>(QStringLiteral("summaryCard_") + key);
        ASSERT_NE(card, nullptr);
        // The click lands inside the card frame; a second click on the selected card clears the
        // filter.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    }
};

TEST_F(HomeFrameTest, EmptyDatabaseShowsTheGuideUntilACardOrTheToggleAsksForTheTable)
{
    open_app();
    InboxHomeFrame* h = home();
    ASSERT_NE(h, nullptr);
    // With no incidents the count reads zero items and every card reads "0".
    EXPECT_EQ(h->list_count(), QStringLiteral("(0件)"));
    EXPECT_EQ(h->count_text(QStringLiteral("new")), QStringLiteral("0"));
    EXPECT_TRUE(h->empty_guide()->isVisible());
    EXPECT_FALSE(h->table()->isVisible());
    shot(m_app.get(), QStringLiteral("home_empty"));

    // A card selects a filter even when nothing matches it.
    click_card(QStringLiteral("overdue"));
    EXPECT_EQ(h->list_title(), S::CARD_OVERDUE);
    EXPECT_FALSE(h->empty_guide()->isVisible()) << "an empty filtered list shows the empty table";
    EXPECT_TRUE(h->table()->isVisible());
    click_card(QStringLiteral("overdue"));
    EXPECT_EQ(h->list_title(), QStringLiteral("全受付（完了・取下げを除く）")) << "the selected card a second time clears the filter";
    EXPECT_FALSE(h->active_card().has_value());
    EXPECT_TRUE(h->empty_guide()->isVisible());

    // The toggle's caption names the next action, so it flips each time it is clicked.
    button("includeCompletedButton")->click();
    EXPECT_EQ(button("includeCompletedButton")->text(), S::HOME_BTN_EXCLUDE_COMPLETED);
    EXPECT_EQ(h->list_title(), QStringLiteral("全受付")) << "now every incident is counted";
    EXPECT_TRUE(h->table()->isVisible());
    button("includeCompletedButton")->click();
    EXPECT_EQ(button("includeCompletedButton")->text(), S::HOME_BTN_INCLUDE_COMPLETED);
    // Toggling back with no card selected and no rows returns to the guide.
    EXPECT_TRUE(h->empty_guide()->isVisible());
}

TEST_F(HomeFrameTest, SampleFolderBesideTheProgramElseTheDataRoot)
{
    open_app();
    const QString programDir = path(QStringLiteral("prog"));
    QDir().mkpath(programDir);
    platform::set_program_dir_override(programDir);
    // The first click comes before a "sample" folder exists beside the program, so the data root
    // is opened; the second finds the folder.
    button("openSampleButton")->click();
    QDir().mkpath(programDir + QStringLiteral("/sample"));
    button("openSampleButton")->click();
    // Reset so later tests see the real program directory again.
    platform::set_program_dir_override({});
    const auto opened = m_prompter.calls_of(QStringLiteral("open_path"));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].text, m_cfg->resolved_data_root());
    EXPECT_EQ(opened[1].text, QDir(programDir).filePath(QStringLiteral("sample")));
}

TEST_F(HomeFrameTest, ColumnsStripesOverdueRowsAndCardFilters)
{
    qint64 overdue = 0;
    qint64 closed = 0;
    {
        // This clock lives only in the block; the two incidents made here get its time as received
        // time, as the RECEIVED_AT check below shows.
        clock::FixedClock past(QDateTime(QDate(2026, 5, 11), QTime(9, 30))); // Monday
        overdue = create(QStringLiteral("秘密保持契約の確認"), QStringLiteral("2026-05-12"));
        closed = create(QStringLiteral("完了した相談"), QStringLiteral("2026-05-12"));
        // On hold with a due date the day after receipt, so under the later clock it is overdue.
        IncidentService::change_status(*m_cfg, overdue, IncidentStatus::ON_HOLD, QStringLiteral("法務 太郎"));
        IncidentService::complete_incident(*m_cfg, closed, QStringLiteral("法務 太郎"));
    }
    clock::FixedClock now(QDateTime(QDate(2026, 5, 13), QTime(10, 0)));
    // A due date the program cannot read as a date; completing it keeps it out of the default
    // list.
    const qint64 today = create(QStringLiteral("本日の依頼"), QStringLiteral("2026年5月末"));
    IncidentService::complete_incident(*m_cfg, today, QStringLiteral("法務 太郎"));
    const qint64 open = create(QStringLiteral("通常の依頼"));
    open_app();
    InboxHomeFrame* h = home();
    IncidentListModel* m = h->model();

    // Four incidents exist; the two completed ones are left out, giving two rows.
    ASSERT_EQ(h->list_count(), QStringLiteral("(2件)")) << "completed and withdrawn are left out";
    EXPECT_EQ(m->id_at(0), open) << "last update first";
    const int row = m->row_of(overdue);
    ASSERT_EQ(row, 1);
    EXPECT_EQ(cell(row, IncidentListModel::TITLE), QStringLiteral("秘密保持契約の確認"));
    EXPECT_EQ(cell(row, IncidentListModel::RECEIVED_AT), QStringLiteral("2026-05-11 09:30"));
    EXPECT_EQ(cell(row, IncidentListModel::REQUESTER), QStringLiteral("営業 花子"));
    EXPECT_EQ(cell(row, IncidentListModel::SOURCE), QStringLiteral("手動入力"));
    EXPECT_EQ(cell(row, IncidentListModel::STATUS), IncidentStatus::label(IncidentStatus::ON_HOLD));
    EXPECT_EQ(cell(row, IncidentListModel::DUE), QStringLiteral("2026-05-12"));
    // Received two days before the current clock, so the days column shows 2; row 0 was received
    // today and shows 0.
    EXPECT_EQ(cell(row, IncidentListModel::DAYS), QStringLiteral("2"));
    EXPECT_EQ(cell(row, IncidentListModel::FILES), QStringLiteral("0"));
    EXPECT_EQ(cell(0, IncidentListModel::DAYS), QStringLiteral("0"));
    EXPECT_EQ(m->data(m->index(row, 0), IncidentListModel::IdRole).toString(), QString::number(overdue));
    // Column 2 is read for colours; only an overdue row gets a foreground, and every row gets a
    // background.
    const auto brush = [&](int r, int role) { return m->data(m->index(r, 2), role).value<QBrush>().color(); };
    EXPECT_EQ(brush(row, Qt::ForegroundRole), QColor(QString::fromLatin1(theme::CLR_STATUS_DANGER)));
    EXPECT_FALSE(m->data(m->index(0, 2), Qt::ForegroundRole).isValid());
    // Stripes follow the row index: row 0 even, row 1 odd.
    EXPECT_EQ(brush(0, Qt::BackgroundRole), QColor(QString::fromLatin1(theme::CLR_TBL_ROW_EVEN)));
    EXPECT_EQ(brush(1, Qt::BackgroundRole), QColor(QString::fromLatin1(theme::CLR_TBL_ROW_ODD)));
    EXPECT_EQ(h->table()->horizontalHeader()->sectionResizeMode(IncidentListModel::TITLE), QHeaderView::Stretch)
        << "the title takes the room the other columns leave";

    // Only the on-hold row is past due and still open; the completed one with the same due date is
    // not counted.
    EXPECT_EQ(h->count_text(QStringLiteral("overdue")), QStringLiteral("1"));
    // Both incidents made under the current clock count as received today, the completed one
    // included.
    EXPECT_EQ(h->count_text(QStringLiteral("today")), QStringLiteral("2"));
    click_card(QStringLiteral("today"));
    EXPECT_EQ(h->list_count(), QStringLiteral("(2件)")) << "received today, completed included with the toggle off";
    EXPECT_GE(m->row_of(today), 0);
    // The completed incidents made this week: the one closed at the start of the week and the one
    // closed today.
    click_card(QStringLiteral("done_week"));
    EXPECT_EQ(h->list_count(), QStringLiteral("(2件)"));
    EXPECT_GE(m->row_of(closed), 0);
    EXPECT_FALSE(m->is_overdue(m->row_of(closed))) << "completed: never red";

    // Toggle on: completed rows appear, the red one stays red and the closed one does not turn red.
    h->clear_filter();
    // clear_filter first, so the toggle applies to the unfiltered list and all four incidents
    // show.
    h->toggle_completed();
    EXPECT_EQ(h->list_count(), QStringLiteral("(4件)"));
    EXPECT_FALSE(m->is_overdue(m->row_of(today))) << "a due date that is no date leaves the row unmarked";
}

TEST_F(HomeFrameTest, EachCardListsExactlyTheIncidentsItCounts)
{
    // Wednesday; the week began on Monday 11 May.
    clock::FixedClock now(QDateTime(QDate(2026, 5, 13), QTime(10, 0)));
    // Every status, with and without an overdue date, received today and before, completed this
    // week and before; a deleted row; a row whose party was set by hand against its status.
    for (const QString& status : IncidentStatus::ALL) {
        // One due date already past and one still ahead; closed incidents use it below to choose
        // their completion time.
        for (const char* due : {"2026-05-01", "2026-06-30"}) {
            for (const char* received : {"2026-05-13T08:00:00", "2026-04-01T09:00:00"}) {
                // Four rows per status: each due date paired with a receipt today and one well
                // before.
                test::IncidentSeed seed{.received_at = QString::fromLatin1(received),
                                        .due_date = QString::fromLatin1(due),
                                        .status = status};
                if (IncidentStatus::is_closed(status))
                    seed.completed_at = QString::fromLatin1(due) == QLatin1String("2026-06-30") ? "2026-05-12T15:00:00"
                                                                                               : "2026-05-08T15:00:00";
                test::insert_incident(*m_cfg, seed);
            }
        }
    }
    // Deleted, yet received today and overdue; any card that counts it would disagree with its
    // list.
    test::insert_incident(*m_cfg, {.received_at = "2026-05-13T08:30:00", .due_date = "2026-05-01", .is_deleted = 1});
    // A status and a waiting party that do not match, to check that the card counts and the list
    // filter decide it the same way.
    test::insert_incident(*m_cfg, {.status = IncidentStatus::CHECKING, .waiting_on = WaitingOn::REQUESTER});
    open_app();
    InboxHomeFrame* h = home();
    ASSERT_GT(h->count_text(QStringLiteral("legal_w")).toInt(), h->count_text(QStringLiteral("new")).toInt())
        << "new and checking incidents count as 法務対応中 too";
    // Two passes: toggle off, then clear_filter and toggle_completed turn it on for the second
    // pass.
    for (const bool with_completed : {false, true}) {
        for (const char* key : {"new", "legal_w", "rqst_wait", "overdue", "today", "done_week"}) {
            // Each key differs from the one clicked before, so every click selects a card instead
            // of clearing one.
            click_card(QString::fromLatin1(key));
            const int counted = h->count_text(QString::fromLatin1(key)).toInt();
            EXPECT_GT(counted, 0) << key;
            EXPECT_EQ(h->model()->rowCount(), counted) << key << (with_completed ? " with completed" : "");
            EXPECT_EQ(h->list_count(), QStringLiteral("(%1件)").arg(counted)) << key;
        }
        h->clear_filter();
        h->toggle_completed();
    }
}

TEST_F(HomeFrameTest, OpensTheSelectedIncidentByButtonDoubleClickAndEnter)
{
    const qint64 first = create(QStringLiteral("一件目"));
    const qint64 second = create(QStringLiteral("二件目"));
    open_app();
    InboxHomeFrame* h = home();
    // Nothing is selected yet, so the button opens nothing.
    button("openDetailButton")->click();
    EXPECT_TRUE(m_opened.isEmpty()) << "no selection, nothing opens";

    h->table()->selectRow(h->model()->row_of(first));
    button("openDetailButton")->click();
    const QRect rect = h->table()->visualRect(h->model()->index(h->model()->row_of(second), 2));
    // The single click selects the second row; the double click then opens it.
    QTest::mouseClick(h->table()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(h->table()->viewport(), Qt::LeftButton, {}, rect.center());
    h->table()->selectRow(h->model()->row_of(first));
    QTest::keyClick(h->table(), Qt::Key_Return);
    // Button on first, double click on second, Enter on first again.
    EXPECT_EQ(m_opened, (QList<qint64>{first, second, first}));
}

TEST_F(HomeFrameTest, DangerousFilesAreNamedAndNothingLeftIsReported)
{
    open_app();
    QStringList paths;
    // Nine files, one more than the warning lists by name.
    for (int i = 1; i <= 9; ++i)
        paths << write_file(QStringLiteral("drop/tool%1.exe").arg(i), "MZ");
    drop_on_home(paths);
    const auto& calls = m_prompter.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(calls[0].title, S::INFO_TITLE);
    const QStringList lines = calls[0].text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[1], QStringLiteral("・tool1.exe"));
    EXPECT_EQ(lines[8], QStringLiteral("・tool8.exe"));
    EXPECT_EQ(lines[9], QStringLiteral("…他 1 件"));
    EXPECT_EQ(calls[1].kind, QStringLiteral("info"));
    // With every file refused, an info prompt says nothing was taken in and no dialog opens.
    EXPECT_TRUE(calls[1].text.startsWith(S::DND_RESULT_NONE + QStringLiteral("\n\n取込対象: 0 件")));
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(HomeFrameTest, TwoMailsAndAPdfOpenTheDialogWithTheFirstMailParsed)
{
    // The corpus folder is given at build time; without it the test is skipped.
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    open_app();
    const QString corpus = QStringLiteral(TESSARY_CORPUS_DIR "/eml/");
    const QString first = path(QStringLiteral("drop/a-first.eml"));
    const QString second = path(QStringLiteral("drop/b-second.eml"));
    QDir().mkpath(path(QStringLiteral("drop")));
    ASSERT_TRUE(QFile::copy(corpus + QStringLiteral("attach-pdf-base64.eml"), first));
    ASSERT_TRUE(QFile::copy(corpus + QStringLiteral("ja-utf8-encoded-word-in-filename.eml"), second));
    const QString pdf = write_file(QStringLiteral("drop/c.pdf"), "%PDF-1.4 test");
    // Two mails and a PDF in one drop; only one mail can be parsed into the dialog.
    drop_on_home({first, second, pdf});

    const auto infos = m_prompter.calls_of(QStringLiteral("info"));
    ASSERT_EQ(infos.size(), 1);
    EXPECT_TRUE(infos[0].text.startsWith(QStringLiteral("複数のメールファイルが含まれています（2 件）。\n先頭の「a-first.eml」")));
    NewIncidentDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->mail_result(), nullptr);
    EXPECT_EQ(d->mail_result()->source_path, first);
    // The second mail and the PDF are kept as plain files of the new incident.
    EXPECT_EQ(d->drop_files(), (QStringList{second, pdf}));
    const QString tmp = d->mail_result()->tmp_dir();
    EXPECT_FALSE(tmp.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(tmp));
    d->cancel();
    // Cancelling stores nothing as well, checked next.
    EXPECT_FALSE(QFileInfo::exists(tmp)) << "the attachments' folder goes on cancel";
    EXPECT_TRUE(IncidentRepo::list(*m_cfg).empty());
}

TEST_F(HomeFrameTest, AfterRegisteringTheListIsRefreshedAndTheNewIncidentOpens)
{
    create(QStringLiteral("既存"));
    // false keeps the real detail factory, so registering builds an actual "detail_<id>" screen.
    open_app(false);
    // A card stays selected through the dialog; the new incident still reaches the "new" count.
    home()->select_card(QStringLiteral("overdue"));
    m_app->show_new_incident_dialog();
    ASSERT_NE(dialog(), nullptr);
    dialog()->findChild<QLineEdit*>(QStringLiteral("titleLineEdit"))->setText(QStringLiteral("新しい依頼"));
    dialog()->submit();
    QApplication::processEvents();
    const auto rows = IncidentRepo::list(*m_cfg);
    ASSERT_EQ(rows.size(), 2u);
    // rows[0] is taken as the incident just made; its screen is named by its id.
    QWidget* detail = m_app->screen(QStringLiteral("detail_%1").arg(rows[0].id));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(m_app->current_screen(), detail);
    EXPECT_EQ(home()->count_text(QStringLiteral("new")), QStringLiteral("2"));
}

TEST_F(HomeFrameTest, ThirtyIncidentsWithACardSelected)
{
    clock::FixedClock now(QDateTime(QDate(2026, 5, 13), QTime(10, 0)));
    // Together with the two below, thirty incidents; the completed one is hidden by default, so 29
    // are listed.
    for (int i = 1; i <= 28; ++i)
        create(QStringLiteral("契約書レビュー依頼 %1").arg(i));
    const qint64 red = create(QStringLiteral("期限切れの相談"), QStringLiteral("2026-05-01"));
    const qint64 done = create(QStringLiteral("完了済みの依頼"));
    IncidentService::complete_incident(*m_cfg, done, QStringLiteral("法務 太郎"));
    open_app();
    EXPECT_EQ(home()->list_count(), QStringLiteral("(29件)"));
    EXPECT_TRUE(home()->model()->is_overdue(home()->model()->row_of(red)));
    shot(m_app.get(), QStringLiteral("home_30"));
    home()->toggle_completed();
    // With completed included, the "new" card still lists 29: the completed one is not new, and
    // the overdue one is.
    click_card(QStringLiteral("new"));
    EXPECT_EQ(home()->list_count(), QStringLiteral("(29件)"));
    shot(m_app.get(), QStringLiteral("home_30_card_selected"));
}

} // namespace

TEST_F(HomeFrameTest, SearchBoxFindsAcrossStatusesAfterAPauseAndEscReturnsToTheCard)
{
    const qint64 nda = create(QStringLiteral("NDA の締結について"));
    const qint64 contract = create(QStringLiteral("業務委託契約書のレビュー"));
    create(QStringLiteral("株主総会の準備"));
    IncidentService::add_note(*m_cfg, contract, QStringLiteral("再委託条項を確認済み"), QStringLiteral("法務 太郎"));
    IncidentService::complete_incident(*m_cfg, nda, QStringLiteral("法務 太郎"));
    open_app();
    home()->select_card(QStringLiteral("new"));
    QLineEdit* box = home()->search_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->placeholderText(), QStringLiteral("検索（件名・本文・依頼者・メモ・ファイル名）"));

    // Typed text waits for the pause; a completed incident is found too.
    QTest::keyClicks(box, QStringLiteral("NDA"));
    EXPECT_EQ(home()->list_title(), S::CARD_NEW);
    // Polls until the delayed search has run.
    QTRY_COMPARE(home()->list_title(), QStringLiteral("検索結果"));
    // The completed NDA incident is found although the toggle is off and the "new" card is
    // selected.
    EXPECT_FALSE(button("includeCompletedButton")->isEnabled()) << "a search looks through every status";
    ASSERT_EQ(home()->model()->rowCount(), 1);
    EXPECT_EQ(home()->model()->id_at(0), nda);

    // A note's text finds its incident, and the title cell's tooltip names the field.
    box->setText(QStringLiteral("再委託"));
    // search is called directly, so no pause is waited for.
    home()->search(box->text());
    ASSERT_EQ(home()->model()->rowCount(), 1);
    EXPECT_EQ(home()->model()->id_at(0), contract);
    const QString tip = home()->model()->index(0, ui::IncidentListModel::TITLE).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("メモ"))) << tip.toStdString();
    shot(m_app.get(), QStringLiteral("home_search"));

    // Nothing found shows an empty result, not the first-use guide.
    home()->search(QStringLiteral("存在しない語句"));
    EXPECT_EQ(home()->model()->rowCount(), 0);
    EXPECT_FALSE(home()->empty_guide()->isVisible());

    // Escape empties the box and puts back the card filter that was active before the search.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_EQ(home()->list_title(), S::CARD_NEW);
    // The two incidents that are not completed.
    EXPECT_EQ(home()->model()->rowCount(), 2) << "the card filter that was active";
    EXPECT_TRUE(button("includeCompletedButton")->isEnabled());
}
