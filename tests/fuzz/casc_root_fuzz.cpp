// A decoded legacy CASC root table, and the name index built from it.

#include "storage/casc_root.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    varnu::CascRootMap rootEntries;
    varnu::parseRootTable(data, size, rootEntries);
    varnu::CascNameMap nameToId;
    varnu::buildNameIndex(rootEntries, nameToId);
    return 0;
}
