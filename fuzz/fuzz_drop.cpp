// Drop-data text on arbitrary input: items split, and the name predicates applied to each.
#include "fuzz_support.h"

#include "tessary/intake/dnd_utils.h"
#include "tessary/intake/mail_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Called only for its once-per-process setup of Qt and quiet logging; the folder itself is not
    // used here.
    fuzz::scratch_dir();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& item : tessary::parse_drop_data(text)) {
        (void)tessary::last_extension(item);
        (void)tessary::stem_of(item);
        (void)tessary::is_dangerous(item);
        (void)tessary::is_office_temp(item);
        (void)tessary::is_dotfile(item);
        const QString safe = tessary::detail::sanitize_filename(item);
        // This target's own invariant is a non-empty name of at most 255 UTF-8 bytes with neither
        // separator; abort makes the fuzzer keep the input as a crash.
        if (safe.isEmpty() || safe.toUtf8().size() > 255 || safe.contains(u'/') || safe.contains(u'\\'))
            abort();
    }
    return 0;
}
