#pragma once

// The plain C table between the program and its quorin-inbox-msg module: OLE2 compound files
// (the container of Outlook .msg files) read and written through libgsf, so that the library is
// loaded only when a .msg file is read. What the properties inside mean stays with the program.

#include <cstddef>
#include <cstdint>

extern "C" {

/// Every handle (a storage or stream read, a storage or stream written) is released with
/// release(); a child holds its parent alive.
struct TessaryCompoundFile
{
    int abi; // TESSARY_COMPOUND_FILE_ABI
    const char* version; // e.g. "libgsf 1.14.50"

    /// The root storage of the compound file in data (which must outlive every handle), or null
    /// with the reason in error (cut to fit, always terminated).
    void* (*open)(const char* data, size_t size, char* error, size_t error_size);
    /// The number of children of a storage; -1 for a stream.
    int (*child_count)(void* node);
    /// A child's name, valid while node lives; null when there is none.
    const char* (*child_name)(void* node, int index);
    /// A child opened (a new handle), or null when it cannot be opened.
    void* (*child)(void* node, int index);
    /// A stream's size in bytes.
    int64_t (*size)(void* node);
    /// Reads n bytes from the stream's start: 0, or -1 when they cannot be read.
    int (*read)(void* node, char* buffer, size_t n);

    /// A compound file written in memory, with the class id of its root storage.
    void* (*create)(const uint8_t class_id[16]);
    /// A new child of a storage being written: a storage when storage is non-zero, else a stream.
    void* (*add_child)(void* parent, const char* name, int storage);
    /// Appends to a stream being written: 0, or -1.
    int (*write)(void* node, const char* data, size_t n);
    /// Ends a child being written.
    void (*finish_child)(void* node);
    /// Ends the file made by create; its bytes stay valid until it is released. 0, or -1.
    int (*finish)(void* file, const char** bytes, size_t* size);

    void (*release)(void* handle);
};

}

inline constexpr int TESSARY_COMPOUND_FILE_ABI = 1;
inline constexpr const char* TESSARY_COMPOUND_FILE_ENTRY = "tessary_compound_file";
