// The dashboard screen on a real database: figures, lists, exports with their boxes, and the
// rendered tabs (saved to TESSARY_SHOTS_DIR when it is set).
#include "support/report_fixture.h"
#include "support/scripted_prompter.h"
#include "support/temp_data_root.h"
#include "support/xlsx_reader.h"

#include "tessary/core/clock.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/services/export_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/dashboard/dashboard_frame.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/theme.h"
#include "tessary/ui/dashboard/weekly_chart.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using namespace tessary;
using namespace tessary::ui;
using tessary::test::insert_incident;

namespace {

// Shows and grabs the widget, and fails the test if the grab is empty. The picture is written as
// <name>.png only when TESSARY_SHOTS_DIR is set, so every run still checks that the widget paints.
void save_shot(QWidget& w, const QString& name)
{
    w.show();
    // Lets pending layout and paint events run, so the grab shows the widget as laid out rather
    // than before its first paint.
    QApplication::processEvents();
    const QPixmap shot = w.grab();
    EXPECT_FALSE(shot.isNull());
    const QString dir = qEnvironmentVariable("TESSARY_SHOTS_DIR");
    // An unset or empty variable writes nothing, but the grab above has still been checked.
    if (!dir.isEmpty())
        shot.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

/// n incidents spread over statuses, assignees, channels, categories and the last 16 weeks,
/// with due dates around today, on Wednesday 2026-05-13; written in one transaction.
void seed(const InboxConfig& cfg, int n)
{
    // Eleven entries, with "completed" and "legal_working" listed twice, so indexing by i % 11
    // gives those two statuses twice the share of the others.
    const QStringList statuses = {"new", "checking", "legal_working", "requester_waiting", "external_waiting",
                                  "internal_waiting", "on_hold", "completed", "completed", "withdrawn", "legal_working"};
    // The empty name stands for no assignee and is written as SQL NULL below; the empty category
    // is handled the same way.
    const QStringList people = {"佐藤 花子", "鈴木 一郎", "高橋 美咲", ""};
    const QStringList sources = {"manual", "outlook", "teams", "slack", "other"};
    const QStringList categories = {"契約審査", "法律相談", "社内規程", ""};
    // The same day SetUp fixes the clock to, so due dates, staleness and weekly counts come out
    // the same on every run.
    const QDate today(2026, 5, 13);
    // A null QVariant of string type, bound as NULL for the optional columns.
    const QVariant null_text(QMetaType::fromType<QString>());
    db::with_retry(cfg, [&](db::Connection& c) {
        for (int i = 0; i < n; ++i) {
            const QString status = statuses.at(i % statuses.size());
            // (i * 7) % 112 takes the 16 values 0, 7, …, 105, so every receipt falls on a
            // Wednesday within the last 16 weeks. For i = 3 it is 21 days back (2026-04-22), and i
            // = 16 lands on today again.
            const QDate received = today.addDays(-((i * 7) % 112));
            // Updated 0, 3 or 6 days after receipt, never after today: i = 1 gives 2026-05-06 + 3
            // = 2026-05-09, while i = 16 would give 2026-05-16 and is held at 2026-05-13.
            const QDate updated = std::min(received.addDays((i * 3) % 9), today);
            // The minute is i % 60 padded to two digits, e.g. i = 5 gives T09:05:00.
            const QString received_at = received.toString(Qt::ISODate)
                                        + QStringLiteral("T09:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
            const QString updated_at = updated.toString(Qt::ISODate) + QStringLiteral("T10:00:00");
            const QString person = people.at(i % people.size());
            const QString category = categories.at(i % categories.size());
            // Numbers run from INQ-2026-0001 up. Every fifth row (i % 5 == 0) has no due date; the
            // others are due from ten days before to ten days after today, e.g. i = 1 is due
            // 2026-05-04. completed_at is set only for completed rows, and waiting_on is derived
            // from the status.
            c.exec(QStringLiteral(
                       "INSERT INTO incidents (incident_no, title, source_type, requester_name, received_at,"
                       " registered_by, assigned_to, category, priority, due_date, status, waiting_on, body_text,"
                       " body_text_format, created_at, updated_at, completed_at, is_deleted)"
                       " VALUES (?, ?, ?, '山田 太郎', ?, '受付 担当', ?, ?, 'normal', ?, ?, ?, '', 'plain', ?, ?, ?, 0)"),
                   {QStringLiteral("INQ-2026-%1").arg(i + 1, 4, 10, QLatin1Char('0')),
                    QStringLiteral("案件 %1 の契約書レビュー").arg(i), sources.at(i % sources.size()), received_at,
                    person.isEmpty() ? null_text : QVariant(person), category.isEmpty() ? null_text : QVariant(category),
                    i % 5 ? QVariant(today.addDays((i % 21) - 10).toString(Qt::ISODate)) : null_text, status,
                    waiting_on_for_status(status), received_at, updated_at,
                    status == QLatin1String("completed") ? QVariant(updated_at) : null_text});
        }
    });
}

// Each test gets a fresh data root from the base fixture, a fixed clock, the applied theme and a
// scripted prompter that records every box and gives the yes/no answers it is told to.
class DashboardFrameTest : public test::TempDataRoot
{
protected:
    void SetUp() override
    {
        // Runs first so that cfg points at the temporary data root before it is copied into m_cfg
        // below.
        TempDataRoot::SetUp();
        // The theme sets the colours that the tests compare against theme tokens.
        theme::apply_to_application(*qApp);
        set_dnd_available_for_tests(true);
        clock::set_fixed(QDateTime(QDate(2026, 5, 13), QTime(10, 0, 0)));
        m_cfg = std::make_shared<InboxConfig>(cfg);
    }
    void TearDown() override
    {
        // The window is destroyed first, before the overrides are undone and the data root is
        // removed.
        m_app.reset();
        // Undoes set_excel_available_override for tests that force the writer off.
        set_excel_available_override(std::nullopt);
        // An empty QDateTime ends the fixed clock.
        clock::set_fixed({});
        TempDataRoot::TearDown();
    }

    /// The main window with a signed-in user, showing the dashboard; detail screens are recorded.
    DashboardFrame& open()
    {
        // The detail factory only appends the id to m_opened and returns an empty widget, so
        // opening an incident can be observed without building the detail screen.
        ScreenFactories f;
        f.detail = [this](QWidget* parent, InboxApp&, qint64 id) {
            m_opened << id;
            return new QWidget(parent);
        };
        m_app = std::make_unique<InboxApp>(m_cfg, m_prompter, std::move(f));
        User u;
        u.login_id = QStringLiteral("admin");
        u.display_name = QStringLiteral("法務 太郎");
        u.role = UserRole::ADMIN;
        m_app->after_login_user(u);
        m_app->resize(1280, 820);
        m_app->show_dashboard();
        // The frame is looked up by screen name; tests that call show_dashboard again re-fetch it
        // the same way.
        auto* frame = qobject_cast<DashboardFrame*>(m_app->screen(QStringLiteral("dashboard")));
        EXPECT_NE(frame, nullptr);
        return *frame;
    }

    // Lists file names in the data root's exports folder. Hidden files are included, so a leftover
    // partial file would count too.
    QStringList exports() const
    {
        return QDir(QDir(cfg.resolved_data_root()).filePath(QStringLiteral("exports"))).entryList(QDir::Files | QDir::Hidden);
    }

    static QString cell(QTableView* view, int row, int column, int role = Qt::DisplayRole)
    {
        return view->model()->index(row, column).data(role).toString();
    }

    std::shared_ptr<InboxConfig> m_cfg;
    test::ScriptedPrompter m_prompter;
    std::unique_ptr<InboxApp> m_app;
    // Incident ids passed to the detail factory, in the order they were opened.
    QList<qint64> m_opened;
};

TEST_F(DashboardFrameTest, EmptyDatabaseShowsZerosEveryCodeAndEmptyLists)
{
    DashboardFrame& frame = open();
    // Every card code shows "0" on an empty database, not a blank.
    for (const char* key : {"active", "overdue", "today_due", "stale_3", "stale_7", "stale_14", "recv_week",
                            "recv_month", "done_week", "done_month", "on_hold"})
        EXPECT_EQ(frame.card_text(QString::fromLatin1(key)), QStringLiteral("0")) << key;
    QTableView* status = frame.table(QStringLiteral("statusTable"));
    // The status table lists every status in display order, even at zero.
    ASSERT_EQ(status->model()->rowCount(), IncidentStatus::DISPLAY_ORDER.size());
    EXPECT_EQ(cell(status, 0, 0), IncidentStatus::label(IncidentStatus::DISPLAY_ORDER.first()));
    EXPECT_EQ(cell(status, 0, 1), QStringLiteral("0"));
    // The waiting table always has five rows, the last one for no waiting.
    EXPECT_EQ(frame.table(QStringLiteral("waitingTable"))->model()->rowCount(), 5);
    EXPECT_EQ(cell(frame.table(QStringLiteral("waitingTable")), 4, 0), WaitingOn::label(WaitingOn::NONE));
    for (const char* empty : {"assigneeTable", "overdueTable", "staleTable", "categoryTable"})
        EXPECT_EQ(frame.table(QString::fromLatin1(empty))->model()->rowCount(), 0) << empty;
    // The source table keeps its eight rows with no data, while the lists checked above are empty.
    EXPECT_EQ(frame.table(QStringLiteral("sourceTable"))->model()->rowCount(), 8);
    QStringList tabs;
    for (int i = 0; i < frame.tabs()->count(); ++i)
        tabs << frame.tabs()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{S::DASH_TAB_OVERVIEW, S::DASH_TAB_ASSIGNEE, S::DASH_TAB_OVERDUE, S::DASH_TAB_CLASS, S::DASH_TAB_WAITING_TIME}));
    EXPECT_TRUE(m_prompter.calls().isEmpty()) << "no box for an empty dashboard";
}

TEST_F(DashboardFrameTest, CardsMatchTheWorkbookOfTheSameMoment)
{
    // Skipped when either the workbook reader or the .xlsx writer is absent.
    const QString missing = test::export_reader_missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    if (!is_excel_available())
        GTEST_SKIP() << "built without the .xlsx writer";
    seed(cfg, 150);
    DashboardFrame& frame = open();
    // Answers no to the question after saving, so no folder is opened.
    m_prompter.answer_yes_no(false);
    frame.on_export_excel();
    ASSERT_EQ(exports().size(), 1);
    const QJsonObject book = test::read_xlsx_export(QDir(QDir(cfg.resolved_data_root()).filePath("exports")).filePath(exports().first()));
    QMap<QString, QJsonArray> rows;
    for (const QJsonValue& s : book.value("sheets").toArray())
        rows[s.toObject().value("title").toString()] = s.toObject().value("rows").toArray();
    // Row 0 of each sheet is the heading, hence the minus one; a missing sheet gives -1.
    auto data_rows = [&](const char* title) { return rows.value(QString::fromUtf8(title)).size() - 1; };
    auto column_sum = [&](const char* title, int column) {
        int sum = 0;
        const QJsonArray r = rows.value(QString::fromUtf8(title));
        // Starts at 1 to skip the heading row.
        for (qsizetype i = 1; i < r.size(); ++i)
            sum += r.at(i).toArray().at(column).toInt();
        return sum;
    };
    EXPECT_EQ(frame.card_text("overdue").toInt(), data_rows("期限超過"));
    EXPECT_EQ(frame.card_text("stale_7").toInt(), data_rows("7日以上更新なし"));
    // The active card is compared with column 8 of the assignee sheet and column 1 of the source
    // sheet, so both breakdowns must add up to it.
    EXPECT_EQ(frame.card_text("active").toInt(), column_sum("担当者別", 8));
    EXPECT_EQ(frame.card_text("on_hold").toInt(), column_sum("担当者別", 6));
    EXPECT_EQ(frame.card_text("active").toInt(), column_sum("依頼元別", 1));
    // Keeps the comparisons above from passing on zeros alone.
    EXPECT_GT(frame.card_text("overdue").toInt(), 0);
    // And the screen's own tables say the same as the workbook's.
    EXPECT_EQ(frame.table("overdueTable")->model()->rowCount(), data_rows("期限超過"));
    EXPECT_EQ(frame.table("staleTable")->model()->rowCount(), data_rows("7日以上更新なし"));
    EXPECT_EQ(frame.table("assigneeTable")->model()->rowCount(), data_rows("担当者別"));
    // The listing sheet has one row per seeded incident.
    EXPECT_EQ(data_rows("受付一覧"), 150);
    // The workbook's headings use the words of the screen's tables (no internal codes).
    const auto screen_headings = [&](const char* table) {
        QStringList h;
        const QAbstractItemModel* m = frame.table(QString::fromLatin1(table))->model();
        for (int c = 0; c < m->columnCount(); ++c)
            h << m->headerData(c, Qt::Horizontal).toString();
        return h;
    };
    const auto book_headings = [&](const char* title) {
        QStringList h;
        for (const QJsonValue& v : rows.value(QString::fromUtf8(title)).at(0).toArray())
            h << v.toString();
        return h;
    };
    EXPECT_EQ(book_headings("担当者別"), screen_headings("assigneeTable"));
    EXPECT_EQ(book_headings("依頼元別"), screen_headings("sourceTable"));
    EXPECT_EQ(book_headings("種別別"), screen_headings("categoryTable"));
    // Checked only when the frame has a chart: twelve weeks, with the last week's receipts equal
    // to the recv_week card.
    if (WeeklyChart* chart = frame.weekly_chart()) {
        ASSERT_EQ(chart->rows().size(), 12);
        EXPECT_EQ(chart->rows().last().received_count, frame.card_text("recv_week").toInt());
    }
}

TEST_F(DashboardFrameTest, OverdueRowsInDangerAndEnterOrDoubleClickOpensTheIncident)
{
    // Due 2026-05-10 and untouched since 2026-05-01, so on 2026-05-13 it is three days overdue and
    // twelve days without an update, which puts it in both lists.
    const qint64 late = insert_incident(cfg, {.received_at = "2026-05-01T09:00:00", .due_date = "2026-05-10",
                                              .status = "legal_working", .updated_at = "2026-05-01T09:00:00"});
    // Due yesterday but also updated yesterday, so it is overdue but not stale.
    insert_incident(cfg, {.received_at = "2026-05-01T09:00:00", .due_date = "2026-05-12", .status = "new",
                          .updated_at = "2026-05-12T09:00:00"});
    DashboardFrame& frame = open();
    QTableView* overdue = frame.table("overdueTable");
    QTableView* stale = frame.table("staleTable");
    ASSERT_EQ(overdue->model()->rowCount(), 2);
    const QColor danger(QString::fromLatin1(theme::CLR_STATUS_DANGER));
    EXPECT_EQ(overdue->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), danger);
    // Column 8 of the first row reads 3, the late incident's days overdue, so the first row is
    // that incident.
    EXPECT_EQ(cell(overdue, 0, 8), QStringLiteral("3"));
    ASSERT_EQ(stale->model()->rowCount(), 1);
    EXPECT_FALSE(stale->model()->index(0, 0).data(Qt::ForegroundRole).isValid()) << "stale rows are never red";

