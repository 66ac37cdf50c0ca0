// BLPLoader::load, keeping the DXT levels compressed when the last byte is odd, then the image
// queries (which decode a kept level on their own).

#include "formats/textures/blp_loader.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    const varnu::DecodedImage image = varnu::BLPLoader::load(input.bytes, (input.option & 1) != 0);
    (void)image.hasAlpha();
    (void)image.transparentTexelsAreDark();
    float r, g, b, coverage;
    image.averageOpaqueColour(r, g, b, coverage);
    return 0;
}
