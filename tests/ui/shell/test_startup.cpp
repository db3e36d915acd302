/*
 * Runs ui::run_startup from start to finish against temporary folders and checks four things: the
 * exit code, the boxes the scripted prompter records, the captured log, and what is left on disk.
 * The fixture makes one temporary folder the working directory, where the config is written, and
 * points the program-dir override at another. It clears the config cache in both SetUp and
 * TearDown, so each start reads the file again. Tests swap parts of startup through StartupSteps
 * hooks: the consent gate, the main window, the after-first-paint scheduler and the module probes.
 */
#include "support/scripted_prompter.h"
#include "tessary/core/config.h"
#include "tessary/core/eula_manager.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"
#include "tessary/core/strings.h"
#include "tessary/ui/shell/eula_dialog.h"
#include "tessary/ui/shell/startup.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tessary;

namespace {

class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both temporary folders must exist; if not, SetUp returns here before changing the
        // working directory or the override.
        ASSERT_TRUE(m_program.isValid() && m_work.isValid());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_work.path());
        platform::set_program_dir_override(m_program.path());
        // Cleared after the override is set, so a config cached by an earlier test, resolved
        // against other folders, is not reused.
        clear_config_cache();
    }
    void TearDown() override
    {
        // The daily log file sits under the temporary data root, so it is detached before the
        // fixture and its folders go away.
        logging::detach_file();
        QDir::setCurrent(m_oldCwd);
        platform::set_program_dir_override({});
        clear_config_cache();
    }

    void write_config(const QByteArray& yaml)
    {
        // The working directory was made current in SetUp, so this is where startup looks for the
        // config.
        QFile f(QDir(m_work.path()).filePath(QStringLiteral("tessary_config.yaml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(yaml);
    }
    QByteArray data_root_line() const
    {
        // For a work folder /tmp/w this yields "data_root: '/tmp/w/root'"; the root folder itself
        // is not created here.
        return "data_root: '" + QDir(m_work.path()).filePath(QStringLiteral("root")).toUtf8() + "'\n";
    }
    int start(const ui::StartupSteps& steps = {})
    {
        // Only a program name is passed, so no switch such as --smoke is seen; an empty
        // StartupSteps leaves every step at its default.
        return ui::run_startup({QStringLiteral("quorin-inbox")}, m_prompter, steps);
    }

    QTemporaryDir m_program;
    QTemporaryDir m_work;
    QString m_oldCwd;
    test::ScriptedPrompter m_prompter;
};

TEST_F(StartupTest, ValidationFailureShowsTheConfigBox)
{
    // A retry count of 0 reads without error but fails validation, giving exit code 1 and exactly
    // one error box.
    write_config(data_root_line() + "retry_max_attempts: 0\n");
    logging::LogCapture log;
    EXPECT_EQ(start(), 1);
    ASSERT_EQ(m_prompter.calls().size(), 1);
    const auto& box = m_prompter.calls().first();
    EXPECT_EQ(box.kind, QStringLiteral("error"));
    EXPECT_EQ(box.title, QStringLiteral("設定エラー"));
    EXPECT_EQ(box.text,
              S::fill(S::ERR_CONFIG_DETAIL,
                      {{"path", ui::resolve_config_path_for_msg()},
                       {"detail", QStringLiteral("設定エラー:\n  - retry_max_attempts は 1 以上にしてください。")}}));
    // The file the box points the user to lies in the program folder, not the working directory.
    EXPECT_TRUE(box.text.contains(QStringLiteral("確認するファイル：\n  ") + m_program.path()));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] tessary.main: 設定検証エラー: 設定エラー:")));
    // Validation runs before the data root is made, so a failed start leaves no root folder
    // behind.
    EXPECT_FALSE(QFileInfo::exists(QDir(m_work.path()).filePath(QStringLiteral("root")))) << "nothing half-created";
}

/// Every file and folder under the folder with its size, to compare before and after.
QStringList tree(const QString& root)
{
    // Each entry becomes "relative/path size", for example "a/b.txt 12". Sorting removes the
    // iteration order, so two snapshots are equal when nothing was added, removed or resized.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << QDir(root).relativeFilePath(it.filePath()) + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    out.sort();
    return out;
}

TEST_F(StartupTest, DecliningTheTermsLeavesEveryFolderAsItWas)
{
    // A portable program folder with its settings beside it and the data root left to the default
    // ("Tessary_Data" beside the program), as a user unpacks it.
    {
        QFile f(QDir(m_program.path()).filePath(QStringLiteral("tessary_config.yaml")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("company_name: 株式会社テスト\n");
    }
    // The consent file goes into its own temporary folder so the test can show no consent folder
    // is created. The scope guard resets the override even when an assertion returns early.
    QTemporaryDir consent;
    ASSERT_TRUE(consent.isValid());
    const QString consentFile = consent.filePath(QStringLiteral("Quorin_Inbox/eula_consent.json"));
    eula::set_consent_path_override(consentFile);
    const auto restore = qScopeGuard([] { eula::set_consent_path_override({}); });
    // Snapshots are taken after the config is written and before startup, so any file startup
    // creates shows up as a difference.
    const QStringList programBefore = tree(m_program.path());
    const QStringList workBefore = tree(m_work.path());

    ui::StartupSteps steps;
    steps.consent_gate = [this] { return ui::check_eula_or_block_startup(m_prompter); };
    bool windowRan = false;
    steps.run_main_window = [&](std::shared_ptr<InboxConfig>) { windowRan = true; };
    bool declined = false;
    // The zero-delay timer fires once the modal dialog's event loop is running. It clicks the
    // decline button, which lets the blocked start carry on.
    QTimer::singleShot(0, [&declined] {
        auto* dialog = qobject_cast<ui::EulaConsentDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("declineButton")), Qt::LeftButton);
        declined = true;
    });
    logging::LogCapture log;
    // Declining is a normal exit with code 0, and the main-window hook is never reached.
    EXPECT_EQ(start(steps), 0);
    EXPECT_TRUE(declined);
    EXPECT_FALSE(windowRan);
    EXPECT_TRUE(log.contains(QStringLiteral("[INFO] tessary.main: 使用許諾契約に同意されなかったため起動を中止します")));
    EXPECT_EQ(tree(m_program.path()), programBefore) << "no data folder, database or log file";
    EXPECT_EQ(tree(m_work.path()), workBefore);
    EXPECT_EQ(tree(consent.path()), QStringList()) << "no consent folder either";
}

TEST_F(StartupTest, UnreadableConfigurationShowsTheConfigBox)
{
    // One case is YAML that fails to parse (an unclosed list), the other a number field holding
    // text; both must fail while reading, before validation.
    for (const QByteArray& bad : {QByteArray("retry_max_attempts: [1\n"), QByteArray("max_file_size_mb: lots\n")}) {
        write_config(data_root_line() + bad);
        logging::LogCapture log;
        EXPECT_EQ(start(), 1);
        // Prompter calls build up across iterations, so the latest box is the one checked.
        ASSERT_FALSE(m_prompter.calls().isEmpty());
        EXPECT_EQ(m_prompter.calls().last().title, S::ERR_CONFIG_TITLE);
        EXPECT_TRUE(m_prompter.calls().last().text.startsWith(
            QStringLiteral("設定ファイル tessary_config.yaml の読み込みに失敗しました。")));
        EXPECT_TRUE(log.contains(QStringLiteral("設定読み込み失敗")));
    }
}

TEST_F(StartupTest, NotADatabaseShowsTheDatabaseBox)
{
    const QString dbPath = QDir(m_work.path()).filePath(QStringLiteral("not_a.db"));
    QFile f(dbPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 8192 bytes of 'z' make a file that exists but lacks any valid database header, so
    // initialising it fails.
    f.write(QByteArray(8192, 'z'));
    f.close();
    write_config(data_root_line() + "db_path: '" + dbPath.toUtf8() + "'\n");
    logging::LogCapture log;
    EXPECT_EQ(start(), 1);
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().title, S::ERR_CONFIG_TITLE);
    EXPECT_TRUE(m_prompter.calls().first().text.startsWith(
        QStringLiteral("データベースの初期化に失敗しました。\n保存先フォルダの書き込み権限を確認してください。\n\n保存先：\n  ")
        + dbPath + QStringLiteral("\n\n詳細：\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] tessary.main: DB 初期化失敗")));
}

TEST_F(StartupTest, NormalStartLogsToTheDailyFileAndAppends)
{
    write_config(data_root_line());
    bool windowRan = false;
    ui::StartupSteps steps;
    // The module probes wait for the first paint and then run on a worker thread.
    std::function<void()> afterPaint;
    // The hook keeps the deferred work instead of running it, so the test decides when the first
    // paint has happened.
    steps.after_first_paint = [&](std::function<void()> work) { afterPaint = std::move(work); };
    std::atomic<QThread*> probedOn{nullptr};
    steps.msg_available = [&] {
        probedOn = QThread::currentThread();
        return true;
    };
    // A probe that throws must be reported as unavailable with the exception's type name, without
    // stopping the start.
    steps.excel_available = []() -> bool { throw DBRetryExhausted(QStringLiteral("x")); };
    logging::LogCapture capture;
    steps.run_main_window = [&](std::shared_ptr<InboxConfig> cfg) {
        windowRan = true;
        EXPECT_TRUE(QFileInfo(cfg->resolved_db_path()).isFile());
        // The deferred work has not run yet at this point, so the optional-feature line must not
        // be in the log.
        EXPECT_FALSE(capture.contains(QStringLiteral("任意機能"))) << "not before the first paint";
        ASSERT_TRUE(afterPaint);
        afterPaint();
        // The probes run on the global thread pool; waiting here makes sure their log line is
        // written before the window hook returns.
        QThreadPool::globalInstance()->waitForDone();
    };
    EXPECT_EQ(start(steps), 0);
    EXPECT_TRUE(windowRan);
    EXPECT_NE(probedOn.load(), nullptr);
    // The msg probe must have run on a thread other than the one running startup.
    EXPECT_NE(probedOn.load(), QThread::currentThread());
    EXPECT_TRUE(m_prompter.calls().isEmpty());
    // The log file and the config cache are reset between the two starts, as between two runs of
    // the program on the same day.
    logging::detach_file();
    clear_config_cache();
    EXPECT_EQ(start(), 0);
    logging::detach_file();

    const QString logs = QDir(m_work.path()).filePath(QStringLiteral("root/logs"));
    const QStringList files = QDir(logs).entryList(QDir::Files);
    // Both runs append to one file, named with an eight-digit date.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^quorin_inbox_\\d{8}\\.log$")).match(files.first()).hasMatch());
    QFile f(QDir(logs).filePath(files.first()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_EQ(text.count(QStringLiteral("[INFO] tessary.main: Quorin Inbox 終了")), 2);
    // Lines logged before the file was attached stay on the console and never reach the file.
    EXPECT_EQ(text.count(QStringLiteral("起動中")), 0) << "lines before the file was attached stay on the console";
    EXPECT_TRUE(text.contains(QStringLiteral(", dnd=False\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(": 任意機能: mail_msg=True, excel=unavailable (DBRetryExhausted)")));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Every line needs a timestamp with milliseconds after a comma, a bracketed level, a dotted
    // logger name and a message.
    const QRegularExpression format(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} \\[(INFO|WARNING|ERROR)\\] [\\w.]+: .+$"));
    for (const QString& line : lines)
        EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
}

TEST_F(StartupTest, MissingDriveWarnsAndGoesOnWithDefaults)
{
    // A folder that cannot be found, as a share or drive that is not there (proc refuses mkdir
    // with "not found").
    if (!QFileInfo(QStringLiteral("/proc/self")).exists())
        GTEST_SKIP() << "needs /proc";
    // Under /proc the folder cannot be created, so startup warns once and falls back to the
    // default data root beside the program.
    write_config("data_root: '/proc/tessary_missing_share/data'\n");
    logging::LogCapture log;
    EXPECT_EQ(start(), 0);
    ASSERT_EQ(m_prompter.calls().size(), 1);
    EXPECT_EQ(m_prompter.calls().first().kind, QStringLiteral("warning"));
    EXPECT_EQ(m_prompter.calls().first().text, S::ERR_CONFIG_NOT_FOUND);
    EXPECT_TRUE(log.contains(QStringLiteral("[WARNING] tessary.main: 設定ファイル不在: ")));
    EXPECT_TRUE(QFileInfo(QDir(m_program.path()).filePath(QStringLiteral("Tessary_Data/tessary.db"))).isFile());
}

#ifndef _WIN32
TEST_F(StartupTest, WithoutConsoleStreamsTheDailyFileIsTheOnlyLog)
{
    write_config(data_root_line());
    // A windowed program has neither stream. The start runs in a child process so the closed
    // descriptors cannot disturb this one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(1);
        ::close(2);
        // Console logging is set up after both descriptors are closed, as in a program started
        // without them.
        logging::setup_console_logging();
        test::ScriptedPrompter prompter;
        const int code = ui::run_startup({QStringLiteral("quorin-inbox")}, prompter, {});
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal fails here instead of being read as an exit code.
    ASSERT_TRUE(WIFEXITED(status));
    const int rc = WEXITSTATUS(status);

    EXPECT_EQ(rc, 0);
    const QString logs = QDir(m_work.path()).filePath(QStringLiteral("root/logs"));
    const QStringList files = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile f(QDir(logs).filePath(files.first()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Quorin Inbox 終了"));
}
#endif

TEST(StartupArgs, SmokeSwitchMustBeExactAndAfterTheProgramName)
{
    // Only an exact "--smoke" after the first argument counts. A longer switch does not, and
    // neither does "--smoke" when it is the only argument, sitting where the program name goes.
    const struct
    {
        QStringList args;
        bool smoke;
    } cases[] = {
        {{QStringLiteral("prog"), QStringLiteral("--smoke")}, true},
        {{QStringLiteral("prog"), QStringLiteral("x"), QStringLiteral("--smoke")}, true},
        {{QStringLiteral("prog"), QStringLiteral("--smoke-test")}, false},
        {{QStringLiteral("--smoke")}, false},
        {{QStringLiteral("prog")}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::wants_self_check(c.args), c.smoke) << c.args.join(QLatin1Char(' ')).toStdString();
}

} // namespace
