#include "openformats/collision_mesh.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "formats/adt/adt_terrain.h"
#include "tests/support/capture.h"

using namespace varnu;
using varnu::test::LogCapture;

namespace {

constexpr float kQuad = 4.1666665f;

// A tile whose chunks listed in `withHeights` are flat at `height` above a base of 100.
std::unique_ptr<ADTTerrain> tileWith(std::initializer_list<int> withHeights, float height = 0.0f) {
    auto terrain = std::make_unique<ADTTerrain>();
    terrain->loaded = true;
    for (int k : withHeights) {
        ADTChunk& chunk = terrain->chunks[static_cast<size_t>(k)];
        chunk.hasHeights = true;
        chunk.position = {0.0f, 0.0f, 100.0f};
        chunk.heights.fill(height);
    }
    return terrain;
}

ADTWaterLayer waterAt(float level) {
    ADTWaterLayer layer;
    layer.maxHeight = level;
    return layer;
}

float meanHeight(const CollisionTriangle& t) { return (t.v0[2] + t.v1[2] + t.v2[2]) / 3.0f; }

}  // namespace

TEST(TerrainCollision, AFlatChunkGives128WalkableTriangles) {
    auto terrain = tileWith({0});
    LogCapture log;
    const CollisionMesh mesh = buildTerrainCollision(*terrain, 50.0f);
    ASSERT_EQ(mesh.triangles.size(), 128u);
    EXPECT_EQ(mesh.countWalkable(), 128u);
    EXPECT_EQ(mesh.countSteep(), 0u);
    for (const CollisionTriangle& t : mesh.triangles) EXPECT_EQ(t.flags, CollisionFlag::Walkable);
    EXPECT_TRUE(log.has("INFO", "Collision mesh: 128 triangles (128 walkable, 0 steep)"));
    // Flat ground is walkable whatever the slope limit.
    EXPECT_EQ(buildTerrainCollision(*terrain, 0.0f).countWalkable(), 128u);
}

TEST(TerrainCollision, ATileWithoutHeightsGivesAnEmptyMesh) {
    auto terrain = tileWith({});
    terrain->tileX = 38;
    terrain->tileY = 46;
    terrain->waterLayers[0].push_back(waterAt(1000.0f));
    LogCapture log;
    const CollisionMesh mesh = buildTerrainCollision(*terrain, 50.0f);
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(mesh.boundMin, (CollisionVertex{1e30f, 1e30f, 1e30f}));
    EXPECT_EQ(mesh.boundMax, (CollisionVertex{-1e30f, -1e30f, -1e30f}));
    EXPECT_EQ(mesh.tileX, 38u);
    EXPECT_EQ(mesh.tileY, 46u);
    EXPECT_TRUE(log.has("INFO", "Collision mesh: 0 triangles (0 walkable, 0 steep)"));
}

TEST(TerrainCollision, HolesLeaveOutTheirBlocksOfQuads) {
    struct Case {
        uint16_t holes;
        size_t triangles;
    };
    for (const Case& c : {Case{0x0000, 128}, Case{0x0001, 120}, Case{0x8001, 112}, Case{0xFFFF, 0}}) {
        SCOPED_TRACE(c.holes);
        auto terrain = tileWith({5});
        terrain->chunks[5].holes = c.holes;
        terrain->waterLayers[5].push_back(waterAt(1000.0f));
        const CollisionMesh mesh = buildTerrainCollision(*terrain, 50.0f);
        EXPECT_EQ(mesh.triangles.size(), c.triangles);
        for (const CollisionTriangle& t : mesh.triangles) EXPECT_TRUE(t.flags & CollisionFlag::Underwater);
    }
    // Bit 0 is the block of rows 0-1 and columns 0-1: no triangle keeps a corner inside it alone.
    auto terrain = tileWith({0});
    terrain->chunks[0].holes = 0x0001;
    for (const CollisionTriangle& t : buildTerrainCollision(*terrain, 50.0f).triangles) {
        const float top = std::max({t.v0[0], t.v1[0], t.v2[0]});
        const float left = std::max({t.v0[1], t.v1[1], t.v2[1]});
        EXPECT_FALSE(top > 32 * 533.3333f - 2 * kQuad + 0.01f && left > 32 * 533.3333f - 2 * kQuad + 0.01f);
    }
}

