/*
 * Shared setup for the fuzz targets. On its first call, scratch_dir builds a Qt core application
 * and a temporary folder, and both live until the process ends. write_input calls scratch_dir, so
 * that setup is always in place, and puts each input into that folder under a fixed name.
 */
#include "fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

namespace fuzz {

const QString& scratch_dir()
{
    static const QString dir = [] {
        // Static, because QCoreApplication keeps using argc and argv for as long as it exists.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        // Warnings for every malformed input would drown the fuzzer's own output.
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        static QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/tessary_fuzz_XXXXXX"));
        return tmp.path();
    }();
    return dir;
}

QString write_input(const uint8_t* data, size_t size, const QString& name)
{
    const QString path = QDir(scratch_dir()).filePath(name);
    QFile f(path);
    // Truncate, so a shorter input never keeps the tail of the previous one under the same name.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

} // namespace fuzz
