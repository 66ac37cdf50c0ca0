#include "openformats/terrain_heightmap.h"

#include <algorithm>
#include <cmath>

#include "core/byte_builder.h"
#include "formats/adt/adt_terrain.h"

namespace varnu::tools {

std::vector<uint8_t> terrainHeightmapBytes(const ADTTerrain& terrain) {
    const auto finite = [](float value) { return std::isfinite(value) ? value : 0.0f; };
    ByteBuilder out;
    out.text("WHM1").u32(kAdtChunkCount).u32(kAdtVertexCount);
    for (const ADTChunk& chunk : terrain.chunks) {
        out.f32(finite(chunk.position[2]));
        for (float height : chunk.heights) out.f32(chunk.hasHeights ? finite(height) : 0.0f);
        const size_t n = std::min<size_t>(chunk.alphaMap.size(), kWhmMaxAlphaBytes);
        out.u32(static_cast<uint32_t>(n)).bytes(chunk.alphaMap.data(), n);
    }
    return out.take();
}

}  // namespace varnu::tools
