#pragma once

// The plain C table between the program and its quorin-inbox-documents module (the zip
// reader): the program and the module then need not share a C++ library or allocator.

#include <cstddef>
#include <cstdint>

extern "C" {

/// One entry of a zip directory; name stays valid until the archive is closed.
struct TessaryZipEntry
{
    const char* name;
    uint64_t size;
    uint64_t comp_size;
};

/// What the module offers. A reader the module was built without is null. Messages are written
/// into the caller's error buffer, cut to fit and always terminated.
struct TessaryDocumentReaders
{
    int abi; // TESSARY_DOCUMENT_READERS_ABI
    const char* zip_version;
    /// The archive in data (which must outlive it), or null when it is not one.
    void* (*zip_open)(const char* data, size_t size, char* error, size_t error_size);
    /// The number of entries, or -1.
    int64_t (*zip_count)(void* zip);
    /// 0 with the entry filled in, -1 when the directory is broken there.
    int (*zip_stat)(void* zip, uint64_t index, TessaryZipEntry* out, char* error, size_t error_size);
    /// Reads up to max bytes of the entry into buffer: the bytes read, or -1.
    int64_t (*zip_read)(void* zip, uint64_t index, char* buffer, uint64_t max, char* error, size_t error_size);
    void (*zip_close)(void* zip);
    /// The entry opened to be read in pieces (it must be closed before its archive), or null.
    void* (*zip_entry_open)(void* zip, uint64_t index, char* error, size_t error_size);
    /// Up to max further bytes of the entry into buffer: the bytes read, 0 at its end, or -1.
    int64_t (*zip_entry_read)(void* entry, char* buffer, uint64_t max, char* error, size_t error_size);
    void (*zip_entry_close)(void* entry);
};

}

inline constexpr int TESSARY_DOCUMENT_READERS_ABI = 2;
inline constexpr const char* TESSARY_DOCUMENT_READERS_ENTRY = "tessary_document_readers";
