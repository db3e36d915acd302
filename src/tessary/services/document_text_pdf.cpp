// PDF text through the document readers' module (poppler).
#include "tessary/core/strings.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_readers.h"
#include "tessary/services/document_text.h"

namespace tessary {

bool DocumentTextService::detail::has_pdf()
{
    const TessaryDocumentReaders* readers = document_readers::get();
    return readers && readers->pdf_pages;
}

ExtractResult DocumentTextService::detail::extract_pdf(const QByteArray& data, const ExtractLimits& limits)
{
    const TessaryDocumentReaders* readers = document_readers::get();
    if (!readers || !readers->pdf_pages)
        return {FileTextState::SKIPPED, S::DOC_TEXT_PDF_UNAVAILABLE, {}};
    TextSink sink(limits);
    const auto page = [](void* ctx, const char* utf8, size_t n) -> int {
        auto& s = *static_cast<TextSink*>(ctx);
        return s.append(QString::fromUtf8(utf8, qsizetype(n))) && s.append(u"\n") ? 1 : 0;
    };
    switch (readers->pdf_pages(data.constData(), size_t(data.size()), page, &sink)) {
    case TESSARY_PDF_READ:
        return sink.result();
    case TESSARY_PDF_LOCKED:
        return {FileTextState::FAILED, S::DOC_TEXT_PDF_ENCRYPTED, {}};
    default:
        return {FileTextState::FAILED, S::DOC_TEXT_PDF_BROKEN, {}};
    }
}

} // namespace tessary
