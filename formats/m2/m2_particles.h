#pragma once

// The particle emitters of an M2 model (header pair 0x128).
//
// Record, 476 bytes (later form) / 504 bytes (vanilla form); offsets later / vanilla:
//   id i32 0, flags u32 4, position float[3] 8, bone u16 20, texture u16 22, blending type u8 40,
//   emitter type u8 41, texture tile rotation i16 46, texture rows u16 48, texture columns u16 50
//   (rows and columns of 0 become 1);
//   Float track headers: emission speed 52/52, speed variation 72/80, vertical range 92/108,
//   horizontal range 112/136, gravity 132/164, lifespan 152/192, emission rate 176/220,
//   emission area length 200/248, emission area width 220/276, z source 240/304;
//   later form: lifetime track headers (16 bytes) colour 260, alpha 276, scale 292;
//   vanilla form: midpoint f32 332, three colour words u32 336/340/344 (alpha in the top byte,
//   then red, green, blue), three scales f32 348/352/356.
// Other bytes are not read.
//
// A vanilla emitter's lifetime tracks are built from its three keys at the times (0, midpoint, 1):
// a midpoint outside 0..1 becomes 0.5; alphas that are all 0.01 or less become (1, 1, 0), since
// such an emitter would never show; a scale outside 0.001..100 becomes 1.
//
// A count of 256 or more, or an array that the file does not hold whole, leaves the emitters
// empty without a message.

#include <cstdint>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// Particle emitter counts from this one up are not read.
constexpr uint32_t kM2MaxParticleEmitters = 256;

/// Reads the particle emitters and logs their count. Needs `context.sequenceFlags`.
void readM2ParticleEmitters(const M2LoadContext& context, M2Model& model);

}  // namespace varnu