TEST(TerrainCollision, WaterMarksTrianglesBelowItsFirstLayer) {
    auto terrain = tileWith({0, 1});
    // Chunk 0 rises by one unit per outer row: its triangles' means lie between rows.
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 9; ++column) terrain->chunks[0].heights[size_t(row * 17 + column)] = float(row);
    }
    terrain->waterLayers[0] = {waterAt(103.0f), waterAt(1000.0f)};  // the second layer is never consulted
    const CollisionMesh mesh = buildTerrainCollision(*terrain, 50.0f);
    ASSERT_EQ(mesh.triangles.size(), 256u);
    size_t under = 0;
    for (size_t i = 0; i < 128; ++i) {
        const CollisionTriangle& t = mesh.triangles[i];
        const bool below = meanHeight(t) < 103.0f;
        EXPECT_EQ((t.flags & CollisionFlag::Underwater) != 0, below) << i;
        under += below;
    }
    EXPECT_EQ(under, 3u * 16);  // rows 0 to 2 lie wholly below 103
    for (size_t i = 128; i < 256; ++i) EXPECT_EQ(mesh.triangles[i].flags, CollisionFlag::Walkable);  // no water there

    // A level equal to a triangle's mean does not mark it.
    auto level = tileWith({0}, 2.0f);
    level->waterLayers[0] = {waterAt(102.0f)};
    for (const CollisionTriangle& t : buildTerrainCollision(*level, 50.0f).triangles) {
        EXPECT_EQ(t.flags, CollisionFlag::Walkable);
    }
}

TEST(TerrainCollision, SlopesBeyondTheLimitAreSteep) {
    // Rows 4.1666665 apart rising by `rise`: the slope is atan(rise / 4.1666665).
    struct Case {
        float rise;
        float limit;
        uint8_t flags;
    };
    const Case cases[] = {
        {4.0f, 50.0f, CollisionFlag::Walkable},  // about 43.8 degrees
        {5.5f, 50.0f, CollisionFlag::Steep},     // about 52.9 degrees
        {5.5f, 60.0f, CollisionFlag::Walkable},
        {1e6f, 90.0f, CollisionFlag::Walkable},  // nearly vertical, and cos(90) is just below 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rise);
        auto terrain = tileWith({0});
        for (int row = 0; row < 9; ++row) {
            for (int column = 0; column < 9; ++column) {
                terrain->chunks[0].heights[size_t(row * 17 + column)] = c.rise * float(row);
            }
        }
        const CollisionMesh mesh = buildTerrainCollision(*terrain, c.limit);
        ASSERT_EQ(mesh.triangles.size(), 128u);
        for (const CollisionTriangle& t : mesh.triangles) EXPECT_EQ(t.flags, c.flags);
    }
}

