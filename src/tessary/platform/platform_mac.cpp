#include "tessary/platform/platform.h"

#include <QProcess>

namespace tessary::platform {

QString ui_font_family()
{
    return {};
}

QStringList cjk_fallback_families()
{
    return {QStringLiteral("Hiragino Sans"), QStringLiteral("Hiragino Kaku Gothic ProN")};
}

bool open_with_system(const QString& path)
{
    return QProcess::startDetached(QStringLiteral("open"), {path});
}

} // namespace tessary::platform