    // Nothing selected: Enter does nothing.
    frame.tabs()->setCurrentIndex(2);
    stale->setFocus();
    QTest::keyClick(stale, Qt::Key_Return);
    EXPECT_TRUE(m_opened.isEmpty());
    // Once a row is selected, Enter opens exactly that incident.
    stale->selectRow(0);
    QTest::keyClick(stale, Qt::Key_Return);
    ASSERT_EQ(m_opened, QList<qint64>{late});
    // Re-fetches the frame after showing the dashboard again, so the double-click is tested on the
    // frame as it is shown anew.
    m_app->show_dashboard();
    auto& again = *qobject_cast<DashboardFrame*>(m_app->screen(QStringLiteral("dashboard")));
    QTableView* list = again.table("overdueTable");
    list->selectRow(0);
    // The signal is emitted directly instead of sending a mouse double-click.
    Q_EMIT list->doubleClicked(list->model()->index(0, 0));
    EXPECT_EQ(m_opened.size(), 2);
    EXPECT_EQ(m_opened.last(), late);
}

TEST_F(DashboardFrameTest, CsvExportAsksAndOpensTheFolderOnlyOnYes)
{
    seed(cfg, 30);
    DashboardFrame& frame = open();
    // The first export is answered no, the second yes, to compare both outcomes.
    m_prompter.answer_yes_no(false);
    frame.on_export_csv();
    ASSERT_EQ(exports().size(), 1);
    const QString folder = QDir(cfg.resolved_data_root()).filePath(QStringLiteral("exports"));
    const QString written = QDir(folder).filePath(exports().first());
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("ask"));
    EXPECT_EQ(m_prompter.calls().first().title, S::INFO_TITLE);
    // The question names the full path of the written file, then asks whether to open the folder.
    EXPECT_EQ(m_prompter.calls().first().text,
              QStringLiteral("ファイルを保存しました：\n") + written + QStringLiteral("\n\n保存先フォルダを開きますか？"));
    EXPECT_TRUE(m_prompter.calls_of("open_path").isEmpty());

    m_prompter.clear();
    m_prompter.answer_yes_no(true);
    frame.on_export_csv();
    // A second export adds a file rather than replacing the first.
    EXPECT_EQ(exports().size(), 2);
    ASSERT_EQ(m_prompter.calls_of("open_path").size(), 1);
    // Compared as QDir so that differences in path spelling do not matter.
    EXPECT_EQ(QDir(m_prompter.calls_of("open_path").first().text), QDir(folder));

    m_prompter.clear();
    // The folder button opens the folder directly, without asking.
    QTest::mouseClick(frame.findChild<QPushButton*>("openExportDirButton"), Qt::LeftButton);
    ASSERT_EQ(m_prompter.calls_of("open_path").size(), 1);
    EXPECT_EQ(QDir(m_prompter.calls_of("open_path").first().text), QDir(folder));
}

