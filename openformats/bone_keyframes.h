#pragma once

// One bone's animation in the client's model: its translation, rotation and scale tracks, which
// the game keeps apart with times of their own, merged into a single list of keyframes.

#include <cstddef>
#include <vector>

#include "formats/m2/m2_model.h"
#include "openformats/wom_model.h"

namespace varnu {

/// The keyframes of `bone` in the sequence at position `sequence`: key set `sequence` of its
/// translation, rotation and scale tracks, walked in that order and each in the order of its
/// times. Each time gets one keyframe, placed where the time first occurs (the lists are not
/// sorted); a later key with the same time overwrites the fields it has values for. A track with
/// no key set at that position adds nothing. Takes O(n log n) for n keys, whatever their order.
std::vector<WOMKeyframe> mergeBoneKeyframes(const M2Bone& bone, size_t sequence);

}  // namespace varnu
