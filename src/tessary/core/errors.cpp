/*
 * Gives every program error its kind name and turns any exception into a "Kind: message" line,
 * naming memory and system errors by fixed kinds.
 */
#include "tessary/core/errors.h"

namespace tessary {

Error::Error(const QString& message, const char* kind)
    : std::runtime_error(message.toStdString()), m_kind(kind)
{
}

bool DatabaseError::is_locked_or_busy() const
{
    // Matches the engine's text case-insensitively, so "database is locked" or "SQLITE_BUSY" both
    // count; the native code is not consulted.
    const QString text = message().toLower();
    return text.contains(QLatin1String("locked")) || text.contains(QLatin1String("busy"));
}

QString kind_of(const std::exception& e)
{
    if (const auto* err = dynamic_cast<const Error*>(&e))
        return QString::fromLatin1(err->kind());
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return QStringLiteral("MemoryError");
    if (dynamic_cast<const std::system_error*>(&e))
        return QStringLiteral("OSError");
    return QStringLiteral("Exception");
}

QString describe(const std::exception& e)
{
    return kind_of(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

} // namespace tessary