TEST_F(DashboardFrameTest, FailuresAndTheMissingWriterAreReportedAndWriteNothing)
{
    DashboardFrame& frame = open();
    // With the writer reported absent, the workbook export only shows a warning.
    set_excel_available_override(false);
    frame.on_export_excel();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("warning"));
    EXPECT_EQ(m_prompter.calls().first().title, S::INFO_TITLE);
    EXPECT_EQ(m_prompter.calls().first().text, S::DASH_EXCEL_UNAVAILABLE);

    // An export folder that cannot be made: the failure box, and the folder button does nothing.
    m_prompter.clear();
    // A plain file named exports sits where the folder must go, so the export cannot create the
    // folder.
    QFile blocker(QDir(cfg.resolved_data_root()).filePath(QStringLiteral("exports")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    frame.on_export_csv();
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("error"));
    EXPECT_EQ(m_prompter.calls().first().title, S::ERR_TITLE);
    // Only the start is fixed: the failure line and the error kind. The length of the detail is
    // tested separately below.
    EXPECT_TRUE(m_prompter.calls().first().text.startsWith(QStringLiteral("エクスポートに失敗しました：\nFileSystemError: ")))
        << m_prompter.calls().first().text.toStdString();
    m_prompter.clear();
    frame.on_open_export_dir();
    EXPECT_TRUE(m_prompter.calls().isEmpty());
}

