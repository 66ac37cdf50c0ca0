/*
 * Tests ADTLoader's two water readers: parseMH2O on hand-built MH2O payloads, and parseMCLQ either
 * through whole tiles from AdtBuilder or called directly. For MH2O, instances are checked for
 * clipping to the 8 by 8 cell grid, their exists bitmaps, per-vertex heights with the fall back to
 * minHeight, and per-chunk table entries that point past the data. For MCLQ, the cases pin how
 * chunk flags pick liquidType, which tile values mark a cell dry, and when stored heights are
 * kept. Each layer's existsMask is one byte per row of 8 cells, with bit n for column n.
 */
#include "formats/adt/adt_loader.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/adt_builder.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"

using varnu::ADTLoader;
using varnu::ADTTerrain;
using varnu::ADTWaterLayer;
using namespace varnu::test;

namespace {

using Mask = std::vector<uint8_t>;

// Calls parseMH2O directly on a payload with a fresh terrain, with no chunk walk and no tile
// header around it.
ADTTerrain parseWater(const std::vector<uint8_t>& payload) {
    ADTTerrain terrain;
    ADTLoader::parseMH2O(payload.data(), payload.size(), terrain);
    return terrain;
}

// The layers of chunk 0 made from one instance.
std::vector<ADTWaterLayer> fromInstance(const AdtLiquid& liquid) {
    // Only chunk 0 gets an instance; the rest stay empty.
    AdtWater water{};
    water[0] = {liquid};
    return parseWater(mh2oPayload(water)).waterLayers[0];
}

// The MCLQ layers of a map chunk with the given flags, tiles and heights.
std::vector<ADTWaterLayer> fromMclq(uint32_t flags, const std::array<uint8_t, 64>& tiles,
                                     const std::vector<float>& heights = {}) {
    // Every MCLQ layer built here has min height -1 and max height 5, which the cases below
    // assert.
    AdtMapChunk chunk;
    chunk.flags = flags;
    chunk.liquid = mclqData(-1.0f, 5.0f, heights, tiles);
    return ADTLoader::load(AdtBuilder().mapChunk(chunk).bytes()).waterLayers[0];
}

std::array<uint8_t, 64> tilesAll(uint8_t value) {
    std::array<uint8_t, 64> tiles;
    tiles.fill(value);
    return tiles;
}

}  // namespace

// 3072 bytes is the smallest payload that parseMH2O accepts. One byte less logs a WARN and reads
// no water at all, while an all-zero table of 3072 bytes reads as zero layers.
TEST(ADTWater, Mh2oMustHoldItsChunkTable) {
    {
        LogCapture log;
        const ADTTerrain terrain = ADTLoader::load(AdtBuilder().chunk("MH2O", std::vector<uint8_t>(3071, 0)).bytes());
        EXPECT_TRUE(log.has("DEBUG", "Found MH2O chunk (3071 bytes)"));
        EXPECT_TRUE(log.has("WARN", "MH2O chunk too small for headers: 3071 bytes"));
        EXPECT_FALSE(log.contains("Loaded MH2O"));
    }
    LogCapture log;
    const ADTTerrain terrain = parseWater(std::vector<uint8_t>(3072, 0));
    EXPECT_TRUE(log.has("DEBUG", "Loaded MH2O water data: 0 liquid layers across 3072 bytes"));
    for (const auto& layers : terrain.waterLayers) EXPECT_TRUE(layers.empty());
}

