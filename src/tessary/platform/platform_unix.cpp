#include "tessary/platform/platform.h"

#include <QProcess>

namespace tessary::platform {

bool open_with_system(const QString& path)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

} // namespace tessary::platform
