#pragma once

// WHM: the heights and alpha bytes of a terrain tile's 256 map chunks, little-endian, no padding.
//
//   0   "WHM1"
//   4   chunk count u32, always 256
//   8   heights per chunk u32, always 145
//   12  256 chunk entries, chunk 0 first:
//         base height f32 (the chunk position's third value)
//         145 heights f32, relative to the base, in the terrain record's order (all 0 for a chunk
//             without heights)
//         n u32: bytes of the chunk's alpha data that follow, at most 65536 (four layers of a
//             64 x 64 map at one byte a texel; anything longer is cut there)
//         n alpha bytes as stored
// Floats that are not finite are written as 0. Nothing in the tool reads WHM files back.

#include <cstdint>
#include <vector>

namespace varnu {

struct ADTTerrain;

namespace tools {

constexpr uint32_t kWhmMaxAlphaBytes = 65536;

/// The WHM file of `terrain`, whole.
std::vector<uint8_t> terrainHeightmapBytes(const ADTTerrain& terrain);

}  // namespace tools
}  // namespace varnu
