// Pieces shared by Linux and macOS.
#include "tessary/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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

QString user_settings_base()
{
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace tessary::platform
