// The fuzz targets link the document readers' module code in, instrumented like the rest,
// instead of loading the module at run time.
#include "tessary/services/document_readers.h"

extern "C" const TessaryDocumentReaders* tessary_document_readers();

namespace tessary::document_readers {

const TessaryDocumentReaders* get()
{
    return tessary_document_readers();
}

QString unavailable_reason()
{
    return {};
}

detail::Loaded detail::load_from(const QStringList&)
{
    return {get(), {}};
}

} // namespace tessary::document_readers
