// buildTerrainCollision: the collision mesh of one terrain tile.

#include <cmath>

#include "core/log_line.h"
#include "formats/adt/adt_terrain.h"
#include "openformats/collision_geometry.h"
#include "openformats/collision_mesh.h"

namespace varnu {

namespace {

constexpr float kTileSize = 533.3333f;     // 1600 / 3
constexpr float kChunkSize = 33.333332f;   // 100 / 3
constexpr float kQuadSize = 4.1666665f;    // 25 / 6
constexpr float kPi = 3.1415927f;
constexpr float kMinNormalLength = 1e-8f;  // below it a triangle has no area
constexpr int kChunksPerRow = 16;
constexpr int kQuadsPerSide = 8;
constexpr int kHeightRow = 17;             // 9 outer, then 8 inner heights
constexpr float kCentreTile = 32.0f;

// Bit (column / 2) + 4 * (row / 2) of a chunk's hole mask covers a block of 2 x 2 quads.
bool isHole(uint16_t holes, int row, int column) {
    // A zero mask short-cuts the shift; otherwise each bit covers a 2 x 2 block, so row 5, column
    // 3 tests bit 3 / 2 + 4 * (5 / 2) = 1 + 8 = 9.
    return holes != 0 && (holes & (1u << (column / 2 + 4 * (row / 2)))) != 0;
}

// Appends the triangles of one chunk that has heights.
void appendChunk(const ADTTerrain& terrain, int k, float slopeLimit, CollisionMesh& mesh) {
    const ADTChunk& chunk = terrain.chunks[static_cast<size_t>(k)];
    // Tile Y and the chunk's row (k / 16) give X, while tile X and its column (k % 16) give Y, and
    // both fall as the index grows: tileY 32 and k 17 (row 1) give originX = 0 - 33.333332.
    const float originX = (kCentreTile - static_cast<float>(terrain.tileY)) * kTileSize -
                          static_cast<float>(k / kChunksPerRow) * kChunkSize;
    const float originY = (kCentreTile - static_cast<float>(terrain.tileX)) * kTileSize -
                          static_cast<float>(k % kChunksPerRow) * kChunkSize;
    // Heights are read as row * 17 + column with row and column 0..8, so only the nine outer
    // heights of each row are used; the largest index, 8 * 17 + 8 = 144, stays inside the 145
    // heights.
    const auto vertex = [&](int row, int column) -> CollisionVertex {
        return {originX - static_cast<float>(row) * kQuadSize, originY - static_cast<float>(column) * kQuadSize,
                chunk.position[2] + chunk.heights[static_cast<size_t>(row * kHeightRow + column)]};
    };
    // The start index lets the water pass below flag only this chunk's triangles.
    const size_t first = mesh.triangles.size();
    for (int r = 0; r < kQuadsPerSide; ++r) {
        for (int col = 0; col < kQuadsPerSide; ++col) {
            if (isHole(chunk.holes, r, col)) continue;
            // Each quad is split along the diagonal from (r, col + 1) to (r + 1, col).
            const CollisionVertex corners[2][3] = {
                {vertex(r, col), vertex(r, col + 1), vertex(r + 1, col)},
                {vertex(r, col + 1), vertex(r + 1, col + 1), vertex(r + 1, col)},
            };
            for (const auto& corner : corners) {
                const CollisionVertex n = collision::normalOf(corner[0], corner[1], corner[2]);
                const float length = collision::lengthOf(n);
                if (length < kMinNormalLength) continue;  // a NaN length is kept
                CollisionTriangle triangle{corner[0], corner[1], corner[2], 0};
                // Terrain has no underside: the normal's magnitude alone counts.
                triangle.flags = std::fabs(n[2]) / length >= slopeLimit ? CollisionFlag::Walkable : CollisionFlag::Steep;
                // Only the corners of kept triangles reach include.
                for (const CollisionVertex& v : corner) mesh.include(v);
                mesh.triangles.push_back(triangle);
            }
        }
    }
    // waterLayers is indexed by chunk, so it needs an entry for every chunk; only the first
    // layer's maxHeight is used.
    const std::vector<ADTWaterLayer>& water = terrain.waterLayers[static_cast<size_t>(k)];
    if (water.empty()) return;
    const float level = water.front().maxHeight;
    for (size_t i = first; i < mesh.triangles.size(); ++i) {
        CollisionTriangle& t = mesh.triangles[i];
        // The mean height of the three corners must lie strictly below the level; Underwater is
        // added on top of Walkable or Steep.
        if ((t.v0[2] + t.v1[2] + t.v2[2]) / 3.0f < level) t.flags |= CollisionFlag::Underwater;
    }
}

}  // namespace

CollisionMesh buildTerrainCollision(const ADTTerrain& terrain, float maxSlopeDegrees) {
    CollisionMesh mesh;
    mesh.tileX = static_cast<uint32_t>(terrain.tileX);
    mesh.tileY = static_cast<uint32_t>(terrain.tileY);
    // A limit of 0 degrees gives a cosine of 1, so only perfectly flat triangles are Walkable.
    const float slopeLimit = std::cos(maxSlopeDegrees * kPi / 180.0f);
    // Chunks without heights add no triangles at all.
    for (int k = 0; k < kAdtChunkCount; ++k) {
        if (terrain.chunks[static_cast<size_t>(k)].hasHeights) appendChunk(terrain, k, slopeLimit, mesh);
    }
    // Checking the level first spares the two counting passes when Info is off.
    if (Logger::instance().isEnabled(LogLevel::Info)) {
        logLine(LogLevel::Info, "Collision mesh: ", mesh.triangles.size(), " triangles (", mesh.countWalkable(),
                " walkable, ", mesh.countSteep(), " steep)");
    }
    return mesh;
}

}  // namespace varnu
