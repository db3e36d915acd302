#include "tessary/services/document_readers.h"

#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

namespace tessary::document_readers {

namespace {

Q_LOGGING_CATEGORY(lcReaders, "tessary.services.documents")

constexpr const char* MODULE_NAME = "quorin-inbox-documents";

/// Beside the executable (a build, the portable folder, Windows), then the installed layout's
/// module folder relative to it.
QStringList module_dirs()
{
    const QDir exe = QFileInfo(platform::executable_path()).absoluteDir();
    QStringList dirs{exe.absolutePath()};
#ifdef TESSARY_MODULE_RELDIR
    dirs << QDir::cleanPath(exe.filePath(QStringLiteral(TESSARY_MODULE_RELDIR)));
#endif
    return dirs;
}

} // namespace

detail::Loaded detail::load_from(const QStringList& dirs)
{
    QStringList tried;
    for (const QString& dir : dirs) {
        // Never unloaded: the readers are used until the program ends.
        auto* library = new QLibrary(QDir(dir).filePath(QLatin1String(MODULE_NAME)));
        const auto entry = reinterpret_cast<TessaryDocumentReadersEntry>(library->resolve(TESSARY_DOCUMENT_READERS_ENTRY));
        const TessaryDocumentReaders* readers = entry ? entry() : nullptr;
        if (!readers || readers->abi != TESSARY_DOCUMENT_READERS_ABI) {
            tried << (entry ? QStringLiteral("%1: ABI %2").arg(library->fileName()).arg(readers ? readers->abi : -1)
                            : library->errorString());
            library->unload();
            delete library;
            continue;
        }
        logging::info(lcReaders(), QStringLiteral("文書読み取りモジュール: %1 (PDF %2, zip %3)")
                                       .arg(library->fileName(),
                                            QString::fromUtf8(readers->pdf_version ? readers->pdf_version : "-"),
                                            QString::fromUtf8(readers->zip_version ? readers->zip_version : "-")));
        return {readers, {}};
    }
    Loaded none{nullptr, tried.join(QStringLiteral("; "))};
    logging::warning(lcReaders(), QStringLiteral("文書読み取りモジュールを読み込めません: ") + none.reason);
    return none;
}

namespace {

const detail::Loaded& loaded()
{
    static const detail::Loaded once = detail::load_from(module_dirs());
    return once;
}

} // namespace

const TessaryDocumentReaders* get()
{
    return loaded().readers;
}

QString unavailable_reason()
{
    return loaded().reason;
}

} // namespace tessary::document_readers
