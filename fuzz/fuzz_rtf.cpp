// Compressed RTF and the RTF decoder on arbitrary bytes: the first byte picks whether the rest is
// a compressed-RTF value or an RTF document. No crash, and the output within its limits.
#include "fuzz_support.h"

#include "tessary/core/errors.h"
#include "tessary/intake/rtf_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::scratch_dir();
    if (size < 1)
        return 0;
    constexpr qsizetype LIMIT = 64 * 1024;
    QByteArray doc(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1) {
        try {
            doc = tessary::rtf::decompress_rtf(doc, LIMIT * 16);
        } catch (const tessary::Error&) {
            return 0;
        }
        if (doc.size() > LIMIT * 16)
            abort();
    }
    const auto body = tessary::rtf::decode_rtf(doc, LIMIT);
    if (body.text.size() > LIMIT)
        abort();
    return 0;
}
