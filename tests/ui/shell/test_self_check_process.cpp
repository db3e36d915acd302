// The self-check as a user runs it: the built program started as a separate process from a
// folder of its own, with and without the sample bundle and with the workbook writer off.
#include "support/qt_printers.h"
#include "tessary/core/eula_manager.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Copies the built program, its schema and its four .so modules into a temporary folder and starts
// it there as a child process, offscreen, with HOME and TMPDIR redirected inside that folder.
// run() passes --smoke, reads standard output and keeps the "[smoke]" and blank lines in
// SmokeRun::lines; check_lines narrows these to the OK/NG results, of which the tests expect 15 in
// a fixed order. Tests vary the folder (sample bundle, removed modules, a configuration beside the
// program) or the environment and compare the exit code, single check lines and the final verdict.
// On Linux one test reads the dynamic loader's log to see which libraries were initialised before
// the first paint.
struct SmokeRun
{
    int exit_code = -1;
    QStringList lines;
    QString out; // standard output whole, with the lines of a message that spans several
};

class SelfCheckProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Each copy must succeed or setup stops, naming the file that failed.
        const QString bin = QStringLiteral(TESSARY_BIN_DIR);
        // The portable layout: the program, its schema and its modules.
        for (const QString& name : {QStringLiteral("quorin-inbox"), QStringLiteral("schema.sql"),
                                    QStringLiteral("quorin-inbox-documents.so"),
                                    QStringLiteral("quorin-inbox-handoff.so"), QStringLiteral("quorin-inbox-msg.so"),
                                    QStringLiteral("quorin-inbox-xlsx.so")})
            ASSERT_TRUE(QFile::copy(QDir(bin).filePath(name), path(name))) << name.toStdString();
        // The redirected HOME and TMPDIR must exist before the child starts.
        QDir().mkpath(path(QStringLiteral("tmp")));
        QDir().mkpath(path(QStringLiteral("home")));
    }

    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

    // Puts sample_request.eml under sample/ beside the program, which turns check 13 from skipped
    // into a parse of that mail.
    void add_sample_bundle()
    {
        QDir().mkpath(path(QStringLiteral("sample")));
        ASSERT_TRUE(QFile::copy(QDir(QStringLiteral(TESSARY_BIN_DIR)).filePath(QStringLiteral("sample/sample_request.eml")),
                                path(QStringLiteral("sample/sample_request.eml"))));
    }

    // extraEnv entries are NAME=VALUE and are split at the first '=', so "A=b=c" sets A to "b=c"
    // and an entry without '=' sets an empty value.
    SmokeRun run(const QStringList& extraEnv = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        for (const QString& kv : extraEnv)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(path(QStringLiteral("home")));
        p.start(path(QStringLiteral("quorin-inbox")), {QStringLiteral("--smoke")});
        // Waits up to 60 s; on timeout a failure is recorded but whatever output exists is still
        // read.
        EXPECT_TRUE(p.waitForFinished(60000));
        SmokeRun r;
        r.exit_code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        // Blank lines are kept because the verdict is preceded by one; other program output is
        // dropped.
        for (const QString& line : r.out.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("[smoke]")) || line.isEmpty())
                r.lines << line;
        // Output ending in a newline splits into a trailing empty string, which is removed here so
        // last() is the verdict line.
        while (!r.lines.isEmpty() && r.lines.last().isEmpty())
            r.lines.removeLast();
        return r;
    }

    QTemporaryDir m_dir;
};

// The two spaces after OK or NG separate result lines from the header and from "[smoke] ALL OK",
// which starts differently.
QStringList check_lines(const SmokeRun& r)
{
    QStringList checks;
    for (const QString& l : r.lines)
        if (l.startsWith(QStringLiteral("[smoke] OK  ")) || l.startsWith(QStringLiteral("[smoke] NG  ")))
            checks << l;
    return checks;
}

