// The foliage scan's reader of one model file: the header fields of either layout, the
// classification of the name the last byte picks with the box and vertex count read, and the
// texture names of the table.

#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "updates/foliage_model_header.h"
#include "updates/model_classification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"tree01.m2", "world\\nodxt\\detail\\bush.m2", "x.m2", "lamppost.m2"};
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    varnu::assets::FoliageModelHeader header;
    if (varnu::assets::readFoliageModelHeader(data, size, header)) {
        (void)varnu::assets::classifyModelPath(kNames[input.option % 4], header.boxMin, header.boxMax,
                                               header.vertexCount, input.option / 4);
    }
    for (const std::string& name : varnu::assets::readFoliageTextureNames(data, size)) {
        if (name.empty() || name.find('\0') != std::string::npos) __builtin_trap();
    }
    return 0;
}