TEST(ADTWater, ReadsInstancesIntoTheirChunks) {
    // Fields in order: liquidType, vertexFormat, minHeight, maxHeight, xOffset, yOffset, width,
    // height, exists bitmap and heights. A 3 by 2 cell rectangle has (3+1)*(2+1) = 12 vertex
    // heights.
    AdtLiquid lake{2, 0, 10.0f, 12.0f, 1, 2, 3, 2, std::nullopt, std::vector<float>(12)};
    for (size_t i = 0; i < 12; ++i) (*lake.heights)[i] = 10.0f + static_cast<float>(i);
    // No bitmap and no heights: all 8 by 8 cells count as liquid, and all 81 vertices take
    // minHeight -5.
    AdtLiquid ocean{14, 0, -5.0f, 0.0f, 0, 0, 8, 8, std::nullopt, std::nullopt};
    AdtWater water{};
    water[17] = {lake, ocean};
    water[255] = {ocean};
    LogCapture log;
    const ADTTerrain terrain = parseWater(mh2oPayload(water));
    EXPECT_TRUE(log.contains("Loaded MH2O water data: 3 liquid layers across "));

    ASSERT_EQ(terrain.waterLayers[17].size(), 2u);
    const ADTWaterLayer& l = terrain.waterLayers[17][0];
    EXPECT_EQ(l.liquidType, 2u);
    EXPECT_EQ(l.vertexFormat, 0u);
    EXPECT_EQ(l.minHeight, 10.0f);
    EXPECT_EQ(l.maxHeight, 12.0f);
    EXPECT_EQ(l.xOffset, 1u);
    EXPECT_EQ(l.yOffset, 2u);
    EXPECT_EQ(l.width, 3u);
    EXPECT_EQ(l.height, 2u);
    EXPECT_EQ(l.heights, *lake.heights);
    // Rows 2 and 3, columns 1 to 3.
    EXPECT_EQ(l.existsMask, (Mask{0, 0, 0x0E, 0x0E, 0, 0, 0, 0}));
    EXPECT_EQ(terrain.waterLayers[17][1].existsMask, Mask(8, 0xFF));
    EXPECT_EQ(terrain.waterLayers[17][1].heights, std::vector<float>(81, -5.0f));
    EXPECT_EQ(terrain.waterLayers[255].size(), 1u);
}

