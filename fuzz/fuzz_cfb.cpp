// The compound-file directory check on arbitrary bytes: no crash, and what it lets through is
// safe for libgsf's recursive reader: a second check of the repaired bytes finds the same
// entries and no damage, and libgsf opens them and lists every storage without deep recursion.
#include "fuzz_support.h"

#include "tessary/intake/cfb_directory.h"
#include "tessary/intake/msg_reader.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = [] {
        fuzz::scratch_dir();
        gsf_init();
        return true;
    }();
    (void)initialised;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    tessary::cfb::DirectoryCheck first;
    try {
        first = tessary::cfb::repair_directory(bytes);
    } catch (const tessary::msg::MsgReaderError&) {
        return 0;
    }
    QByteArray again = bytes;
    const tessary::cfb::DirectoryCheck second = tessary::cfb::repair_directory(again);
    // Oversized and broken streams are counted as reached, then left out of the tree.
    const int kept = first.entries - int(first.oversized.size()) - int(first.broken.size());
    if (second.entries != kept || second.damaged_links != 0 || second.directory_cut != first.directory_cut
        || !second.oversized.isEmpty() || !second.broken.isEmpty()) {
        std::fprintf(stderr, "repair not idempotent: entries %d (kept %d) then %d, damaged %d then %d, oversized %lld, broken %lld\n",
                     first.entries, kept, second.entries, first.damaged_links, second.damaged_links,
                     static_cast<long long>(second.oversized.size()), static_cast<long long>(second.broken.size()));
        abort();
    }

    GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.constData()), bytes.size(), FALSE);
    GsfInfile* root = gsf_infile_msole_new(input, nullptr);
    if (root) {
        // Every storage listed, with our own stack; libgsf only recurses inside its open.
        std::vector<GsfInfile*> pending{GSF_INFILE(g_object_ref(root))};
        int listed = 0;
        while (!pending.empty()) {
            GsfInfile* dir = pending.back();
            pending.pop_back();
            const int n = gsf_infile_num_children(dir);
            for (int i = 0; i < n && listed < 100000; ++i, ++listed) {
                GsfInput* child = gsf_infile_child_by_index(dir, i);
                if (child && GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0)
                    pending.push_back(GSF_INFILE(child));
                else if (child)
                    g_object_unref(child);
            }
            g_object_unref(dir);
        }
        g_object_unref(root);
    }
    g_object_unref(input);
    return 0;
}
