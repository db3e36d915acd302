// The quorin-inbox-documents module: zip containers through libzip, behind the plain C table of
// tessary/services/document_readers_abi.h. (PDF text comes from pdftotext, a program of its own.)
// Only the table's entry is exported; nothing here throws across it.
#include "module_export.h"
#include "tessary/services/document_readers_abi.h"

#include <algorithm>
#include <cstring>
#include <string>

#ifdef TESSARY_READERS_ZIP
#include <zip.h>
#endif

namespace {

using tessary::modules::put_error;

#ifdef TESSARY_READERS_ZIP

// The buffer source is made with freep 0, so libzip never frees the caller's bytes, and they must
// outlive the archive. Both failures fill error and return null.
void* zip_open_bytes(const char* data, size_t size, char* error, size_t error_size)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* source = zip_source_buffer_create(data, zip_uint64_t(size), 0, &err);
    if (!source) {
        put_error(error, error_size, zip_error_strerror(&err));
        zip_error_fini(&err);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &err);
    if (!archive) {
        // A failed zip_open_from_source does not take the source, so it is freed here.
        zip_source_free(source);
        put_error(error, error_size, zip_error_strerror(&err));
        zip_error_fini(&err);
        return nullptr;
    }
    zip_error_fini(&err);
    return archive;
}

int64_t zip_count(void* zip)
{
    return zip_get_num_entries(static_cast<zip_t*>(zip), 0);
}

int zip_stat_entry(void* zip, uint64_t index, TessaryZipEntry* out, char* error, size_t error_size)
{
    auto* archive = static_cast<zip_t*>(zip);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) {
        put_error(error, error_size, zip_strerror(archive));
        return -1;
    }
    // An entry whose size, compressed size or name libzip cannot report is refused with its index
    // as the message, e.g. "entry 3".
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_NAME)) {
        put_error(error, error_size, ("entry " + std::to_string(index)).c_str());
        return -1;
    }
    *out = {st.name, st.size, st.comp_size};
    return 0;
}

int64_t zip_read_entry(void* zip, uint64_t index, char* buffer, uint64_t max, char* error, size_t error_size)
{
    auto* archive = static_cast<zip_t*>(zip);
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry) {
        put_error(error, error_size, zip_strerror(archive));
        return -1;
    }
    // zip_fread may return fewer bytes than asked, so reading loops until max or the entry's end.
    // An entry longer than max is cut at max without error, and the count read is returned.
    uint64_t got = 0;
    while (got < max) {
        const zip_int64_t n = zip_fread(entry, buffer + got, max - got);
        if (n < 0) {
            put_error(error, error_size, zip_file_strerror(entry));
            zip_fclose(entry);
            return -1;
        }
        if (n == 0)
            break;
        got += uint64_t(n);
    }
    zip_fclose(entry);
    return int64_t(got);
}

// The streaming counterpart: open, call zip_entry_read repeatedly, then zip_entry_close. The
// caller owns the handle, and null means failure with error filled.
void* zip_entry_open(void* zip, uint64_t index, char* error, size_t error_size)
{
    auto* archive = static_cast<zip_t*>(zip);
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        put_error(error, error_size, zip_strerror(archive));
    return entry;
}

int64_t zip_entry_read(void* entry, char* buffer, uint64_t max, char* error, size_t error_size)
{
    auto* file = static_cast<zip_file_t*>(entry);
    // One read: it may return less than max, 0 at the entry's end, and a negative value with the
    // message on failure.
    const zip_int64_t n = zip_fread(file, buffer, max);
    if (n < 0)
        put_error(error, error_size, zip_file_strerror(file));
    return int64_t(n);
}

void zip_entry_close(void* entry)
{
    zip_fclose(static_cast<zip_file_t*>(entry));
}

void zip_close_archive(void* zip)
{
    // zip_discard closes the archive without writing anything back, which suits an archive opened
    // read-only.
    zip_discard(static_cast<zip_t*>(zip));
}

#endif

TessaryDocumentReaders make_readers()
{
    // Value-initialised: without TESSARY_READERS_ZIP only abi is set, and every zip pointer stays
    // null.
    TessaryDocumentReaders r{};
    r.abi = TESSARY_DOCUMENT_READERS_ABI;
#ifdef TESSARY_READERS_ZIP
    r.zip_version = zip_libzip_version();
    r.zip_open = zip_open_bytes;
    r.zip_count = zip_count;
    r.zip_stat = zip_stat_entry;
    r.zip_read = zip_read_entry;
    r.zip_close = zip_close_archive;
    r.zip_entry_open = zip_entry_open;
    r.zip_entry_read = zip_entry_read;
    r.zip_entry_close = zip_entry_close;
#endif
    return r;
}

} // namespace

TESSARY_MODULE_EXPORT const TessaryDocumentReaders* tessary_document_readers()
{
    // Built once on the first call; every call returns the same pointer.
    static const TessaryDocumentReaders readers = make_readers();
    return &readers;
}
