#pragma once

// A module's one exported function: its table's entry, found by name with C linkage. Everything
// else in a module stays hidden (the targets build with hidden visibility).
#if defined(_WIN32)
#define TESSARY_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TESSARY_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tessary::modules {

/// Writes a message into the caller's error buffer, cut to fit and always terminated.
inline void put_error(char* error, std::size_t error_size, const char* text)
{
    if (!error || error_size == 0)
        return;
    const std::size_t n = std::min(std::strlen(text), error_size - 1);
    std::memcpy(error, text, n);
    error[n] = '\0';
}

} // namespace tessary::modules
