// DBCFile::load in all three forms (the first byte chooses the form), then every getter on the
// first records and on indices just past the stored ones.

#include "formats/dbc/dbc_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    varnu::DBCFile table;
    if (!table.load(input.bytes)) return 0;
    const uint32_t records = table.recordCount < 4 ? table.recordCount + 1 : 4;
    const uint32_t fields = table.fieldCount < 8 ? table.fieldCount + 1 : 8;
    for (uint32_t r = 0; r < records; ++r) {
        for (uint32_t f = 0; f < fields; ++f) {
            (void)table.getUInt32(r, f);
            (void)table.getFloat(r, f);
            (void)table.getString(r, f);
        }
    }
    (void)table.findRecordById(input.option);
    return 0;
}
