#pragma once

// The quorin-inbox-msg module (OLE2 compound files through libgsf), loaded the first time a .msg
// file is read or the reader is asked about, so that libgsf is not loaded while the program
// starts.

#include "tessary/intake/compound_file_abi.h"

namespace tessary::compound_file {

/// The module's table, loaded on the first call (from any thread); null when the module is
/// missing or does not match this program, and the reason is logged once.
const TessaryCompoundFile* get();

} // namespace tessary::compound_file
