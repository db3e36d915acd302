/*
 * Routes Qt's log messages through one handler into up to three sinks held in a single Sinks
 * instance: a console stream, an optional appended file and any live LogCapture objects.
 * setup_console_logging installs the handler, and attach_file and detach_file swap the file at any
 * time. Every write, file swap and capture registration takes the same mutex, so whole lines from
 * different threads do not interleave. Lines are formatted by format_line outside the lock and
 * then handed to deliver.
 */
#include "tessary/core/logging.h"

#include "tessary/core/errors.h"
#include "tessary/platform/platform.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace tessary::logging {

namespace {

struct Sinks
{
    std::mutex mutex;
    FILE* console = nullptr;
    std::unique_ptr<QFile> file;
    std::vector<LogCapture*> captures;
};

Sinks& sinks()
{
    static Sinks s;
    return s;
}

// QtCriticalMsg is shown as ERROR and QtFatalMsg as CRITICAL, one step above the Qt names.
const char* level_name(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARNING";
    case QtCriticalMsg: return "ERROR";
    case QtFatalMsg: return "CRITICAL";
    }
    return "INFO";
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Debug lines are dropped here as well as by the filter rule that setup_console_logging sets.
    if (type == QtDebugMsg)
        return;
    // A message with no category, or in Qt's "default" category, is labelled "root".
    const char* name = context.category && qstrcmp(context.category, "default") != 0 ? context.category : "root";
    const QString line = format_line(type, name, message);
    deliver(line);
}

} // namespace

void deliver(const QString& line)
{
    Sinks& s = sinks();
    // Only the written bytes get the newline; captures store the line without it.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard lock(s.mutex);
    if (s.console) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), s.console);
        std::fflush(s.console);
    }
    if (s.file) {
        s.file->write(bytes);
        s.file->flush();
    }
    // Captures are filled under the mutex, which is why LogCapture::lines takes it too.
    for (LogCapture* c : s.captures)
        c->m_lines.append(line);
}

QString format_line(QtMsgType type, const char* category, const QString& message)
{
    // Local time, not UTC, with milliseconds after a comma.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QStringLiteral(" [")
        + QLatin1String(level_name(type)) + QStringLiteral("] ") + QString::fromUtf8(category)
        + QStringLiteral(": ") + message;
}

void setup_console_logging()
{
    Sinks& s = sinks();
    {
        std::lock_guard lock(s.mutex);
        // Standard output belongs to the command-line modes' own output, which scripts read.
        s.console = platform::has_stderr() ? stderr : nullptr;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qInstallMessageHandler(handler);
}

void attach_file(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    // A failed open throws before the lock is taken, so any earlier file stays attached.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw FileSystemError(file->errorString() + QStringLiteral(": ") + path);
    Sinks& s = sinks();
    std::lock_guard lock(s.mutex);
    s.file = std::move(file);
}

void detach_file()
{
    Sinks& s = sinks();
    std::lock_guard lock(s.mutex);
    s.file.reset();
}

QString attached_file()
{
    Sinks& s = sinks();
    std::lock_guard lock(s.mutex);
    return s.file ? s.file->fileName() : QString();
}

LogCapture::LogCapture()
{
    Sinks& s = sinks();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(this);
}

LogCapture::~LogCapture()
{
    Sinks& s = sinks();
    std::lock_guard lock(s.mutex);
    // The capture is removed under the lock, so deliver never reaches it after it is destroyed.
    std::erase(s.captures, this);
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(sinks().mutex);
    return m_lines;
}

bool LogCapture::contains(const QString& fragment) const
{
    // Copies the list under the lock, then searches the copy without holding it.
    const QStringList all = lines();
    for (const QString& l : all)
        if (l.contains(fragment))
            return true;
    return false;
}

void info(const QLoggingCategory& category, const QString& message)
{
    qCInfo(category).noquote() << message;
}

void warning(const QLoggingCategory& category, const QString& message)
{
    qCWarning(category).noquote() << message;
}

void error(const QLoggingCategory& category, const QString& message)
{
    qCCritical(category).noquote() << message;
}

void error(const QLoggingCategory& category, const QString& message, const std::exception& e)
{
    qCCritical(category).noquote() << message + QLatin1Char('\n') + describe(e);
}

} // namespace tessary::logging
