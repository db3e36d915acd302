#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <exception>

namespace tessary::logging {

/// Installs the message handler with the console stream (stderr, else none) and the INFO
/// threshold. Safe to call more than once.
void setup_console_logging();

/// Adds the daily log file; later lines go to the console and the file. Throws FileSystemError
/// when the file cannot be opened. Replaces an earlier file.
void attach_file(const QString& path);
/// Detaches the daily file (tests; the self-check).
void detach_file();
/// Path of the attached daily file, empty when none.
QString attached_file();

/// One formatted line as it is written: "2026-05-03 09:15:02,123 [INFO] tessary.db: text".
QString format_line(QtMsgType type, const char* category, const QString& message);

/// Hands one formatted line to the console, the file and the captures.
void deliver(const QString& line);

/// Receives every formatted line while it lives (tests read what was logged).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QStringList lines() const;
    bool contains(const QString& fragment) const;

private:
    friend void deliver(const QString& line);
    QStringList m_lines;
};

void info(const QLoggingCategory& category, const QString& message);
void warning(const QLoggingCategory& category, const QString& message);
void error(const QLoggingCategory& category, const QString& message);
/// An ERROR line followed by the error's kind and message on the next line.
void error(const QLoggingCategory& category, const QString& message, const std::exception& e);

} // namespace tessary::logging
