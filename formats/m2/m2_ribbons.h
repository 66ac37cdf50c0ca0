#pragma once

// The ribbon emitters of an M2 model (header pair 0x120), later form only: a vanilla file never
// gets any.
//
// Record, 172 bytes: id i32 0, bone u32 4, position float[3] 8, texture list pair 20, material
// list pair 28 (of each list only its first uint16 is kept), track headers colour (Vec3) 36,
// alpha (Fraction16) 56, height above (Float) 76, height below (Float) 96, edges per second
// f32 116, edge lifetime f32 120, gravity f32 124, texture rows u16 128, texture columns u16 130,
// a track header not read at 132, visibility track header (Flag8) 152.
//
// Edges per second outside 1..200 become 15 and an edge lifetime outside 0.05..10 becomes 0.5,
// the values a ribbon without them would have; texture rows and columns of 0 become 1. A ribbon
// whose bone reads as -1 (all 32 bits set) is attached to nothing and is dropped.
//
// A count of 64 or more, or an array that the file does not hold whole, leaves the ribbons
// empty without a message.

#include <cstdint>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// Ribbon emitter counts from this one up are not read.
constexpr uint32_t kM2MaxRibbonEmitters = 64;

/// Reads the ribbon emitters of a later file and logs their count. Needs `context.sequenceFlags`.
void readM2RibbonEmitters(const M2LoadContext& context, M2Model& model);

}  // namespace varnu
