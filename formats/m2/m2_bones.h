#pragma once

// The skeleton of an M2 model: bones with their translation, rotation and scale tracks.
//
// Bone record by form (offsets in bytes):
//   field                 later (88)  vanilla 260..263 (112)  vanilla below 260 (108)
//   key bone id i32            0             0                      0
//   flags u32                  4             4                      4
//   parent i16                 8             8                      8
//   submesh id u16            10            10                     10
//   not read               12..15        12..15                 (none)
//   translation header        16            16                     12
//   rotation header           36            44                     40
//   scale header              56            72                     68
//   pivot f32[3]              76           100                     96
// Later headers are 20 bytes, vanilla ones 28 (m2_track_headers.h). Vanilla rotations are
// packed quaternions from version 260 on, four floats before.

#include <cstdint>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// Where the parts of a bone record lie, in bytes from the record's start.
struct M2BoneLayout {
    uint64_t size;
    uint64_t translation;  // track headers
    uint64_t rotation;
    uint64_t scale;
    uint64_t pivot;
};
/// The later form's bone record, which an .anim file's keys are found through too.
constexpr M2BoneLayout kM2LaterBoneLayout{88, 16, 36, 56, 76};

/// More bones than this in a header are clamped, with a warning.
constexpr uint32_t kM2MaxBones = 65536;

/// Reads the bones into `model.bones`: exactly as many as the (clamped) header count, those
/// past the end of the file being default bones. Needs `context.sequenceFlags`.
void readM2Bones(const M2LoadContext& context, M2Model& model);

}  // namespace varnu