// Width is clipped to 8 - xOffset and height to 8 - yOffset, while the offsets are kept as stored.
// An offset of 8 or more, or a zero width or height, drops the instance. For example, x 6 with
// width 4 keeps 2 columns, bits 6 and 7, which is 0xC0.
TEST(ADTWater, ClipsInstancesToTheCellGrid) {
    struct Case {
        const char* name;
        uint8_t xOffset, yOffset, width, height;
        bool kept;
        uint8_t storedWidth, storedHeight;
        Mask mask;
    };
    const Case cases[] = {
        {"inside", 0, 0, 2, 1, true, 2, 1, {0x03, 0, 0, 0, 0, 0, 0, 0}},
        {"runs past the right edge", 6, 0, 4, 1, true, 2, 1, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {"runs past the bottom edge", 0, 6, 1, 5, true, 1, 2, {0, 0, 0, 0, 0, 0, 0x01, 0x01}},
        {"wider than the grid", 0, 7, 200, 1, true, 8, 1, {0, 0, 0, 0, 0, 0, 0, 0xFF}},
        {"x offset at the edge", 8, 0, 1, 1, false, 0, 0, {}},
        {"x offset past the grid", 9, 0, 4, 4, false, 0, 0, {}},
        {"y offset past the grid", 0, 200, 8, 8, false, 0, 0, {}},
        {"both offsets far out", 255, 255, 255, 255, false, 0, 0, {}},
        {"zero width", 0, 0, 0, 4, false, 0, 0, {}},
        {"zero height", 0, 0, 4, 0, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layers = fromInstance({0, 0, 1.0f, 2.0f, c.xOffset, c.yOffset, c.width, c.height, std::nullopt, std::nullopt});
        ASSERT_EQ(layers.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        EXPECT_EQ(layers[0].xOffset, c.xOffset);
        EXPECT_EQ(layers[0].yOffset, c.yOffset);
        EXPECT_EQ(layers[0].width, c.storedWidth);
        EXPECT_EQ(layers[0].height, c.storedHeight);
        // The height array is sized from the clipped rectangle, not from the stored width and
        // height.
        EXPECT_EQ(layers[0].heights.size(), size_t(c.storedWidth + 1) * (c.storedHeight + 1));
        EXPECT_EQ(layers[0].existsMask, c.mask);
    }
}

TEST(ADTWater, UsesTheExistsBitmapOfTheClippedRectangle) {
    // 3 x 2 cells at column 4, row 5: bits 0 and 5 set, the first and the last cell.
    AdtLiquid corners{0, 0, 0, 1, 4, 5, 3, 2, std::vector<uint8_t>{0x21}, std::nullopt};
    // Bitmap bits run row by row over the rectangle. Bit 5 with width 3 is rectangle row 1, column
    // 2, which is grid column 6 in row 6, giving 0x40 there.
    EXPECT_EQ(fromInstance(corners).at(0).existsMask, (Mask{0, 0, 0, 0, 0, 0x10, 0x40, 0}));

    // Width 4 clipped to 2 at column 6: the bitmap's rows are 2 cells long.
    AdtLiquid clipped{0, 0, 0, 1, 6, 0, 4, 2, std::vector<uint8_t>{0x09}, std::nullopt};
    // With rows 2 cells long, bit 3 is rectangle row 1, column 1, which is grid column 7 in row 1,
    // giving 0x80.
    EXPECT_EQ(fromInstance(clipped).at(0).existsMask, (Mask{0x40, 0x80, 0, 0, 0, 0, 0, 0}));

    AdtLiquid dry{0, 0, 0, 1, 0, 0, 8, 8, std::vector<uint8_t>(8, 0), std::nullopt};
    // A bitmap with no bits set leaves no cells, so the instance gives no layer.
    EXPECT_TRUE(fromInstance(dry).empty());

    // A bitmap that would run past the payload counts the whole rectangle as liquid.
    AdtWater water{};
    water[0] = {AdtLiquid{0, 0, 0, 1, 0, 0, 2, 2, std::vector<uint8_t>{0x01}, std::nullopt}};
    std::vector<uint8_t> payload = mh2oPayload(water);
    ByteWriter w;
    w.data() = payload;
    // Points the bitmap offset at the end of the payload. The reader then marks the whole 2 by 2
    // rectangle wet instead of dropping the instance.
    w.patchU32(3072 + 16, static_cast<uint32_t>(payload.size()));
    EXPECT_EQ(parseWater(w.data()).waterLayers[0].at(0).existsMask, (Mask{0x03, 0x03, 0, 0, 0, 0, 0, 0}));
}

TEST(ADTWater, FallsBackToMinHeightWithoutUsableVertexHeights) {
    // A 2 by 2 rectangle has 3 * 3 = 9 vertices.
    const std::vector<float> heights(9, 7.0f);
    AdtLiquid stored{0, 0, 3.0f, 8.0f, 0, 0, 2, 2, std::nullopt, heights};
    EXPECT_EQ(fromInstance(stored).at(0).heights, heights);

    AdtLiquid format2 = stored;
    format2.vertexFormat = 2;
    const auto layers = fromInstance(format2);
    // Heights are not read for vertex format 2; all vertices take minHeight 3, and the layer
    // reports format 0.
    EXPECT_EQ(layers.at(0).heights, std::vector<float>(9, 3.0f));
    EXPECT_EQ(layers.at(0).vertexFormat, 0u);

    AdtLiquid noData = stored;
    noData.heights = std::nullopt;
    EXPECT_EQ(fromInstance(noData).at(0).heights, std::vector<float>(9, 3.0f));

    AdtWater water{};
    water[0] = {stored};
    std::vector<uint8_t> payload = mh2oPayload(water);
    // When the stored array no longer fits, every height falls back to minHeight; the heights that
    // still fit are not kept.
    payload.resize(payload.size() - 1);  // the last height no longer fits
    EXPECT_EQ(parseWater(payload).waterLayers[0].at(0).heights, std::vector<float>(9, 3.0f));
}

TEST(ADTWater, ChecksEachChunkEntry) {
    AdtLiquid cell{0, 0, 0, 1, 0, 0, 1, 1, std::nullopt, std::nullopt};
    AdtWater water{};
    // 16 instances in one chunk are accepted, while 17 are rejected with a WARN.
    water[3] = std::vector<AdtLiquid>(16, cell);
    water[5] = std::vector<AdtLiquid>(17, cell);
    water[6] = {cell};
    water[7] = {cell, cell};
    water[8] = {cell};
    std::vector<uint8_t> payload = mh2oPayload(water);
    ByteWriter w;
    w.data() = payload;
    // Chunk 6's instances start at the very end, so it gets no layer, and no warning is logged.
    w.patchU32(6 * kMh2oEntrySize, static_cast<uint32_t>(payload.size()));  // instances at the end
    w.patchU32(7 * kMh2oEntrySize + 4, 3);                                  // one more than stored
    // Chunk 8's single instance would run past the end, so it is skipped without a warning.
    w.patchU32(8 * kMh2oEntrySize, static_cast<uint32_t>(payload.size() - 10));  // runs past the end

    LogCapture log;
    const ADTTerrain terrain = parseWater(w.data());
    EXPECT_EQ(terrain.waterLayers[3].size(), 16u);
    EXPECT_TRUE(terrain.waterLayers[5].empty());
    EXPECT_TRUE(log.has("WARN", "MH2O: Invalid layer count 17 for chunk 5"));
    EXPECT_TRUE(terrain.waterLayers[6].empty());
    // The third instance of chunk 7 reads chunk 8's instance that follows in the file.
    EXPECT_EQ(terrain.waterLayers[7].size(), 3u);
    EXPECT_TRUE(terrain.waterLayers[8].empty());
    std::vector<std::string> warns;
    for (const LogLine& line : log.lines()) {
        if (line.level == "WARN") warns.push_back(line.message);
    }
    // Only the layer-count check warns; the two bad offsets are dropped silently.
    EXPECT_EQ(warns.size(), 1u);
}

TEST(ADTWater, McLqTilesFlagsAndHeights) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint8_t tile;
        uint16_t type;
        bool wet;
    };
    // Chunk flags pick the type: 0x8 gives 1, 0x10 gives 2, 0x20 gives 3, and the lowest flag set
    // wins; no flag gives 0 yet still a layer. A tile is dry only when its low four bits are all
    // set, whatever its high bits hold.
    const Case cases[] = {
        {"no liquid flag", 0x0, 0x00, 0, true},
        {"river", 0x8, 0x04, 1, true},
        {"ocean", 0x10, 0x00, 2, true},
        {"magma", 0x20, 0x00, 3, true},
        {"lowest flag wins", 0x18, 0x00, 1, true},
        {"0x30", 0x30, 0x00, 2, true},
        {"low bits all set", 0x8, 0x0F, 0, false},
        {"low bits all set with attributes", 0x8, 0xCF, 0, false},
        {"fishable", 0x10, 0x41, 2, true},
        {"deep water", 0x10, 0x81, 2, true},
        {"fishable deep water", 0x10, 0xC1, 2, true},
        {"deep alone", 0x8, 0x80, 1, true},
        {"other bits", 0x8, 0x4E, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layers = fromMclq(c.flags, tilesAll(c.tile));
        ASSERT_EQ(layers.size(), c.wet ? 1u : 0u);
        if (!c.wet) continue;
        EXPECT_EQ(layers[0].liquidType, c.type);
        EXPECT_EQ(layers[0].minHeight, -1.0f);
        EXPECT_EQ(layers[0].maxHeight, 5.0f);
        // An MCLQ layer always covers the whole 8 by 8 grid from offset 0.
        EXPECT_EQ(layers[0].width, 8u);
        EXPECT_EQ(layers[0].height, 8u);
        EXPECT_EQ(layers[0].xOffset, 0u);
        EXPECT_EQ(layers[0].existsMask, Mask(8, 0xFF));
        EXPECT_EQ(layers[0].heights, std::vector<float>(81, 5.0f));  // all 0: flat at maxHeight
    }
}

// A coastal tile of the game: its sea chunks mark every tile 0xC1 (fishable, deep). The high
// bits describe the water, so each of those chunks has its layer.
TEST(ADTWater, McLqCoastalTileGivesItsSeaChunks) {
    AdtMapChunk land = AdtMapChunk::flat(20.0f);
    AdtMapChunk sea = AdtMapChunk::flat(-5.0f);
    // The 0x4 bit does not change the type; 0x10 alone gives ocean, type 2.
    sea.flags = 0x10 | 0x4;
    sea.liquid = mclqData(0.0f, 0.0f, {}, tilesAll(0xC1));
    AdtBuilder builder;
    builder.tileHeader();
    // Column 15 of each of the 16 rows is sea, so 16 chunks should get water.
    for (int i = 0; i < 256; ++i) builder.mapChunk(i % 16 == 15 ? sea : land);
    const ADTTerrain terrain = ADTLoader::load(builder.bytes());
    size_t wet = 0;
    for (size_t i = 0; i < terrain.waterLayers.size(); ++i) {
        SCOPED_TRACE(i);
        if (terrain.waterLayers[i].empty()) continue;
        ++wet;
        EXPECT_EQ(i % 16, 15u);
        EXPECT_EQ(terrain.waterLayers[i][0].liquidType, 2u);
        EXPECT_EQ(terrain.chunks[i].flags, 0x14u);
    }
    EXPECT_EQ(wet, 16u);
}

TEST(ADTWater, McLqKeepsHeightsWhenOneIsUsable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> heights(81, 0.0f);
    heights[0] = nan;
    heights[1] = std::numeric_limits<float>::infinity();
    // Zeros, NaN and infinity do not count as usable, so all 81 vertices take maxHeight 5.
    EXPECT_EQ(fromMclq(0, tilesAll(0), heights).at(0).heights, std::vector<float>(81, 5.0f));

    // One finite nonzero value keeps the stored array exactly as it is, NaN included.
    heights[80] = 2.5f;
    const auto kept = fromMclq(0, tilesAll(0), heights).at(0).heights;
    ASSERT_EQ(kept.size(), 81u);
    EXPECT_TRUE(std::isnan(kept[0]));
    EXPECT_EQ(kept[40], 0.0f);
    EXPECT_EQ(kept[80], 2.5f);
}

TEST(ADTWater, McLqMaskHasOneBitPerTile) {
    std::array<uint8_t, 64> tiles = tilesAll(0x0F);
    tiles[9] = 0x00;
    // Tile 9 is row 1, column 1, giving 0x02 in the second byte; 0x01 is wet because its low bits
    // are not all set.
    EXPECT_EQ(fromMclq(0, tiles).at(0).existsMask, (Mask{0x00, 0x02, 0, 0, 0, 0, 0, 0}));
    tiles[63] = 0x01;
    EXPECT_EQ(fromMclq(0, tiles).at(0).existsMask, (Mask{0x00, 0x02, 0, 0, 0, 0, 0, 0x80}));
}

TEST(ADTWater, McLqNeedsItsWholeData) {
    const std::vector<uint8_t> data = mclqData(1, 2, {}, tilesAll(0));
    ADTTerrain terrain;
    // 719 bytes is shorter than the whole MCLQ data, so no layer is added.
    ADTLoader::parseMCLQ(data.data(), 719, 0, 0, terrain);
    EXPECT_TRUE(terrain.waterLayers[0].empty());
    ADTLoader::parseMCLQ(data.data(), data.size(), 256, 0, terrain);
    // Chunk indexes 256 and -1 are outside the 256 chunks and are ignored; 255 is the last index
    // accepted.
    ADTLoader::parseMCLQ(data.data(), data.size(), -1, 0, terrain);
    for (const auto& layers : terrain.waterLayers) EXPECT_TRUE(layers.empty());
    ADTLoader::parseMCLQ(data.data(), data.size(), 255, 0, terrain);
    EXPECT_EQ(terrain.waterLayers[255].size(), 1u);
}

TEST(ADTWater, Mh2oLayersComeBeforeMcLqLayers) {
    AdtWater water{};
    water[0] = {AdtLiquid{9, 0, 0, 1, 0, 0, 8, 8, std::nullopt, std::nullopt}};
    AdtMapChunk chunk;
    chunk.flags = 0x10;
    chunk.liquid = mclqData(0, 1, {}, tilesAll(0));
    const ADTTerrain terrain = ADTLoader::load(AdtBuilder().water(water).mapChunk(chunk).bytes());
    // Chunk 0 gets both layers, with the MH2O layer first and the MCLQ layer added after it.
    ASSERT_EQ(terrain.waterLayers[0].size(), 2u);
    EXPECT_EQ(terrain.waterLayers[0][0].liquidType, 9u);
    EXPECT_EQ(terrain.waterLayers[0][1].liquidType, 2u);
}
