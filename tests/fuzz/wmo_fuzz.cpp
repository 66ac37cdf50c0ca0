// WMOLoader::load on a root file, or (odd last byte) WMOLoader::loadGroup on a group file into a
// building with one group slot.

#include "formats/wmo/wmo_loader.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    if ((input.option & 1) == 0) {
        (void)varnu::WMOLoader::load(input.bytes);
        return 0;
    }
    varnu::WMOModel model;
    model.nGroups = 1;
    model.groups.resize(1);
    (void)varnu::WMOLoader::loadGroup(input.bytes, model, 0);
    return 0;
}
