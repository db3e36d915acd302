// The command line as scripts use it: the built program started as a separate process, its own
// output alone on standard output and the log on standard error.
#include "support/qt_printers.h"
#include "tessary/buildconfig.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Exit code and the two output streams of one run, each stream decoded as UTF-8 once the process
// has finished.
struct Run
{
    int exit_code = -1;
    QString out;
    QString err;
};

/// Starts the program from the build with the given arguments; without a display unless
/// `offscreen`, so that the modes without a window prove they need none.
Run run(const QStringList& args, bool offscreen = false)
{
    // The temporary directory is home, temp directory and working directory at once, so a run
    // cannot read or leave settings in the real user's folders; it is removed when run returns.
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the display and XDG variables removed, a mode that tried to open a window would fail
    // here, and configuration paths fall back under the temporary home.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        env.remove(QString::fromLatin1(name));
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home.path());
    p.start(QDir(QStringLiteral(TESSARY_BIN_DIR)).filePath(QStringLiteral("quorin-inbox")), args);
    // Sixty seconds bound a hung run; a timeout counts as a failure, but whatever output was
    // produced is still returned.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(CommandLineProcess, VersionAndHelpPrintOnlyTheirTextAndNeedNoDisplay)
{
    const QString version = QStringLiteral("Quorin Inbox " TESSARY_VERSION "\n");
    // The expected line uses the built version string, and this check also holds that string to a
    // 0.x release.
    EXPECT_TRUE(QStringLiteral(TESSARY_VERSION).startsWith(QStringLiteral("0.")));
    for (const QString& flag : {QStringLiteral("--version"), QStringLiteral("-v")}) {
        const auto r = run({flag});
        EXPECT_EQ(r.exit_code, 0) << flag.toStdString();
        EXPECT_EQ(r.out, version) << flag.toStdString();
    }
    for (const QString& flag : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const auto r = run({flag});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("使い方: quorin-inbox [オプション] [ファイル…]\n"))) << r.out.toStdString();
        // Both spellings of each flag must be listed, and the option taking a value must show its
        // placeholder too.
        for (const char* option : {"--help", "--version", "--smoke", "--copy-database-to <URI>"})
            EXPECT_TRUE(r.out.contains(QLatin1String(option))) << option;
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

TEST(CommandLineProcess, UnknownOptionOrMissingValueGivesTheUsageOnStandardErrorAndExitTwo)
{
    // Each case pairs the arguments with the text the error must quote; for the missing value only
    // the bare option name is required, which the dashed form in the message also contains.
    const struct
    {
        QStringList args;
        QString named;
    } cases[] = {
        {{QStringLiteral("--no-such-option")}, QStringLiteral("--no-such-option")},
        {{QStringLiteral("--smoke"), QStringLiteral("-x")}, QStringLiteral("-x")},
        {{QStringLiteral("--copy-database-to")}, QStringLiteral("copy-database-to")},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("オプションが正しくありません: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.named)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("使い方: quorin-inbox"))) << r.err.toStdString();
    }
}

TEST(CommandLineProcess, SelfCheckWritesItsLinesToStandardOutputAndTheLogToStandardError)
{
    // Only the self-check is given the offscreen platform; the version and help runs above have no
    // display at all.
    const auto r = run({QStringLiteral("--smoke")}, true);
    EXPECT_EQ(r.exit_code, 0) << r.out.toStdString();
    // The trailing newline leaves an empty last piece after the split, hence the allowance; every
    // other line must carry the prefix.
    for (const QString& line : r.out.split(QLatin1Char('\n')))
        EXPECT_TRUE(line.isEmpty() || line.startsWith(QStringLiteral("[smoke] "))) << line.toStdString();
    // A log line on standard error shows the log was kept apart from the prefixed lines on
    // standard output.
    EXPECT_TRUE(r.err.contains(QStringLiteral("[INFO] tessary.config: "))) << r.err.toStdString();
}

} // namespace