TEST_F(SelfCheckProcess, WithoutSampleEverythingPasses)
{
    const SmokeRun r = run();
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_GE(r.lines.size(), 4);
    EXPECT_EQ(r.lines.first(), QStringLiteral("[smoke] Quorin Inbox EXE smoke mode"));
    // A portable folder that can be written keeps the data beside the program.
    EXPECT_TRUE(r.lines.contains(QStringLiteral("[smoke] config=なし (設定ファイルなし（既定値）)")));
    EXPECT_TRUE(r.lines.contains(QStringLiteral("[smoke] default_data_root=%1 (プログラムのフォルダに書き込めるため、その中)")
                                     .arg(path(QStringLiteral("Tessary_Data")))))
        << r.lines.join(QLatin1Char('\n')).toStdString();
    // The self-check runs before the terms are accepted, so it must not create the data folder
    // beside the program.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Tessary_Data"))))
        << "the check runs before the terms are accepted and leaves no data folder";
    const QStringList checks = check_lines(r);
    // The indices below rely on this fixed count and order of checks.
    ASSERT_EQ(checks.size(), 15) << r.lines.join(QLatin1Char('\n')).toStdString();
    for (const QString& c : checks)
        EXPECT_TRUE(c.startsWith(QStringLiteral("[smoke] OK  "))) << c.toStdString();
    EXPECT_TRUE(checks[5].startsWith(QStringLiteral("[smoke] OK  msg_reader: libgsf "))) << checks[5].toStdString();
    EXPECT_TRUE(checks[6].startsWith(QStringLiteral("[smoke] OK  xlsx_writer: libxlsxwriter "))) << checks[6].toStdString();
    EXPECT_TRUE(checks[7].startsWith(QStringLiteral("[smoke] OK  charts: QPainter (Qt "))) << checks[7].toStdString();
    // The database lives in a tessary_smoke_ folder under the redirected TMPDIR.
    EXPECT_TRUE(checks[12].startsWith(QStringLiteral("[smoke] OK  config + init_db: db=") + path(QStringLiteral("tmp/tessary_smoke_"))));
    EXPECT_TRUE(checks[12].endsWith(QStringLiteral("/tessary.db")));
    EXPECT_EQ(checks[13], QStringLiteral("[smoke] OK  sample_request.eml: skipped (no sample bundle)"));
    EXPECT_TRUE(checks[14].startsWith(QStringLiteral("[smoke] OK  tessary_config.yaml: file=(none, defaults) data_root=")))
        << checks[14].toStdString();
    EXPECT_EQ(r.lines[r.lines.size() - 2], QString()) << "an empty line before the verdict";
    EXPECT_EQ(r.lines.last(), QStringLiteral("[smoke] ALL OK"));
    // The throw-away configuration and database stay behind for inspection.
    const QStringList left = QDir(path(QStringLiteral("tmp"))).entryList({QStringLiteral("tessary_smoke_*")}, QDir::Dirs);
    ASSERT_EQ(left.size(), 1);
    QFile yaml(QDir(path(QStringLiteral("tmp"))).filePath(left.first() + QStringLiteral("/tessary_config.yaml")));
    ASSERT_TRUE(yaml.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(yaml.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("incident_id_prefix: 'INQ'\ndata_root: '")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("'\nlegal_users: ['smoke']")));
}

TEST_F(SelfCheckProcess, SampleMailIsParsed)
{
    // With the bundle present, check 13 reports a parsed subject and one attachment.
    add_sample_bundle();
    const SmokeRun r = run();
    EXPECT_EQ(r.exit_code, 0);
    const QStringList checks = check_lines(r);
    ASSERT_EQ(checks.size(), 15);
    EXPECT_TRUE(checks[13].startsWith(QStringLiteral("[smoke] OK  sample_request.eml: ok=True subject='")))
        << checks[13].toStdString();
    EXPECT_TRUE(checks[13].endsWith(QStringLiteral("' att=1")));
    // Attachments the parse extracts into tessary_mail_ folders must be removed afterwards.
    EXPECT_TRUE(QDir(path(QStringLiteral("tmp"))).entryList({QStringLiteral("tessary_mail_*")}, QDir::Dirs).isEmpty())
        << "the sample's attachments are removed";
}

