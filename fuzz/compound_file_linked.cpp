// The fuzz targets link the .msg module's code in, instrumented like the rest, instead of
// loading the module at run time.
#include "tessary/intake/compound_file.h"

extern "C" const TessaryCompoundFile* tessary_compound_file();

namespace tessary::compound_file {

const TessaryCompoundFile* get()
{
    return tessary_compound_file();
}

} // namespace tessary::compound_file
