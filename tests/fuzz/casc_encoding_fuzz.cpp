// A decoded CASC encoding table.

#include "storage/casc_encoding.h"
#include "tests/fuzz/fuzz_input.h"

// A fresh map for each input, so no entries carry over between runs; the parse result is
// discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    varnu::CascEncodingMap contentToEncoding;
    (void)varnu::parseEncodingTable(data, size, contentToEncoding);
    return 0;
}