TEST(DashboardFrameDetail, FailureDetailIsCutAt240Characters)
{
    const QString kind = QStringLiteral("FileSystemError");
    // Each case pairs a message length with the expected ending; an empty tail means no cut.
    // "FileSystemError: " is 17 characters, so a 223-character message makes exactly 240 and stays
    // whole, while 300 is cut to 240 plus "...", 243 in all.
    const struct
    {
        int message_chars;
        QString expected_tail;
    } cases[] = {{10, QString()}, {240 - 17, QString()}, {300, QStringLiteral("...")}};
    for (const auto& c : cases) {
        const QString message(c.message_chars, QChar(u'書'));
        const QString detail = ui::detail::export_failure_detail(kind, message);
        if (c.expected_tail.isEmpty()) {
            EXPECT_EQ(detail, kind + QStringLiteral(": ") + message);
        } else {
            EXPECT_EQ(detail.size(), 243);
            EXPECT_TRUE(detail.endsWith(QStringLiteral("書...")));
        }
    }
    // Characters, not UTF-16 units: a character outside the basic plane counts once.
    const QString wide = ui::detail::export_failure_detail(kind, QString::fromUcs4(U"\U00020BB7").repeated(300));
    // Each such character takes two UTF-16 units, so size() would be about twice as large; toUcs4
    // counts whole characters.
    EXPECT_EQ(wide.toUcs4().size(), 243);
}

