/*
 * Loads the quorin-inbox-msg module's table once, on the first call, into a function-local static
 * that every later call returns.
 */
#include "tessary/intake/compound_file.h"

#include "tessary/core/modules.h"

namespace tessary::compound_file {

const TessaryCompoundFile* get()
{
    static const auto* table = static_cast<const TessaryCompoundFile*>(
        modules::load("quorin-inbox-msg", TESSARY_COMPOUND_FILE_ENTRY, TESSARY_COMPOUND_FILE_ABI).table);
    return table;
}

} // namespace tessary::compound_file
