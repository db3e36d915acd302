// PDF text through poppler's C++ interface.
#include "tessary/core/strings.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>

namespace tessary {

namespace {

/// poppler writes its complaints about a damaged file to the error stream; the state records them.
void quiet(const std::string&, void*) {}

} // namespace

bool DocumentTextService::detail::has_pdf()
{
    return true;
}

ExtractResult DocumentTextService::detail::extract_pdf(const QByteArray& data, const ExtractLimits& limits)
{
    static const bool silenced = [] {
        poppler::set_debug_error_function(quiet, nullptr);
        return true;
    }();
    Q_UNUSED(silenced);
    if (data.isEmpty() || data.size() > std::numeric_limits<int>::max())
        return {FileTextState::FAILED, S::DOC_TEXT_PDF_BROKEN, {}};
    // poppler reads from the bytes without copying them: data outlives the document.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data.constData(), int(data.size())));
    if (!doc)
        return {FileTextState::FAILED, S::DOC_TEXT_PDF_BROKEN, {}};
    if (doc->is_locked())
        return {FileTextState::FAILED, S::DOC_TEXT_PDF_ENCRYPTED, {}};
    TextSink sink(limits);
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page)
            continue;
        const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        if (!sink.append(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))) || !sink.append(u"\n"))
            break;
    }
    return sink.result();
}

} // namespace tessary
