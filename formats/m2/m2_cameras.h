#pragma once

// The cameras of an M2 model (header pair 0x110, "nCameras"), such as the portrait camera.
//
// Record, 100 bytes (later form) / 124 bytes (vanilla form); offsets later / vanilla:
//   type u32 0/0, field of view f32 4/4, far clip f32 8/8, near clip f32 12/12,
//   position float[3] 36/44, target float[3] 68/84.
// The animation tracks in between (16..35, 48..67, 80..99 / 16..43, 56..83, 96..123) are not read.

#include <cstdint>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// More cameras than this in a header are clamped, with a warning.
constexpr uint32_t kM2MaxCameras = 64;

/// Reads the cameras by the array rule (none when the array does not fit) and logs their count.
void readM2Cameras(const M2LoadContext& context, M2Model& model);

}  // namespace varnu
