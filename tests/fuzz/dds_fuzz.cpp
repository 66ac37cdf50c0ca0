// DDSLoader::load, then the first level decoded on request and the image queries.

#include "formats/textures/dds_loader.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    const varnu::DecodedImage image = varnu::DDSLoader::load(input.bytes);
    (void)image.decompress();
    (void)image.hasAlpha();
    return 0;
}