TEST_F(SelfCheckProcess, MissingWorkbookWriterFailsItsCheckOnly)
{
    // Switching the workbook writer off must fail only its own check, give exit code 1 and name it
    // in the verdict.
    const SmokeRun r = run({QStringLiteral("TESSARY_DISABLE_XLSX=1")});
    EXPECT_EQ(r.exit_code, 1);
    const QStringList checks = check_lines(r);
    ASSERT_EQ(checks.size(), 15);
    int failed = 0;
    for (const QString& c : checks)
        if (c.startsWith(QStringLiteral("[smoke] NG  "))) {
            ++failed;
            // Any NG line must be the workbook writer's, so the count below being 1 means no other
            // check failed.
            EXPECT_TRUE(c.startsWith(QStringLiteral("[smoke] NG  xlsx_writer: ExcelNotAvailable: "))) << c.toStdString();
        }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(r.lines.last(), QStringLiteral("[smoke] FAIL: 1 check(s) failed: ['xlsx_writer']"));
}

TEST_F(SelfCheckProcess, MissingModulesFailTheirChecksOnly)
{
    // A folder without the .msg and workbook modules: those two checks say why, the rest pass.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("quorin-inbox-msg.so"))));
    // With both modules removed, exactly their two checks fail.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("quorin-inbox-xlsx.so"))));
    const SmokeRun r = run();
    EXPECT_EQ(r.exit_code, 1);
    QStringList failed;
    for (const QString& c : check_lines(r))
        if (c.startsWith(QStringLiteral("[smoke] NG  ")))
            failed << c;
    ASSERT_EQ(failed.size(), 2) << r.lines.join(QLatin1Char('\n')).toStdString();
    // The .msg failure is compared whole; the workbook failure only by its prefix.
    EXPECT_EQ(failed[0], QStringLiteral("[smoke] NG  msg_reader: ImportError: .msg 読み取りモジュール (quorin-inbox-msg) を読み込めません"));
    EXPECT_TRUE(failed[1].startsWith(QStringLiteral("[smoke] NG  xlsx_writer: ExcelNotAvailable: Excel 書き出しモジュール")))
        << failed[1].toStdString();
    // The verdict lists the failed checks in check order.
    EXPECT_EQ(r.lines.last(), QStringLiteral("[smoke] FAIL: 2 check(s) failed: ['msg_reader', 'xlsx_writer']"));
}

