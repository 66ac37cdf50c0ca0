#pragma once

// The animation sequences of an M2 model.
//
// Sequence record, later form 64 bytes / vanilla form 68 bytes (offsets later / vanilla):
//   id u16 0/0, variation index u16 2/2, duration u32 4 / start u32 4 and end u32 8,
//   moving speed f32 8/12, flags u32 12/16, frequency i16 16/20 (2 bytes not read),
//   replay min u32 20/24, replay max u32 24/28, blend time u32 28/32, bound min f32[3] 32/36,
//   bound max f32[3] 44/48, bound radius f32 56/60, next animation i16 60/64, alias next u16 62/66.
// A vanilla sequence lasts end - start when start < end, else end; its (start, end) range also
// places the footfall times of vanilla events.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// More sequences than this in a header are clamped, with a warning.
constexpr uint32_t kM2MaxSequences = 65536;

/// A vanilla sequence's start and end time.
struct M2SequenceRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

/// Reads the sequences into `model.sequences` and logs their count; for a vanilla file also
/// returns every sequence's range, in order (empty for the later form).
std::vector<M2SequenceRange> readM2Sequences(const M2LoadContext& context, M2Model& model);

}  // namespace varnu
