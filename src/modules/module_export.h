#pragma once

// A module's one exported function: its table's entry, found by name with C linkage. Everything
// else in a module stays hidden (the targets build with hidden visibility).
#if defined(_WIN32)
#define TESSARY_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TESSARY_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
