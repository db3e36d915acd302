#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The only place that knows which operating system runs the program.
namespace tessary::platform {

/// Makes the process DPI-aware on Windows (per-monitor, else system); nothing elsewhere. Never throws.
void enable_dpi_awareness();

/// Lets local-time conversions use the zone read once at start instead of re-reading the zone
/// file on each one (glibc does so while TZ is unset: a file status call per conversion, which
/// dominated reading long incident lists). Call first in main, before any thread exists.
/// Nothing on Windows.
void pin_local_time_zone();

/// Whether the process has a usable standard output / standard error stream (a windowed
/// Windows program has neither).
bool has_stdout();
bool has_stderr();

/// The folder that holds the program's executable, or the override set for tests.
QString program_dir();
/// Tests point the program directory at a folder of their own; an empty text removes the override.
void set_program_dir_override(const QString& dir);
/// Full path of the running executable.
QString executable_path();

/// The user's home-relative settings base for per-user files: on Windows APPDATA when set and
/// not empty, else "<home>/.config".
QString user_settings_base();

/// The name of the local socket through which a later start of the program by the same user
/// hands its files to the running one: a socket in the user's private runtime folder on Linux
/// and macOS, a pipe named after the user on Windows.
QString instance_socket_name();

/// For the command-line modes of a windowed Windows program started from a console: joins the
/// parent console so --version and --help are seen. Nothing elsewhere or when the streams
/// already lead somewhere (a pipe, a file).
void attach_parent_console();

/// The UI font family: "Yu Gothic UI" on Windows, empty elsewhere (the toolkit's default).
QString ui_font_family();
/// Families tried after the UI family for Japanese text the primary family lacks.
QStringList cjk_fallback_families();

/// The name of the network file system that holds path ("nfs", "cifs", "smbfs", "fuse.sshfs",
/// "remote drive", "UNC" ...), or empty on a local disk. A path that does not exist yet is
/// judged by its nearest existing parent folder.
QString network_filesystem(const QString& path);

/// Outcome of rename_no_replace.
struct RenameResult
{
    bool ok = false;
    bool target_exists = false; // the new name was taken: nothing was moved
    QString error;              // the system's reason otherwise
};

/// Moves a file to a new name in the same folder, atomically and never replacing what is there:
/// two instances publishing under one name both keep their file, and a reader never sees a
/// half-written file under the new name.
RenameResult rename_no_replace(const QString& from, const QString& to);

/// Writes a file's (or, where the system allows, a folder's entries') data through to the disk.
/// False when it could not be opened or flushed.
bool sync_to_disk(const QString& path);

/// Opens a file or folder with the system's default action. Never through a shell.
/// Returns false when the opener could not be started.
bool open_with_system(const QString& path);

/// A program run as a separate process under bounds (run_bounded).
struct BoundedRun
{
    QString program; // a full path
    QStringList arguments;
    qint64 max_output_bytes = 0; // standard output kept; the child is killed once it writes more
    int max_milliseconds = 0;    // the child is killed at this age
    qint64 max_memory_bytes = 0; // address space (POSIX) or committed memory (Windows); 0: none
    /// Asked every few milliseconds while the child runs; true kills it at once.
    std::function<bool()> cancelled;
};

struct BoundedResult
{
    enum class End {
        Exited,      // ended by itself: exit_code
        Crashed,     // ended by a signal or an exception (a memory limit among them): exit_code the signal/code
        TimeLimit,   // killed at max_milliseconds
        OutputLimit, // killed past max_output_bytes; output holds the bytes up to it
        Cancelled,   // killed because cancelled() said so
        NotStarted,  // start_error says why
    };
    End end = End::NotStarted;
    int exit_code = -1;
    QByteArray output; // standard output, at most max_output_bytes
    QByteArray errors; // the first 64 KiB of the error stream
    QString start_error;
};

/// Runs a program with no console window and no standard input, reading its output streams, and
/// kills it (never leaving it running) when a bound is passed or the caller cancels. Callable from
/// any thread; returns once the child is gone.
BoundedResult run_bounded(const BoundedRun& run);

} // namespace tessary::platform
