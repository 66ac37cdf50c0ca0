#pragma once

// The lifetime tracks of a particle emitter (later layout): a colour, an alpha and a scale over
// a particle's life, each from a 16-byte header (see m2_track_headers.h) naming uint16 times
// and keys of the kind's size.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_track.h"

namespace varnu {

/// A lifetime track holds at most this many times and this many keys.
constexpr uint32_t kM2MaxLifetimeKeys = 1024;

/// Fills `track` from the lifetime header at `offset`. Times become fractions of the largest
/// time (of 1 when all are 0); values are read only when all of them fit. Nothing happens when
/// the header does not fit, a count is 0 or above the limit, or the times do not fit. Returns
/// false when the times or values that the header names run past the end of the buffer.
bool readLifetimeTrack(const std::vector<uint8_t>& buffer, uint64_t offset, M2LifetimeTrack& track,
                       M2LifetimeTrackKind kind);

}  // namespace varnu