#ifdef __linux__
TEST_F(SelfCheckProcess, FirstWindowIsPaintedWithoutTheModulesLibraries)
{
    // A user who accepted the terms starts the program; it ends at its first paint. The dynamic
    // loader lists every library it initialises: the .msg and workbook libraries (and the other
    // modules' own) wait for their first use.
    const QString consentDir = path(QStringLiteral("home/.config/Quorin_Inbox"));
    // A consent file under the redirected XDG_CONFIG_HOME carrying the current EULA_VERSION, so
    // the program starts as for a user who has already accepted.
    ASSERT_TRUE(QDir().mkpath(consentDir));
    QFile consent(QDir(consentDir).filePath(QStringLiteral("eula_consent.json")));
    ASSERT_TRUE(consent.open(QIODevice::WriteOnly));
    consent.write(QByteArrayLiteral(R"({"accepted": true, "accepted_at": "2026-01-05 09:00:00", "eula_version": ")")
                  + tessary::eula::EULA_VERSION + QByteArrayLiteral(R"("})"));
    consent.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    // The program ends after its first paint, and LD_DEBUG=libs makes the loader write one
    // "calling init: <path>" line per initialised library to standard error.
    env.insert(QStringLiteral("TESSARY_EXIT_ON_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(path(QStringLiteral("home")));
    p.start(path(QStringLiteral("quorin-inbox")), {});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString loader = QString::fromUtf8(p.readAllStandardError());
    // On failure the last 2000 characters of the loader log are shown.
    ASSERT_EQ(p.exitCode(), 0) << loader.right(2000).toStdString();
    QStringList initialised;
    for (const QString& line : loader.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("calling init: ")))
            initialised << line.section(QStringLiteral("calling init: "), 1).trimmed();
    // The widgets library must appear, proving the log was parsed; an empty list would let the
    // checks below pass without testing anything.
    ASSERT_FALSE(initialised.filter(QStringLiteral("/libQt6Widgets.")).isEmpty()) << "the loader's list is read";
    for (const QString& library : {QStringLiteral("/libgsf-"), QStringLiteral("/libxlsxwriter."),
                                   QStringLiteral("/quorin-inbox-msg."), QStringLiteral("/quorin-inbox-xlsx."),
                                   QStringLiteral("/libpoppler"), QStringLiteral("/libQt6Charts")})
        for (const QString& loaded : initialised)
            EXPECT_FALSE(loaded.contains(library)) << loaded.toStdString() << " initialised before the first paint";
}
#endif

TEST_F(SelfCheckProcess, TheInstalledConfigurationIsCheckedAsAStartWouldReadIt)
{
    // Beside the program, as installed: a start refuses it, so the self-check fails too.
    QFile yaml(path(QStringLiteral("tessary_config.yaml")));
    QStringList every_day;
    // Every MM-dd of the leap year 2000, 366 entries, so every calendar day is a holiday and no
    // business day remains.
    for (QDate d(2000, 1, 1); d.year() == 2000; d = d.addDays(1))
        every_day << d.toString(QStringLiteral("MM-dd"));
    // Each configuration must be refused, and its message must appear in the output.
    const struct
    {
        QByteArray yaml;
        QString message;
    } refused[] = {
        {"retry_max_attempts: 0\n", QStringLiteral("retry_max_attempts は 1 以上にしてください。")},
        {"company_holidays: [" + every_day.join(QLatin1Char(',')).toUtf8() + "]\n",
         QStringLiteral("営業日のない期間が 366 日を超えます")},
    };
    SmokeRun r;
    QStringList checks;
    for (const auto& c : refused) {
        // Truncate makes each case replace the previous file's content.
        ASSERT_TRUE(yaml.open(QIODevice::WriteOnly | QIODevice::Truncate));
        yaml.write(c.yaml);
        yaml.close();
        r = run();
        EXPECT_EQ(r.exit_code, 1);
        checks = check_lines(r);
        ASSERT_EQ(checks.size(), 15);
        EXPECT_TRUE(checks[14].startsWith(QStringLiteral("[smoke] NG  tessary_config.yaml: ")));
        EXPECT_TRUE(checks[14].contains(QStringLiteral("InboxConfigError"))) << checks[14].toStdString();
        // The message is searched in the whole output because it may span several lines that
        // SmokeRun::lines drops.
        EXPECT_TRUE(r.out.contains(c.message)) << r.out.toStdString();
        EXPECT_EQ(r.lines.last(), QStringLiteral("[smoke] FAIL: 1 check(s) failed: ['tessary_config.yaml']"));
    }

    // A good one is reported with its path.
    ASSERT_TRUE(yaml.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A relative data_root is accepted; check 14 then reports the file's path beside the program.
    yaml.write("data_root: './data'\n");
    yaml.close();
    r = run();
    EXPECT_EQ(r.exit_code, 0);
    checks = check_lines(r);
    ASSERT_EQ(checks.size(), 15);
    EXPECT_TRUE(checks[14].startsWith(QStringLiteral("[smoke] OK  tessary_config.yaml: file=") + path(QStringLiteral("tessary_config.yaml"))))
        << checks[14].toStdString();
}

} // namespace
