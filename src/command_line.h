#pragma once

#include <QString>
#include <QStringList>

namespace tessary {

/// What the command line asks for.
struct CommandLine
{
    enum class Mode
    {
        Window,       // the program as usual, with the files given (if any)
        Version,      // --version
        Help,         // --help
        SelfCheck,    // --smoke
        CopyDatabase, // --copy-database-to <URI>
        Calendar,     // --calendar <YEAR>
        Backup,        // --backup
        VerifyBackup,  // --verify-backup <PATH>
        RestoreBackup, // --restore-backup <PATH> --to <DIR>
        ListBackups,   // --list-backups
        Invalid,      // an unknown option or a missing value: `error` says which
    };
    Mode mode = Mode::Window;
    QString error;
    QString copy_target;
    QString calendar_year;
    QString backup_path; // --verify-backup, --restore-backup
    QString restore_to;  // --to
    /// Files to open, made absolute against the working directory.
    QStringList files;
};

/// Reads the arguments (program name first). Qt's own window options (-platform, -style, ...)
/// are accepted and left to the toolkit.
CommandLine parse_command_line(const QStringList& args);

/// The version line: "Quorin Inbox 0.x.y".
QString version_line();

} // namespace tessary
