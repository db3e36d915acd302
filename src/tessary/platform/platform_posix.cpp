// Pieces shared by Linux and macOS.
#include "tessary/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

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

} // namespace tessary::platform
