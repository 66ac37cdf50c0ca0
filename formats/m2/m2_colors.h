#pragma once

// The colour and transparency animations of an M2 model. Each record of either array gives one
// entry to every list it fills (M2Model::colorAlphas, colorValues and colorAlphaTracks;
// transparencyAlphas and transparencyTracks), also when the record lies past the end of the
// file: such a record gives the alpha 1, the colour (1, 1, 1) and a fresh track.
//
// Colour record, 40 bytes (later form) / 56 bytes (vanilla form): the colour track header (Vec3)
// at 0, the alpha track header (Fraction16) at 20 / 28. The colour kept is the first key of the
// colour track, found through the key pair of its header (at 12 / 20): in the later form that
// pair names per-sequence pairs of which the first names the keys; in the vanilla form it names
// the keys. Each component is clamped to 0..1; a colour holding a NaN or an infinity becomes
// (1, 1, 1).
// Transparency record: one track header (Fraction16), 20 bytes / 28 bytes.
//
// Neither step logs. A count of 4096 or more leaves the lists empty.

#include <cstdint>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// Colour and transparency counts from this one up are not read.
constexpr uint32_t kM2MaxAlphaRecords = 4096;

/// The first float value of the first key set (in order) that has float values; 1 when none has.
float m2FirstFloatKey(const M2AnimationTrack& track);

/// Reads the colours (header pair 0x48). Needs `context.sequenceFlags`.
void readM2Colors(const M2LoadContext& context, M2Model& model);

/// Reads the transparency tracks (header pair 0x58). Needs `context.sequenceFlags`.
void readM2Transparency(const M2LoadContext& context, M2Model& model);

}  // namespace varnu
