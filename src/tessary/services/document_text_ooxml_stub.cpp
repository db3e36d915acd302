// Built without libzip: Office files are not read.
#include "tessary/core/strings.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_text.h"

namespace tessary {

bool DocumentTextService::detail::has_ooxml()
{
    return false;
}

ExtractResult DocumentTextService::detail::extract_ooxml(const QByteArray&, const QString&, const ExtractLimits&)
{
    return ExtractResult{FileTextState::SKIPPED, S::DOC_TEXT_UNSUPPORTED, {}};
}

} // namespace tessary
