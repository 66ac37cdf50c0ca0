/*
 * texturedModel builds a version 264 model through M2Builder with the given texture entries and
 * vertex count, plus a lookup list 0, 1, 2, … with one index per texture. skinDrawing builds a
 * skin whose texture units each name one lookup index.
 */
#include "tests/support/textured_model.h"

#include "formats/m2/m2_header.h"
#include "tests/support/m2_skin_builder.h"

namespace varnu::test {

M2Builder texturedModel(const std::vector<M2TextureFixture>& textures, uint32_t vertexCount) {
    M2Builder builder(264);
    builder.typedTextures(textures).headerU32(M2Header::kVertices, vertexCount);
    std::vector<uint16_t> lookup;
    for (size_t i = 0; i < textures.size(); ++i) lookup.push_back(static_cast<uint16_t>(i));
    // With no textures no lookup list is written at all.
    if (!lookup.empty()) builder.u16List(M2Header::kTextureLookup, lookup);
    return builder;
}

std::vector<uint8_t> skinDrawing(const std::vector<uint16_t>& lookupIndices) {
    std::vector<M2TextureUnitFixture> units;
    for (uint16_t index : lookupIndices) {
        M2TextureUnitFixture unit;
        unit.textureCount = 1;
        unit.textureComboIndex = index;
        units.push_back(unit);
    }
    return M2SkinBuilder().textureUnits(units).bytes();
}

}  // namespace varnu::test
