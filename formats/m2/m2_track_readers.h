#pragma once

// Fill an M2AnimationTrack from a track header of either layout (see m2_track_headers.h).
// Nothing is reported: a list that fails a test below stays empty and the caller goes on. The
// readers add to the track they are given; callers hand them fresh tracks. Every byte they
// decode or keep is charged to the load's budget first (see m2_list_budget.h). Each returns
// false when a list that the header names runs past the end of the buffer (the file was cut
// short); a list refused for its count or by the budget is no cut.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_list_budget.h"
#include "formats/m2/m2_track.h"
#include "formats/m2/m2_track_headers.h"

namespace varnu {

/// A vanilla track holds at most this many timestamps and this many keys.
constexpr uint32_t kM2MaxVanillaKeys = 100000;
/// A vanilla track holds at most this many ranges; beyond it the whole track is one range.
constexpr uint32_t kM2MaxVanillaRanges = 4095;
/// A later track names at most this many per-sequence lists.
constexpr uint32_t kM2MaxTrackSequences = 4096;
/// The sequence flag that says a sequence's keys are in the model file, not in an .anim file.
constexpr uint32_t kM2SequenceKeysInModel = 0x20;

/// Reads a vanilla track: one key set per range, times relative to the range's first key.
/// `packed` says whether Quaternion keys take 8 bytes (true) or 16 (false).
bool readVanillaTrack(const std::vector<uint8_t>& buffer, const M2VanillaTrackHeader& header,
                      M2AnimationTrack& track, M2TrackKind kind, bool packed, M2ListBudget& budget);

/// Reads a later track: one key set per sequence, in sequence order. `sequenceFlags` holds the
/// model's sequence flags; a sequence whose flags lack kM2SequenceKeysInModel is left empty (its
/// keys live in an .anim file), one beyond the end of the list is read.
bool readLaterTrack(const std::vector<uint8_t>& buffer, const M2LaterTrackHeader& header, M2AnimationTrack& track,
                    M2TrackKind kind, const std::vector<uint32_t>& sequenceFlags, M2ListBudget& budget);

/// Reads a Float track whose vanilla header sits `fieldOffset` bytes into a record at
/// `recordOffset`; nothing happens (and false comes back) when the header does not lie wholly
/// inside the buffer.
bool readVanillaFloatTrack(const std::vector<uint8_t>& buffer, uint64_t recordOffset, uint64_t fieldOffset,
                           M2AnimationTrack& track, M2ListBudget& budget);

/// The same for a later header.
bool readLaterFloatTrack(const std::vector<uint8_t>& buffer, uint64_t recordOffset, uint64_t fieldOffset,
                         M2AnimationTrack& track, const std::vector<uint32_t>& sequenceFlags, M2ListBudget& budget);

}  // namespace varnu
