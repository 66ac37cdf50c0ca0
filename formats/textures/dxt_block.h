#pragma once

// The parts of one DXT (BC1, BC2, BC3) block, shared by the decoders and the image queries.
//
// Colour block, 8 bytes, little-endian: c0 (uint16 RGB565: red bits 11-15, green 5-10, blue
// 0-4), c1 (uint16 RGB565), then a uint32 holding texel t's 2-bit colour index in bits 2t, 2t+1
// (t = 4 x row + column). A DXT1 block is a colour block; DXT3 and DXT5 blocks are 16 bytes, an
// alpha part followed by a colour block:
//   DXT3 alpha: uint64, texel t's 4-bit alpha in bits 4t..4t+3;
//   DXT5 alpha: byte a0, byte a1, then a 48-bit number holding texel t's 3-bit index in 3t..3t+2.
//
// Every division rounds down; the pixels the tool writes out depend on this exact arithmetic.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/byte_reader.h"

namespace varnu {

constexpr size_t kDxt1BlockBytes = 8;
constexpr size_t kDxt35BlockBytes = 16;
constexpr int kTexelsPerBlock = 16;

/// Four colours of a block, each red, green, blue, alpha.
using DxtColourTable = std::array<std::array<uint8_t, 4>, 4>;

/// A 5-6-5 colour expanded to 8 bits per channel by rounding down (so 16 of 31 gives 131).
inline std::array<int, 3> expandRgb565(uint16_t c) {
    return {int((c >> 11) & 0x1F) * 255 / 31, int((c >> 5) & 0x3F) * 255 / 63, int(c & 0x1F) * 255 / 31};
}

/// The colour table of the 8-byte colour block at `block`. With `dxt1` set, c0 <= c1 selects the
/// three-colour case (colour 2 the mean, colour 3 transparent black); DXT3 and DXT5 blocks
/// always use four colours. Alpha is 255 except in the transparent entry.
inline DxtColourTable dxtColourTable(const uint8_t* block, bool dxt1) {
    const uint16_t c0 = loadU16LE(block);
    const uint16_t c1 = loadU16LE(block + 2);
    const std::array<int, 3> e0 = expandRgb565(c0);
    const std::array<int, 3> e1 = expandRgb565(c1);
    DxtColourTable table{};
    const bool threeColour = dxt1 && c0 <= c1;
    for (int ch = 0; ch < 3; ++ch) {
        table[0][ch] = static_cast<uint8_t>(e0[ch]);
        table[1][ch] = static_cast<uint8_t>(e1[ch]);
        if (threeColour) {
            table[2][ch] = static_cast<uint8_t>((e0[ch] + e1[ch]) / 2);
            table[3][ch] = 0;
        } else {
            table[2][ch] = static_cast<uint8_t>((2 * e0[ch] + e1[ch]) / 3);
            table[3][ch] = static_cast<uint8_t>((e0[ch] + 2 * e1[ch]) / 3);
        }
    }
    table[0][3] = table[1][3] = table[2][3] = 255;
    table[3][3] = threeColour ? 0 : 255;
    return table;
}

/// True when the DXT1 colour block at `block` is in its three-colour (punch-through) case.
inline bool dxt1IsThreeColour(const uint8_t* block) { return loadU16LE(block) <= loadU16LE(block + 2); }

/// Texel t's 2-bit colour index in the colour block at `block`.
inline int dxtColourIndex(const uint8_t* block, int t) { return int((loadU32LE(block + 4) >> (2 * t)) & 3); }

/// Texel t's alpha in the DXT3 block at `block`: its 4-bit value x 17.
inline uint8_t dxt3Alpha(const uint8_t* block, int t) {
    return static_cast<uint8_t>(((loadU64LE(block) >> (4 * t)) & 0xF) * 17);
}

/// The eight-entry alpha table of a DXT5 block from its endpoints a0 and a1.
inline std::array<uint8_t, 8> dxt5AlphaTable(uint8_t a0, uint8_t a1) {
    std::array<uint8_t, 8> table{a0, a1, 0, 0, 0, 0, 0, 0};
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) table[size_t(i + 1)] = static_cast<uint8_t>(((7 - i) * a0 + i * a1) / 7);
    } else {
        for (int i = 1; i <= 4; ++i) table[size_t(i + 1)] = static_cast<uint8_t>(((5 - i) * a0 + i * a1) / 5);
        table[6] = 0;
        table[7] = 255;
    }
    return table;
}

/// Texel t's 3-bit alpha index in the DXT5 block at `block`.
inline int dxt5AlphaIndex(const uint8_t* block, int t) {
    const uint64_t bits = loadU32LE(block + 2) | (uint64_t(loadU16LE(block + 6)) << 32);
    return int((bits >> (3 * t)) & 7);
}

/// Luma of a colour with integer weights, as the darkness test measures it.
inline int lumaOf(int red, int green, int blue) { return (299 * red + 587 * green + 114 * blue) / 1000; }

}  // namespace varnu
