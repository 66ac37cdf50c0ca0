// WOBLoader::load on a WOB file (the bytes it reads, through parseWOB, which is all load does
// after reading the file), then the building it gives turned into a game building record.

#include "openformats/wob_loader.h"
#include "openformats/wob_to_wmo.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    const varnu::WOBBuilding building = varnu::parseWOB(input.bytes, "fuzz");
    varnu::WMOModel model;
    (void)varnu::toWMOModel(building, model);
    return 0;
}
