#pragma once

// Models and skins for the tests of the model updates, where what matters is which texture
// entries a skin draws:
//
//   std::vector<uint8_t> model = texturedModel({{0, 0, "creature/wolf/eye.blp"}, {11, 0, ""}}).bytes();
//   std::vector<uint8_t> skin = skinDrawing({1});   // draws texture entry 1 only
//
// texturedModel gives a later model (version 264) whose texture lookup maps lookup index i to
// texture entry i, so a skin draws entry i with a batch whose first lookup index is i.

#include <cstdint>
#include <vector>

#include "tests/support/m2_builder.h"

namespace varnu::test {

/// A later model with these textures, an identity texture lookup and `vertexCount` in its header
/// (only the count: no vertex data is placed).
M2Builder texturedModel(const std::vector<M2TextureFixture>& textures, uint32_t vertexCount = 100);

/// A skin with one batch per lookup index in `lookupIndices`, each drawing one texture.
std::vector<uint8_t> skinDrawing(const std::vector<uint16_t>& lookupIndices);

}  // namespace varnu::test
