#pragma once

// The chunked formats (WMO, ADT) begin each chunk with a four-letter tag compared as a
// little-endian 32-bit number whose value is the tag read as a big-endian character constant,
// so the letters stand reversed in the file ("REVM" on disk for MVER).

#include <cstdint>

namespace varnu {

/// The tag's number: chunkTag("MVER") == 0x4D564552.
constexpr uint32_t chunkTag(const char (&name)[5]) {
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
           (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

}  // namespace varnu
