#pragma once

// Fills the keys of one sequence of a later-layout track from an .anim file. The .anim file has
// no header: the sequence's count/offset entries, found in the model file through the track
// header, point at times and keys inside the .anim buffer.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_list_budget.h"
#include "formats/m2/m2_track.h"
#include "formats/m2/m2_track_headers.h"

namespace varnu {

/// Fills sequence `sequenceIndex` of `track` from `animBuffer` and adds 1 to `patchedCount`
/// when it did. The track's key list is first lengthened to hold that sequence; a sequence whose
/// times were already read (from the model file or an earlier call) is left alone. `packed` says
/// whether the keys are packed quaternions (rotations) or three floats (translations, scales).
void patchTrackFromAnim(uint32_t sequenceIndex, const std::vector<uint8_t>& modelBuffer,
                        const std::vector<uint8_t>& animBuffer, uint32_t& patchedCount,
                        const M2LaterTrackHeader& header, M2AnimationTrack& track, bool packed, M2ListBudget& budget);

}  // namespace varnu
