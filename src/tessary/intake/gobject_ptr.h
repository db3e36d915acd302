#pragma once

// Ownership of GObjects (GMime, libgsf) in RAII: include after the library's own headers.
#include <glib-object.h>

#include <memory>

namespace tessary {

struct GObjectDeleter
{
    void operator()(void* p) const
    {
        if (p)
            g_object_unref(p);
    }
};

template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

} // namespace tessary
