// The consent file reader on arbitrary bytes: it may refuse the file, never crash.
#include "fuzz_support.h"

#include "tessary/core/eula_manager.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::write_input(data, size, QStringLiteral("eula_consent.json"));
    tessary::eula::set_consent_path_override(path);
    try {
        (void)tessary::eula::load_consent();
    } catch (const std::exception&) {
    }
    return 0;
}
