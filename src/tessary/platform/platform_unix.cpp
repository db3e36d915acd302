/*
 * Supplies the Linux answers for the UI font, the CJK fallback fonts, opening a file with the
 * desktop's handler, and telling whether a path lies on a network file system. network_filesystem
 * first climbs to the nearest existing ancestor of the path, because statfs needs a path that
 * exists. It then maps the file-system type that statfs reports to a name. For FUSE it reads
 * /proc/self/mounts and keeps only a fixed list of network kinds. An empty string means local or
 * unknown.
 */
#include "tessary/platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/vfs.h>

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
    // True only means xdg-open was started; whether it found a handler for the file is not seen
    // here.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

namespace {

/// The nearest existing folder or file at or above path.
QString existing_ancestor(const QString& path)
{
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // At the root the parent of "/" is "/" itself, so the loop ends there; for example,
        // "/mnt/gone/a/b" climbs to "/mnt" when only that exists.
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info.absoluteFilePath();
}

/// The file-system type of the longest mount point holding path, from /proc/self/mounts.
QString mount_type(const QString& path)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    // Symbolic links are resolved so the path compares against mount points as the kernel lists
    // them.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QString best_point, best_type;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3)
            continue;
        // Blanks in mount points are written as \040.
        const QString point = QString::fromLocal8Bit(fields[1]).replace(QStringLiteral("\\040"), QStringLiteral(" "));
        // The appended slash keeps "/mnt/d" from matching "/mnt/data"; "/" already ends in one, so
        // every path is inside the root mount.
        const bool inside = canonical == point
            || canonical.startsWith(point.endsWith(QLatin1Char('/')) ? point : point + QLatin1Char('/'));
        // The longest point wins; with ">=" a later line of equal length replaces an earlier one
        // at the same point.
        if (inside && point.size() >= best_point.size()) {
            best_point = point;
            best_type = QString::fromLocal8Bit(fields[2]);
        }
    }
    return best_type;
}

} // namespace

QString network_filesystem(const QString& path)
{
    // A path not yet created is judged by the folder it would be made in.
    const QString probe = existing_ancestor(path);
    struct statfs st {};
    if (::statfs(QFile::encodeName(probe).constData(), &st) != 0)
        return {};
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969UL: return QStringLiteral("nfs");
    case 0x517BUL: return QStringLiteral("smb");
    case 0xFF534D42UL: return QStringLiteral("cifs");
    case 0xFE534D42UL: return QStringLiteral("smb2");
    case 0x5346414FUL: return QStringLiteral("afs");
    case 0x00C36400UL: return QStringLiteral("ceph");
    case 0x01021997UL: return QStringLiteral("9p");
    case 0x65735546UL: { // FUSE: only the network kinds count (not, say, a local NTFS disk)
        const QString type = mount_type(probe);
        static const QStringList NETWORK = {QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.rclone"),
                                            QStringLiteral("fuse.s3fs"), QStringLiteral("fuse.gvfsd-fuse"),
                                            QStringLiteral("fuse.davfs")};
        // A FUSE mount of any other kind counts as local.
        return NETWORK.contains(type) ? type : QString();
    }
    default:
        return {};
    }
}

} // namespace tessary::platform
