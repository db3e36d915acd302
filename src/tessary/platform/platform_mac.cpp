/*
 * macOS side of the platform layer: no UI font family of its own, Hiragino families as the CJK
 * fallback, opening through the system "open" command, and detection of network file systems by
 * statfs.
 */
#include "tessary/platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/mount.h>
#include <sys/param.h>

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

QString network_filesystem(const QString& path)
{
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    // Climbs to the nearest existing parent; the loop ends at the root, whose path is its own
    // parent.
    while (!info.exists() && info.absolutePath() != info.absoluteFilePath())
        info = QFileInfo(info.absolutePath());
    struct statfs st {};
    if (::statfs(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return {};
    const QString type = QString::fromLatin1(st.f_fstypename);
    static const QStringList NETWORK = {QStringLiteral("smbfs"), QStringLiteral("nfs"), QStringLiteral("afpfs"),
                                        QStringLiteral("webdav")};
    // Only these four type names count; any other type, or a failed statfs, reads as local.
    return NETWORK.contains(type) ? type : QString();
}

} // namespace tessary::platform
