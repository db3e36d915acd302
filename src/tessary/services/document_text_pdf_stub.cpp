// Built without poppler: PDF files are not read.
#include "tessary/core/strings.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_text.h"

namespace tessary {

bool DocumentTextService::detail::has_pdf()
{
    return false;
}

ExtractResult DocumentTextService::detail::extract_pdf(const QByteArray&, const ExtractLimits&)
{
    return ExtractResult{FileTextState::SKIPPED, S::DOC_TEXT_PDF_UNAVAILABLE, {}};
}

} // namespace tessary