TEST_F(DashboardFrameTest, CancelledExportShowsNothingAndLeavesNoFile)
{
    seed(cfg, 30);
    DashboardFrame& frame = open();
    // CSV first, then the workbook, which is skipped when the writer is not built.
    for (const bool workbook : {false, true}) {
        if (workbook && !is_excel_available())
            continue;
        int shown = 0;
        // The hook runs once the progress box is up. The click only sets the cancel request; the
        // box itself stays open.
        frame.set_progress_dialog_hook([&](ExportProgressDialog& dialog) {
            ++shown;
            EXPECT_TRUE(dialog.isVisible());
            QTest::mouseClick(dialog.findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
            EXPECT_TRUE(dialog.cancel_requested());
            EXPECT_TRUE(dialog.isVisible()) << "the box stays until the export has stopped";
        });
        workbook ? frame.on_export_excel() : frame.on_export_csv();
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(m_prompter.calls().isEmpty());
        // No file at all is left after a cancel, hidden ones included.
        EXPECT_EQ(exports(), QStringList());
        EXPECT_TRUE(frame.findChild<QPushButton*>("exportCsvButton")->isEnabled()) << "the bar is usable again";
    }
}

TEST_F(DashboardFrameTest, RendersEveryTabAndTheExportBoxes)
{
    // 2000 rows fill the lists and the chart for the pictures.
    seed(cfg, 2000);
    DashboardFrame& frame = open();
    m_app->show();
    for (int i = 0; i < frame.tabs()->count(); ++i) {
        frame.tabs()->setCurrentIndex(i);
        // Pictures are named dashboard_tab1 upward, one per tab.
        save_shot(*m_app, QStringLiteral("dashboard_tab%1").arg(i + 1));
    }
    // The seeded data holds at least one active or on-hold incident.
    EXPECT_EQ(frame.card_text("active").toInt() + frame.card_text("on_hold").toInt() > 0, true);

    // The progress box as the user sees it halfway, then the completion question.
    ExportProgressDialog box(m_app.get(), S::DASH_EXPORT_PROGRESS_EXCEL);
    // Set to 1200 of 2000, so the picture shows a partly filled bar.
    box.set_progress(1200, 2000);
    save_shot(box, QStringLiteral("export_progress"));
    m_prompter.answer_yes_no(false);
    // The hook captures the box at the start of a real CSV export.
    frame.set_progress_dialog_hook([](ExportProgressDialog& d) { save_shot(d, QStringLiteral("export_progress_start")); });
    frame.on_export_csv();
    ASSERT_EQ(m_prompter.calls_of("ask").size(), 1);
    // The recorded question text is put into a real QMessageBox, so the question can be pictured
    // as the user would see it.
    QMessageBox question(QMessageBox::Question, S::INFO_TITLE, m_prompter.calls_of("ask").first().text,
                         QMessageBox::Yes | QMessageBox::No, m_app.get());
    save_shot(question, QStringLiteral("export_done_question"));
}

} // namespace
