// One CASC .idx index file.

#include "storage/casc_index.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    varnu::CascIndexMap index;
    (void)varnu::parseCascIndex(data, size, index);
    return 0;
}
