/*
 * Turns the argument list into one CommandLine value. A QCommandLineParser learns the program's
 * options and, hidden from help, Qt's own window options, then parses the list. The first option
 * set, in a fixed order, picks the mode. Unless the command line is refused, positional arguments
 * become absolute, cleaned file paths whatever the mode.
 */
#include "command_line.h"

#include "tessary/buildconfig.h"
#include "tessary/core/strings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace tessary {

namespace {

/// Qt's own options with a value, which QApplication reads itself.
const QStringList QT_VALUE_OPTIONS = {
    QStringLiteral("platform"),      QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),        QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),  QStringLiteral("style"),              QStringLiteral("stylesheet"),
    QStringLiteral("display"),       QStringLiteral("session"),            QStringLiteral("geometry"),
    QStringLiteral("qmljsdebugger"),
};
// Qt's options that take no value; like the valued ones, they are registered only so that parse()
// accepts them instead of reporting them as unknown.
const QStringList QT_FLAG_OPTIONS = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                     QStringLiteral("nograb"), QStringLiteral("dograb")};

} // namespace

QString version_line()
{
    return S::APP_NAME + QLatin1Char(' ') + QStringLiteral(TESSARY_VERSION);
}

CommandLine parse_command_line(const QStringList& args)
{
    QCommandLineParser parser;
    // "-platform offscreen" as Qt spells its options; -h and -v stay what they are.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption smoke(QStringLiteral("smoke"));
    const QCommandLineOption copy(QStringLiteral("copy-database-to"), {}, QStringLiteral("URI"));
    const QCommandLineOption calendar(QStringLiteral("calendar"), {}, QStringLiteral("YEAR"));
    const QCommandLineOption backup(QStringLiteral("backup"));
    const QCommandLineOption verify_backup(QStringLiteral("verify-backup"), {}, QStringLiteral("PATH"));
    const QCommandLineOption restore_backup(QStringLiteral("restore-backup"), {}, QStringLiteral("PATH"));
    const QCommandLineOption restore_to(QStringLiteral("to"), {}, QStringLiteral("DIR"));
    const QCommandLineOption list_backups(QStringLiteral("list-backups"));
    parser.addOptions({help, version, smoke, copy, calendar, backup, verify_backup, restore_backup, restore_to, list_backups});
    // The values of these options are parsed but never copied into the result, so QApplication
    // still reads them from the arguments itself.
    for (const QString& name : QT_VALUE_OPTIONS) {
        QCommandLineOption o(name, {}, QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const QString& name : QT_FLAG_OPTIONS) {
        QCommandLineOption o(name);
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }

    CommandLine cl;
    // Unknown names get their dash back: one letter gives "-", longer names "--", e.g. "-x,
    // --frob". With none unknown (a missing value, say), Qt's own error text is used.
    if (!parser.parse(args)) {
        cl.mode = CommandLine::Mode::Invalid;
        QStringList unknown;
        for (const QString& name : parser.unknownOptionNames())
            unknown << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        cl.error = unknown.isEmpty() ? parser.errorText() : unknown.join(QStringLiteral(", "));
        return cl;
    }
    // Only the first match in this order counts: "--help --version" gives Help, and "--backup
    // --list-backups" gives Backup.
    if (parser.isSet(help))
        cl.mode = CommandLine::Mode::Help;
    else if (parser.isSet(version))
        cl.mode = CommandLine::Mode::Version;
    else if (parser.isSet(smoke))
        cl.mode = CommandLine::Mode::SelfCheck;
    else if (parser.isSet(copy)) {
        cl.mode = CommandLine::Mode::CopyDatabase;
        cl.copy_target = parser.value(copy);
    } else if (parser.isSet(calendar)) {
        cl.mode = CommandLine::Mode::Calendar;
        cl.calendar_year = parser.value(calendar);
    } else if (parser.isSet(backup)) {
        cl.mode = CommandLine::Mode::Backup;
    } else if (parser.isSet(verify_backup)) {
        cl.mode = CommandLine::Mode::VerifyBackup;
        cl.backup_path = parser.value(verify_backup);
    } else if (parser.isSet(restore_backup)) {
        cl.mode = CommandLine::Mode::RestoreBackup;
        cl.backup_path = parser.value(restore_backup);
        // --to may be missing and then stays empty; backup_mode answers that with the restore
        // usage and exit code 2.
        cl.restore_to = parser.value(restore_to);
    } else if (parser.isSet(list_backups)) {
        cl.mode = CommandLine::Mode::ListBackups;
    } else if (parser.isSet(restore_to)) {
        cl.mode = CommandLine::Mode::Invalid;
        cl.error = QStringLiteral("--to");
        return cl;
    }
    // Empty arguments are skipped. Relative paths resolve against the working directory, and
    // cleanPath drops "." and ".." segments: "a/../b.eml" run in /home/u gives /home/u/b.eml.
    for (const QString& file : parser.positionalArguments())
        if (!file.isEmpty())
            cl.files << QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    return cl;
}

} // namespace tessary
