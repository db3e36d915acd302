#include "tessary/ui/widgets/format.h"

#include <QFileInfo>

namespace tessary::ui::detail {

QString human_size(qint64 size)
{
    if (size < 0)
        return QStringLiteral("?");
    if (size == 0)
        return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(size);
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(size);
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString file_size_text(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QStringLiteral("?");
    return human_size(info.size());
}

} // namespace tessary::ui::detail
