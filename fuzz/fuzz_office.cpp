// The Office Open XML text extractor on arbitrary bytes, as a .docx, .xlsx and .pptx in turn:
// zip directory checks, entry reading and the XML reader with its refusal of DTDs.
#include "fuzz_support.h"

#include "tessary/services/document_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tessary::ExtractLimits limits;
    limits.max_text_bytes = 64 * 1024;
    limits.max_zip_total_bytes = 16 * 1024 * 1024;
    limits.max_zip_entry_bytes = 8 * 1024 * 1024;
    for (const char* ext : {"docx", "xlsx", "pptx"})
        (void)tessary::DocumentTextService::detail::extract_ooxml(bytes, QString::fromLatin1(ext), limits);
    return 0;
}
