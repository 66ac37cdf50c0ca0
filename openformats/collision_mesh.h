#pragma once

// The client's walkability data: a flat list of triangles in world units, each flagged walkable
// or steep and perhaps underwater, with the box around them and the terrain tile they belong to.
// Written to and read from WOC files (woc_loader.h).
//
// World axes of a terrain mesh: x falls with the tile's row (tileY) and the chunk's row, y falls
// with the tile's column (tileX) and the chunk's column, z is height. A tile is 533.3333 units
// wide, a map chunk 33.333332, a quad of the chunk's 8 x 8 grid 4.1666665 (all single precision).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnu {

struct ADTTerrain;

/// Bits of CollisionTriangle::flags. A terrain triangle carries exactly one of Walkable and
/// Steep, Underwater or not; a model triangle carries its caller's bits plus Walkable, Steep or
/// neither.
struct CollisionFlag {
    enum : uint8_t {
        Walkable = 1,    // the slope test passed
        Underwater = 2,  // below the water surface of its map chunk
        Steep = 4,       // the slope test failed
    };
};

using CollisionVertex = std::array<float, 3>;

struct CollisionTriangle {
    CollisionVertex v0{};
    CollisionVertex v1{};
    CollisionVertex v2{};
    uint8_t flags = 0;
};

/// An empty mesh's box is inside out (min 1e30, max -1e30); every triangle a builder appends
/// widens it by its three vertices, and it never shrinks.
struct CollisionMesh {
    static constexpr float kEmptyBound = 1e30f;

    std::vector<CollisionTriangle> triangles;  // in the order they were made
    CollisionVertex boundMin{kEmptyBound, kEmptyBound, kEmptyBound};
    CollisionVertex boundMax{-kEmptyBound, -kEmptyBound, -kEmptyBound};
    uint32_t tileX = 0;
    uint32_t tileY = 0;

    /// Triangles with the Walkable bit set, whatever their other bits.
    size_t countWalkable() const;
    /// Triangles with the Steep bit set.
    size_t countSteep() const;
    /// Widens the box by one vertex.
    void include(const CollisionVertex& v);
};

/// The collision mesh of one terrain tile: two triangles per quad of the outer 9 x 9 height grid
/// of every chunk with heights, holes left out, each Walkable when its normal leans at most
/// `maxSlopeDegrees` from straight up (either way), else Steep; a triangle whose mean height lies
/// below the first water layer of its chunk is Underwater too. Degenerate triangles are dropped.
/// The tile numbers come from the terrain record as they are. Logs one Info line with the counts.
CollisionMesh buildTerrainCollision(const ADTTerrain& terrain, float maxSlopeDegrees);

/// Appends the triangles of a placed model: `indices` taken in whole triples (a triple naming a
/// position past the end is skipped), each position moved by `transform` (4 x 4, column-major,
/// last row ignored). Each triangle gets `flags`, plus Walkable when its normal points up within
/// `maxSlopeDegrees`, Steep when it points down, neither for a wall or a degenerate triangle.
void appendModelTriangles(CollisionMesh& mesh, const std::vector<CollisionVertex>& positions,
                          const std::vector<uint32_t>& indices, const std::array<float, 16>& transform, uint8_t flags,
                          float maxSlopeDegrees);

}  // namespace varnu
