// The TNEF reader and its hook-up on arbitrary bytes: no crash, no leak, every attachment inside
// the result's own folder, and the body within its limit.
#include "fuzz_support.h"

#include "tessary/intake/tnef_intake.h"

#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::scratch_dir();
    constexpr qsizetype LIMIT = 64 * 1024;
    tessary::MailParseResult r;
    tessary::detail::PackedBody body;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    tessary::detail::unpack_tnef(r, bytes, LIMIT, &body);
    if (body.text.size() > LIMIT || body.html.size() > LIMIT)
        abort();
    for (const auto& a : r.attachments) {
        if (QFileInfo(a.temp_path).absolutePath() != QFileInfo(r.tmp_dir()).absoluteFilePath())
            abort();
    }
    const QString folder = r.tmp_dir();
    r.cleanup();
    if (!folder.isEmpty() && QFileInfo::exists(folder))
        abort();
    return 0;
}
