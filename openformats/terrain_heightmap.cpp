/*
 * Serialises a terrain tile into WHM bytes: the total size is computed first so the builder
 * reserves once, then the header and each chunk's base height, 145 heights and alpha data, clipped
 * to the limit, are appended in chunk order.
 */
#include "openformats/terrain_heightmap.h"

#include <algorithm>

#include "core/byte_builder.h"
#include "formats/adt/adt_terrain.h"
#include "openformats/finite_value.h"

namespace varnu::tools {

namespace {

constexpr size_t kWhmHeaderSize = 12;
constexpr size_t kWhmHeightsSize = 4 * (1 + kAdtVertexCount);  // the base height, then the heights

size_t alphaBytesOf(const ADTChunk& chunk) { return std::min<size_t>(chunk.alphaMap.size(), kWhmMaxAlphaBytes); }

}  // namespace

std::vector<uint8_t> terrainHeightmapBytes(const ADTTerrain& terrain) {
    size_t total = kWhmHeaderSize;
    // Each chunk takes 4 * 146 = 584 height bytes, 4 for the count and its alpha bytes: 4096 alpha
    // bytes make 4684.
    for (const ADTChunk& chunk : terrain.chunks) total += kWhmHeightsSize + 4 + alphaBytesOf(chunk);
    ByteBuilder out;
    out.reserve(total);
    out.text("WHM1").u32(kAdtChunkCount).u32(kAdtVertexCount);
    for (const ADTChunk& chunk : terrain.chunks) {
        out.f32(finiteOr(chunk.position[2], 0.0f));
        // A chunk without heights still writes 145 zeros, keeping every entry the same shape.
        for (float height : chunk.heights) out.f32(chunk.hasHeights ? finiteOr(height, 0.0f) : 0.0f);
        const size_t n = alphaBytesOf(chunk);
        out.u32(static_cast<uint32_t>(n)).bytes(chunk.alphaMap.data(), n);
    }
    return out.take();
}

}  // namespace varnu::tools
