// M2Loader on what an M2 model brings: input that begins with "SKIN" goes to loadSkin, into a
// model with as many vertices as the last byte says; anything else to load, then to loadAnim
// with the input itself as the .anim file (so its track entries name bytes of the same file)
// for the sequence that the last byte picks.

#include <cstring>

#include "formats/m2/m2_loader.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    if (size >= 4 && std::memcmp(data, "SKIN", 4) == 0) {
        varnu::M2Model model;
        model.vertices.resize(input.option);
        (void)varnu::M2Loader::loadSkin(input.bytes, model);
        return 0;
    }
    varnu::M2Model model = varnu::M2Loader::load(input.bytes);
    varnu::M2Loader::loadAnim(input.bytes, input.bytes, input.option % 4, model);
    return 0;
}
