/*
 * Resolves the document readers' table once per process: the first call scans the module
 * directories, and every later call returns the same table or the same reason it is missing.
 */
#include "tessary/services/document_readers.h"

#include "tessary/core/logging.h"
#include "tessary/core/modules.h"

#include <QLoggingCategory>

namespace tessary::document_readers {

namespace {

Q_LOGGING_CATEGORY(lcReaders, "tessary.services.documents")

const detail::Loaded& loaded()
{
    // A function-local static is built once, even when the first calls come from several threads
    // together, so the module is searched only on first use.
    static const detail::Loaded once = detail::load_from(modules::default_dirs());
    return once;
}

} // namespace

detail::Loaded detail::load_from(const QStringList& dirs)
{
    const modules::Loaded m = modules::load("quorin-inbox-documents", TESSARY_DOCUMENT_READERS_ENTRY,
                                            TESSARY_DOCUMENT_READERS_ABI, dirs);
    const auto* readers = static_cast<const TessaryDocumentReaders*>(m.table);
    // A loaded table logs its zip version, with "-" when the module leaves that string null.
    if (readers)
        logging::info(lcReaders(), QStringLiteral("文書読み取り: zip %1")
                                       .arg(QString::fromUtf8(readers->zip_version ? readers->zip_version : "-")));
    return {readers, m.reason};
}

const TessaryDocumentReaders* get()
{
    return loaded().readers;
}

QString unavailable_reason()
{
    return loaded().reason;
}

} // namespace tessary::document_readers
