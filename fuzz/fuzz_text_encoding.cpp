// The encoding detection of plain text (byte-order marks, UTF-8, cp932) on arbitrary bytes,
// and the search normal form of what it decodes.
#include "fuzz_support.h"

#include "tessary/core/text_norm.h"
#include "tessary/services/document_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = tessary::DocumentTextService::detail::decode_text(bytes);
    const tessary::text_norm::Mapped m = tessary::text_norm::normal_form_mapped(text);
    if (m.source_at.size() != m.text.size() + 1)
        __builtin_trap();
    if (!m.text.isEmpty())
        (void)tessary::text_norm::find_in_written(text, m.text.mid(m.text.size() / 2, 3));
    return 0;
}
