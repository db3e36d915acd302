#include "tessary/platform/platform.h"

#include <QProcess>

namespace tessary::platform {

QString ui_font_family()
{
    return {};
}

QStringList cjk_fallback_families()
{
    return {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"), QStringLiteral("IPAexGothic"),
            QStringLiteral("IPAGothic"), QStringLiteral("VL Gothic"), QStringLiteral("TakaoPGothic")};
}

bool open_with_system(const QString& path)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

} // namespace tessary::platform
