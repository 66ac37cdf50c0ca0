#pragma once

// Footfall times: the events of an M2 model whose first four bytes are "$FSD", turned into one
// list of times per sequence, relative to the sequence's start and ascending.
//
// Event record, later form 36 bytes: at 28 the count and at 32 the offset of per-sequence
// count/offset pairs, each naming a list of uint32 times. Vanilla form 44 bytes: one list of
// uint32 times, count at 36 and offset at 40, placed into each sequence whose (start, end)
// range holds them. The other bytes of an event are not read.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"
#include "formats/m2/m2_sequences.h"

namespace varnu {

/// Events are read only when the header names 1 to this many.
constexpr uint32_t kM2MaxEvents = 511;
/// A vanilla event's time list holds at most this many times.
constexpr uint32_t kM2MaxVanillaEventTimes = 100000;
/// A later event's list for one sequence holds at most this many times.
constexpr uint32_t kM2MaxEventTimesPerSequence = 1024;

/// Fills `model.footfallTimes` (one list per sequence) when the header names 1 to 511 events
/// and the model has sequences. `ranges` are the vanilla sequences' ranges.
void readM2FootfallTimes(const M2LoadContext& context, const std::vector<M2SequenceRange>& ranges, M2Model& model);

}  // namespace varnu
