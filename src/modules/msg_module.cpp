// The quorin-inbox-msg module: OLE2 compound files through libgsf, behind the plain C table of
// tessary/intake/compound_file_abi.h. Only the table's entry is exported.
#include "module_export.h"
#include "tessary/intake/compound_file_abi.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using tessary::modules::put_error;

// Key under which create() attaches the memory sink to the compound-file object, so that finish()
// can find the sink again from the file handle alone.
const char* const SINK = "tessary-sink";

void* open(const char* data, size_t size, char* error, size_t error_size)
{
    // gsf_init runs once per process, on the first open(); a function-local static's initialiser
    // runs only once, even when two threads make the first call together.
    static const bool initialised = [] {
        gsf_init();
        return true;
    }();
    (void)initialised;
    // FALSE leaves the caller's bytes with the caller, so `data` must stay alive as long as the
    // root and anything read through it.
    GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(data), gsf_off_t(size), FALSE);
    if (!input) {
        put_error(error, error_size, "out of memory");
        return nullptr;
    }
    GError* err = nullptr;
    GsfInfile* root = gsf_infile_msole_new(input, &err);
    g_object_unref(input); // the root holds its source
    if (!root) {
        // When libgsf fills no message, the caller's buffer gets an empty text rather than being
        // left as it was.
        put_error(error, error_size, err && err->message ? err->message : "");
        if (err)
            g_error_free(err);
        return nullptr;
    }
    return root;
}

// Gives -1 for null and for a stream, and 0 for an empty storage, so a caller can tell a leaf from
// a storage with no children.
int child_count(void* node)
{
    return node && GSF_IS_INFILE(node) ? gsf_infile_num_children(GSF_INFILE(node)) : -1;
}

bool is_storage(void* node)
{
    return node && GSF_IS_INFILE(node);
}

// libgsf answers an index out of range with null; counting the children first would walk their
// list once more on every call.
const char* child_name(void* node, int index)
{
    return is_storage(node) ? gsf_infile_name_by_index(GSF_INFILE(node), index) : nullptr;
}

void* child(void* node, int index)
{
    return is_storage(node) ? gsf_infile_child_by_index(GSF_INFILE(node), index) : nullptr;
}

int64_t size(void* node)
{
    return gsf_input_size(static_cast<GsfInput*>(node));
}

int read(void* node, char* buffer, size_t n)
{
    auto* in = static_cast<GsfInput*>(node);
    // Seeks to the start first, so every call reads the stream's first n bytes whatever earlier
    // reads did; a failed seek or read gives -1.
    if (gsf_input_seek(in, 0, G_SEEK_SET))
        return -1;
    // A zero-length read succeeds without calling libgsf.
    return n == 0 || gsf_input_read(in, n, reinterpret_cast<guint8*>(buffer)) ? 0 : -1;
}

// `class_id` is the 16-byte class identifier written for the root storage.
void* create(const uint8_t class_id[16])
{
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* out = gsf_outfile_msole_new(memory);
    if (!out) {
        g_object_unref(memory);
        return nullptr;
    }
    // The compound file holds its sink; the sink is kept here for its bytes.
    g_object_set_data_full(G_OBJECT(out), SINK, memory, g_object_unref);
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out), class_id);
    return out;
}

// Nonzero `storage` makes a storage that can take children of its own; zero makes a stream for
// write().
void* add_child(void* parent, const char* name, int storage)
{
    return gsf_outfile_new_child(GSF_OUTFILE(parent), name, storage ? TRUE : FALSE);
}

int write(void* node, const char* data, size_t n)
{
    return gsf_output_write(GSF_OUTPUT(node), n, reinterpret_cast<const guint8*>(data)) ? 0 : -1;
}

void finish_child(void* node)
{
    gsf_output_close(GSF_OUTPUT(node));
}

// On success `bytes` points into the sink that `file` holds, so it stays valid only until
// release(file); an empty or missing buffer gives -1.
int finish(void* file, const char** bytes, size_t* size)
{
    auto* memory = static_cast<GsfOutput*>(g_object_get_data(G_OBJECT(file), SINK));
    // Closing the compound file also closes the memory sink under it.
    gsf_output_close(GSF_OUTPUT(file));
    // Closed here only when closing the file has not already done it.
    if (!gsf_output_is_closed(memory))
        gsf_output_close(memory);
    const gsf_off_t n = gsf_output_size(memory);
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
    if (!data || n <= 0)
        return -1;
    *bytes = reinterpret_cast<const char*>(data);
    *size = size_t(n);
    return 0;
}

void release(void* handle)
{
    if (handle)
        g_object_unref(handle);
}

// Defined before TABLE, which keeps VERSION.c_str(); in one translation unit these are initialised
// in order of definition, so the text exists when TABLE is built.
const std::string VERSION = "libgsf " + std::to_string(libgsf_major_version) + '.' +
                            std::to_string(libgsf_minor_version) + '.' + std::to_string(libgsf_micro_version);

// Aggregate initialisation is positional: the entries must follow the field order of
// TessaryCompoundFile.
const TessaryCompoundFile TABLE{TESSARY_COMPOUND_FILE_ABI, VERSION.c_str(), open, child_count, child_name, child,
                                size, read, create, add_child, write, finish_child, finish, release};

} // namespace

TESSARY_MODULE_EXPORT const TessaryCompoundFile* tessary_compound_file()
{
    // The table is a namespace-scope object, so the pointer stays valid while the module stays
    // loaded.
    return &TABLE;
}
