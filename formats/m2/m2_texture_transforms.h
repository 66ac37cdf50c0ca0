#pragma once

// The texture transforms of an M2 model (header pair 0x60, "nUVAnimation"): animated
// translation, rotation and scale of texture coordinates.
//
// Record: three track headers back to back, translation (Vec3), rotation (Quaternion), scale
// (Vec3); 60 bytes in the later form (headers at 0, 20, 40), 84 in the vanilla form (0, 28, 56).
// Vanilla rotations are packed from version 260 on, four floats before.

#include <cstdint>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// More texture transforms than this in a header are clamped, with a warning.
constexpr uint32_t kM2MaxTextureTransforms = 16384;

/// Reads the texture transforms, up to the first record that the file does not hold whole, and
/// logs their count. Needs `context.sequenceFlags`.
void readM2TextureTransforms(const M2LoadContext& context, M2Model& model);

}  // namespace varnu
