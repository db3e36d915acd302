// Pieces shared by Linux and macOS.
#include "tessary/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace tessary::platform {

namespace {
QString& program_dir_override()
{
    static QString dir;
    return dir;
}

bool fd_usable(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}
} // namespace

void enable_dpi_awareness() {}

void pin_local_time_zone()
{
    // ":/etc/localtime" names the very file used when TZ is unset, so the zone stays the same.
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
    ::tzset();
}

bool has_stdout() { return fd_usable(STDOUT_FILENO); }
bool has_stderr() { return fd_usable(STDERR_FILENO); }

QString executable_path()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString program_dir()
{
    if (!program_dir_override().isEmpty())
        return program_dir_override();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(executable_path()).absolutePath();
}

void set_program_dir_override(const QString& dir)
{
    program_dir_override() = dir;
}

QString instance_socket_name()
{
    // The runtime folder is the user's alone (mode 0700), so no one else can take the name.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("quorin-inbox-%1.socket").arg(::getuid()));
}

void attach_parent_console() {}

QString user_settings_base()
{
    return QDir::homePath() + QStringLiteral("/.config");
}

bool sync_to_disk(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

RenameResult rename_no_replace(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    const auto failed = [](int err) {
        RenameResult r;
        r.target_exists = err == EEXIST;
        r.error = QString::fromLocal8Bit(std::strerror(err));
        return r;
    };
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {.ok = true};
    // Some file systems (network shares among them) know no such flag: hard links below.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return failed(errno);
#elif defined(Q_OS_MACOS)
    if (::renamex_np(src.constData(), dst.constData(), RENAME_EXCL) == 0)
        return {.ok = true};
    if (errno != ENOTSUP && errno != EINVAL)
        return failed(errno);
#endif
    // A hard link fails when the name is taken; the old name is then dropped.
    if (::link(src.constData(), dst.constData()) != 0)
        return failed(errno);
    ::unlink(src.constData());
    return {.ok = true};
}

namespace {

/// The pipe's two ends, both closed on exec (the child's copies are made by dup2).
bool make_pipe(int fds[2])
{
#if defined(Q_OS_LINUX)
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

/// In the forked child: only calls that are safe between fork and exec in a threaded process.
[[noreturn]] void exec_child(const char* program, char* const argv[], int out, int err, qint64 max_memory)
{
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || ::dup2(null_in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0
        || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(127);
    if (max_memory > 0) {
        const rlimit limit{rlim_t(max_memory), rlim_t(max_memory)};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    // A core file of a PDF reader stopped at its memory bound helps no one.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // The default signal handling, whatever the program or the calling thread set for itself.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv);
    ::_exit(127);
}

} // namespace

BoundedResult run_bounded(const BoundedRun& run)
{
    using Clock = std::chrono::steady_clock;
    BoundedResult result;
    const QByteArray program = QFile::encodeName(run.program);
    std::vector<QByteArray> args{program};
    for (const QString& a : run.arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (!make_pipe(out) || !make_pipe(err)) {
        result.start_error = QString::fromLocal8Bit(std::strerror(errno));
        close_fd(out[0]), close_fd(out[1]), close_fd(err[0]), close_fd(err[1]);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
        exec_child(program.constData(), argv.data(), out[1], err[1], run.max_memory_bytes);
    close_fd(out[1]);
    close_fd(err[1]);
    if (pid < 0) {
        result.start_error = QString::fromLocal8Bit(std::strerror(errno));
        close_fd(out[0]), close_fd(err[0]);
        return result;
    }

    constexpr qsizetype MAX_ERRORS = 64 * 1024;
    const qint64 max_output = run.max_output_bytes > 0 ? run.max_output_bytes : std::numeric_limits<qint64>::max();
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::milliseconds(run.max_milliseconds);
    BoundedResult::End killed_for = BoundedResult::End::Exited;
    bool killed = false;
    int status = 0;
    bool reaped = false;
    const auto kill_for = [&](BoundedResult::End why) {
        if (killed)
            return;
        ::kill(pid, SIGKILL);
        killed = true;
        killed_for = why;
    };
    char buffer[65536];
    while (!reaped) {
        if (!killed && run.cancelled && run.cancelled())
            kill_for(BoundedResult::End::Cancelled);
        if (!killed && run.max_milliseconds > 0 && Clock::now() >= deadline)
            kill_for(BoundedResult::End::TimeLimit);
        if (killed) {
            // Killed: what it wrote no longer matters; wait for it to go.
            close_fd(out[0]);
            close_fd(err[0]);
            reaped = ::waitpid(pid, &status, 0) == pid || errno != EINTR;
            continue;
        }
        if (out[0] < 0 && err[0] < 0) {
            // Both streams closed: the child is ending (or closed them and runs on).
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR)) {
                reaped = true;
                continue;
            }
            ::usleep(5000);
            continue;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (out[0] >= 0)
            fds[n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0)
            fds[n++] = {err[0], POLLIN, 0};
        // Short slices: cancelling and the time bound are seen within 20 ms.
        if (::poll(fds, n, 20) <= 0)
            continue;
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const bool is_out = fds[i].fd == out[0];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                close_fd(is_out ? out[0] : err[0]);
                continue;
            }
            if (is_out) {
                const qint64 room = max_output - result.output.size();
                result.output.append(buffer, qsizetype(std::min<qint64>(room, got)));
                if (got > room)
                    kill_for(BoundedResult::End::OutputLimit);
            } else if (result.errors.size() < MAX_ERRORS) {
                result.errors.append(buffer, std::min<qsizetype>(MAX_ERRORS - result.errors.size(), got));
            }
        }
    }
    close_fd(out[0]);
    close_fd(err[0]);
    if (killed) {
        result.end = killed_for;
    } else if (WIFEXITED(status)) {
        result.end = WEXITSTATUS(status) == 127 && result.output.isEmpty() && result.errors.isEmpty()
                         ? BoundedResult::End::NotStarted
                         : BoundedResult::End::Exited;
        result.exit_code = WEXITSTATUS(status);
        if (result.end == BoundedResult::End::NotStarted)
            result.start_error = QStringLiteral("%1: exec failed").arg(run.program);
    } else {
        result.end = BoundedResult::End::Crashed;
        result.exit_code = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    return result;
}

} // namespace tessary::platform
