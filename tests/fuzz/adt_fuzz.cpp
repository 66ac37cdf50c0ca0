// ADTLoader::load on a whole tile, then a height query in every chunk.

#include "formats/adt/adt_loader.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    const varnu::ADTTerrain terrain = varnu::ADTLoader::load(input.bytes);
    const float x = static_cast<float>(input.option % 9);
    for (const auto& chunk : terrain.chunks) (void)chunk.getHeight(x, 8.0f - x);
    return 0;
}