TEST(TerrainCollision, PlacesTrianglesByTileAndChunkInOrder) {
    auto terrain = tileWith({17, 3});
    terrain->tileX = 30;
    terrain->tileY = 48;
    terrain->chunks[17].heights[0] = 7.0f;  // outer row 0, column 0
    terrain->chunks[17].heights[9] = 99.0f;  // an inner height, never read
    const CollisionMesh mesh = buildTerrainCollision(*terrain, 50.0f);
    ASSERT_EQ(mesh.triangles.size(), 256u);
    EXPECT_EQ(mesh.tileX, 30u);
    EXPECT_EQ(mesh.tileY, 48u);

    // Chunk 3 comes first (chunk order), then chunk 17.
    const float originX3 = -16.0f * 533.3333f - 0.0f * 33.333332f;
    const float originY3 = 2.0f * 533.3333f - 3.0f * 33.333332f;
    EXPECT_EQ(mesh.triangles[0].v0, (CollisionVertex{originX3, originY3, 100.0f}));
    const float originX = -16.0f * 533.3333f - 1.0f * 33.333332f;
    const float originY = 2.0f * 533.3333f - 1.0f * 33.333332f;
    const CollisionTriangle& first = mesh.triangles[128];
    EXPECT_EQ(first.v0, (CollisionVertex{originX, originY, 107.0f}));
    EXPECT_EQ(first.v1, (CollisionVertex{originX, originY - kQuad, 100.0f}));
    EXPECT_EQ(first.v2, (CollisionVertex{originX - kQuad, originY, 100.0f}));
    const CollisionTriangle& second = mesh.triangles[129];
    EXPECT_EQ(second.v0, first.v1);
    EXPECT_EQ(second.v1, (CollisionVertex{originX - kQuad, originY - kQuad, 100.0f}));
    EXPECT_EQ(second.v2, first.v2);
    // The next quad is the next column of the same row.
    EXPECT_EQ(mesh.triangles[130].v0, (CollisionVertex{originX, originY - kQuad, 100.0f}));
    // Row 1 begins after the eight quads of row 0.
    EXPECT_EQ(mesh.triangles[128 + 16].v0, (CollisionVertex{originX - kQuad, originY, 100.0f}));
    for (const CollisionTriangle& t : mesh.triangles) {
        for (const CollisionVertex* v : {&t.v0, &t.v1, &t.v2}) EXPECT_LT((*v)[2], 108.0f);
    }
    EXPECT_EQ(mesh.boundMax[2], 107.0f);
    EXPECT_EQ(mesh.boundMin[2], 100.0f);
    EXPECT_EQ(mesh.boundMax[0], originX3);
}

TEST(ModelCollision, AppendsTransformedTriplesWithTheirSlopeFlags) {
    const std::array<float, 16> moveUp = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    const std::vector<CollisionVertex> positions = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0},  // floor, normal up
        {0, 0, 1},                         // with 0 and 1: a wall
        {2, 2, 2},                         // with itself twice: degenerate
    };
    // Floor, floor turned over, wall, a triple past the end, a degenerate one, and a seventh
    // index left over.
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 1, 0, 1, 3, 0, 1, 9, 4, 4, 4, 2};
    CollisionMesh mesh;
    appendModelTriangles(mesh, positions, indices, moveUp, CollisionFlag::Underwater, 50.0f);
    ASSERT_EQ(mesh.triangles.size(), 4u);
    EXPECT_EQ(mesh.triangles[0].flags, CollisionFlag::Underwater | CollisionFlag::Walkable);
    EXPECT_EQ(mesh.triangles[1].flags, CollisionFlag::Underwater | CollisionFlag::Steep);
    EXPECT_EQ(mesh.triangles[2].flags, CollisionFlag::Underwater);  // a wall is neither
    EXPECT_EQ(mesh.triangles[3].flags, CollisionFlag::Underwater);  // degenerate: the caller's bits
    EXPECT_EQ(mesh.triangles[0].v1, (CollisionVertex{11, 20, 30}));
    EXPECT_EQ(mesh.triangles[3].v0, (CollisionVertex{12, 22, 32}));
    EXPECT_EQ(mesh.boundMin, (CollisionVertex{10, 20, 30}));
    EXPECT_EQ(mesh.boundMax, (CollisionVertex{12, 22, 32}));  // the degenerate triangle widens too

    // Nothing to take: the mesh is not touched.
    appendModelTriangles(mesh, {}, indices, moveUp, 0, 50.0f);
    appendModelTriangles(mesh, positions, {0, 1}, moveUp, 0, 50.0f);
    EXPECT_EQ(mesh.triangles.size(), 4u);
}
