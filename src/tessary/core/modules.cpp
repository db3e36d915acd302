/*
 * Loads the program's shared-library modules by trying each directory in turn. In each one it
 * calls the exported entry function and checks the int at the start of the returned table.
 */
#include "tessary/core/modules.h"

#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

namespace tessary::modules {

namespace {

Q_LOGGING_CATEGORY(lcModules, "tessary.core.modules")

using Entry = const void* (*)();

} // namespace

QStringList default_dirs()
{
    const QDir exe = QFileInfo(platform::executable_path()).absoluteDir();
    QStringList dirs{exe.absolutePath()};
#ifdef TESSARY_MODULE_RELDIR
    // The relative folder is fixed at build time; without the macro only the executable's
    // directory is searched.
    dirs << QDir::cleanPath(exe.filePath(QStringLiteral(TESSARY_MODULE_RELDIR)));
#endif
    return dirs;
}

Loaded load(const char* name, const char* entry, int abi, const QStringList& dirs)
{
    QStringList tried;
    for (const QString& dir : dirs) {
        // Never unloaded once it answers: its code is used until the program ends.
        auto* library = new QLibrary(QDir(dir).filePath(QString::fromUtf8(name)));
        const auto function = reinterpret_cast<Entry>(library->resolve(entry));
        const void* table = function ? function() : nullptr;
        // A null table reads as ABI -1, while a missing symbol records the loader's error text
        // instead.
        const int found = table ? *static_cast<const int*>(table) : -1;
        if (found != abi) {
            tried << (function ? QStringLiteral("%1: ABI %2").arg(library->fileName()).arg(found) : library->errorString());
            library->unload();
            delete library;
            continue;
        }
        logging::info(lcModules(), QStringLiteral("モジュールを読み込みました: %1").arg(library->fileName()));
        return {table, {}};
    }
    // With an empty dirs list the reason is empty, but the warning is still logged.
    Loaded none{nullptr, tried.join(QStringLiteral("; "))};
    logging::warning(lcModules(), QStringLiteral("モジュール %1 を読み込めません: %2").arg(QString::fromUtf8(name), none.reason));
    return none;
}

} // namespace tessary::modules
