#include "openformats/terrain_heightmap.h"

#include <algorithm>
#include <array>

#include "core/byte_builder.h"
#include "formats/adt/adt_terrain.h"
#include "openformats/finite_value.h"

namespace varnu::tools {

namespace {

constexpr size_t kWhmHeaderSize = 12;
constexpr size_t kWhmHeightsSize = 4 * (1 + kAdtVertexCount);  // the base height, then the heights

size_t alphaBytesOf(const ADTChunk& chunk) { return std::min<size_t>(chunk.alphaMap.size(), kWhmMaxAlphaBytes); }

// A chunk's heights are laid out whole and appended in one piece, not a value at a time.
void putHeights(ByteBuilder& out, const ADTChunk& chunk) {
    std::array<uint8_t, kWhmHeightsSize> laid;
    storeF32LE(laid.data(), finiteOr(chunk.position[2], 0.0f));
    for (size_t v = 0; v < chunk.heights.size(); ++v) {
        storeF32LE(laid.data() + 4 * (v + 1), chunk.hasHeights ? finiteOr(chunk.heights[v], 0.0f) : 0.0f);
    }
    out.bytes(laid.data(), laid.size());
}

}  // namespace

std::vector<uint8_t> terrainHeightmapBytes(const ADTTerrain& terrain) {
    size_t total = kWhmHeaderSize;
    for (const ADTChunk& chunk : terrain.chunks) total += kWhmHeightsSize + 4 + alphaBytesOf(chunk);
    ByteBuilder out;
    out.reserve(total);
    out.text("WHM1").u32(kAdtChunkCount).u32(kAdtVertexCount);
    for (const ADTChunk& chunk : terrain.chunks) {
        putHeights(out, chunk);
        const size_t n = alphaBytesOf(chunk);
        out.u32(static_cast<uint32_t>(n)).bytes(chunk.alphaMap.data(), n);
    }
    return out.take();
}

}  // namespace varnu::tools
