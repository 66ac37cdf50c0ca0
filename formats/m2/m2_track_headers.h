#pragma once

// The track headers of the two M2 layouts (little-endian; offsets count from the start of the
// file, every count and offset a uint32).
//
// Vanilla layout (versions up to 263), 28 bytes:
//   0 int16 interpolation, 2 int16 global sequence,
//   4 range count, 8 range offset (two uint32 per range: first key, end key exclusive),
//   12 timestamp count, 16 timestamp offset (uint32 each),
//   20 key count, 24 key offset (keys of the kind's size).
//
// Later layout (versions from 264 on), 20 bytes:
//   0 int16 interpolation, 2 int16 global sequence,
//   4 number of per-sequence timestamp lists, 8 their offset (one 8-byte entry per sequence:
//     uint32 count, uint32 offset of that sequence's uint32 times),
//   12 number of per-sequence key lists, 16 their offset (one 8-byte entry per sequence: uint32
//     count, uint32 offset of that sequence's keys).
//
// Lifetime track of a particle emitter, 16 bytes: 0 time count, 4 time offset (uint16 times),
// 8 key count, 12 key offset.

#include <cstdint>
#include <vector>

namespace varnu {

struct M2VanillaTrackHeader {
    static constexpr uint64_t kSize = 28;
    int16_t interpolation = 0;
    int16_t globalSequence = 0;
    uint32_t rangeCount = 0;
    uint32_t rangeOffset = 0;
    uint32_t timestampCount = 0;
    uint32_t timestampOffset = 0;
    uint32_t keyCount = 0;
    uint32_t keyOffset = 0;
};

struct M2LaterTrackHeader {
    static constexpr uint64_t kSize = 20;
    int16_t interpolation = 0;
    int16_t globalSequence = 0;
    uint32_t timestampListCount = 0;
    uint32_t timestampListOffset = 0;
    uint32_t keyListCount = 0;
    uint32_t keyListOffset = 0;
};

struct M2LifetimeTrackHeader {
    static constexpr uint64_t kSize = 16;
    uint32_t timeCount = 0;
    uint32_t timeOffset = 0;
    uint32_t keyCount = 0;
    uint32_t keyOffset = 0;
};

/// The vanilla header at `offset`; all zeros when it does not lie wholly inside the buffer.
M2VanillaTrackHeader readVanillaTrackHeader(const std::vector<uint8_t>& buffer, uint64_t offset);
/// The later header at `offset`; all zeros when it does not lie wholly inside the buffer.
M2LaterTrackHeader readLaterTrackHeader(const std::vector<uint8_t>& buffer, uint64_t offset);
/// The lifetime header at `offset`; all zeros when it does not lie wholly inside the buffer.
M2LifetimeTrackHeader readLifetimeTrackHeader(const std::vector<uint8_t>& buffer, uint64_t offset);

}  // namespace varnu
