#pragma once

// Decoding of animation key values, shared by the track readers of both layouts and the .anim
// patcher.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_track.h"

namespace varnu {

/// A packed quaternion component: (s + 32768) / 32767 when s is negative, else (s - 32767) / 32767.
float unpackQuatComponent(int16_t s);
/// The quaternion scaled to unit length; the identity (0, 0, 0, 1) when its length is 0.001 or less.
M2Quat normalizeQuat(const M2Quat& q);
/// A packed key unpacked component by component, then normalised.
M2Quat decodePackedQuat(const M2PackedQuat& packed);
/// v / 32767, clamped to 0..1.
float decodeFraction16(int16_t v);

/// Bytes one key of `kind` takes in the file; `packed` chooses 8 or 16 bytes for quaternions.
uint32_t m2KeySize(M2TrackKind kind, bool packed);
/// Bytes one decoded key of `kind` takes in memory, as charged to a budget.
uint32_t m2DecodedKeySize(M2TrackKind kind);

/// Reads `count` keys of `kind` at `offset` by the list rule and appends them, decoded, to the
/// value list of that kind in `keys`. Appends nothing when the list rule refuses them.
void appendDecodedKeys(const std::vector<uint8_t>& buffer, uint64_t offset, uint64_t count, M2TrackKind kind,
                       bool packed, M2TrackKeys& keys);

/// Copies the values of `kind` with indices first..end-1 from `from` to the end of `to`.
void appendKeyValues(const M2TrackKeys& from, size_t first, size_t end, M2TrackKind kind, M2TrackKeys& to);

}  // namespace varnu
