#pragma once

#include <QString>

#include <stdexcept>
#include <string>
#include <system_error>

namespace tessary {

/// Base of every failure the program raises. what() is the UTF-8 message the user sees unchanged;
/// kind() names the error's kind for messages that show it ("unavailable (DBRetryExhausted)").
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message, const char* kind = "Error");
    QString message() const { return QString::fromUtf8(what()); }
    const char* kind() const noexcept { return m_kind; }

private:
    const char* m_kind;
};

/// The configuration failed validation.
class InboxConfigError : public Error
{
public:
    explicit InboxConfigError(const QString& message) : Error(message, "InboxConfigError") {}
};

/// A configuration value could not be converted to the type its key needs.
class ValueError : public Error
{
public:
    explicit ValueError(const QString& message) : Error(message, "ValueError") {}
};

/// An error reported by the database engine, with the engine's own code and text.
class DatabaseError : public Error
{
public:
    DatabaseError(const QString& message, const QString& nativeCode)
        : Error(message, "DatabaseError"), m_nativeCode(nativeCode)
    {
    }
    QString native_code() const { return m_nativeCode; }
    /// The engine reported the database as locked or busy: the only errors worth retrying.
    bool is_locked_or_busy() const;

private:
    QString m_nativeCode;
};

/// Every write attempt found the database locked or busy.
class DBRetryExhausted : public Error
{
public:
    explicit DBRetryExhausted(const QString& message) : Error(message, "DBRetryExhausted") {}
};

/// A file-system operation failed; keeps the system's error code.
class FileSystemError : public Error
{
public:
    FileSystemError(const QString& message, std::error_code code = {})
        : Error(message, "FileSystemError"), m_code(code)
    {
    }
    std::error_code code() const { return m_code; }
    bool is_not_found() const { return m_code == std::errc::no_such_file_or_directory; }

private:
    std::error_code m_code;
};

/// Text of any exception for a log line or a message: "Kind: message".
QString describe(const std::exception& e);
/// The kind name of any exception ("Error" subclasses report their own).
QString kind_of(const std::exception& e);

} // namespace tessary
