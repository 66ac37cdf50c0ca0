/*
 * Checks the terrain export from an ADT tile. It covers reading the tile numbers from a file name,
 * the binary WHM heightmap layout, the JSON description and its text form, and emitTerrainFiles,
 * which writes .whm, .wot and .woc files next to each other. Inputs are built in memory as
 * ADTTerrain, or as ADT bytes through AdtBuilder, or taken from a real-data tile. Outputs are read
 * back through the byte readers, json::parse and WOCLoader. The failure cases show the write
 * order: .whm, then .wot, then .woc. Each call stops at the first failure, returns false and logs
 * an ERROR, and the files already written are left in place.
 */
#include "openformats/terrain_files.h"

#include <bitset>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "formats/adt/adt_loader.h"
#include "openformats/terrain_description.h"
#include "openformats/terrain_heightmap.h"
#include "openformats/woc_loader.h"
#include "tests/support/adt_builder.h"
#include "tests/support/capture.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"

using namespace varnu;
using namespace varnu::test;
using nlohmann::json;

namespace {

// Fed into positions and heights to show that the writers put 0 where a value is not finite.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Where chunk k's entry begins in a WHM file whose earlier chunks hold `alphaBefore` alpha bytes.
size_t whmEntryAt(size_t k, size_t alphaBefore) { return 12 + k * (4 + 580 + 4) + alphaBefore; }

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Four flat chunks at height 3, each with 16 alpha bytes, and one texture name. The emission test
// depends on the 4 * 16 alpha bytes and on 4 * 128 triangles.
std::vector<uint8_t> smallTile() {
    AdtMapChunk chunk = AdtMapChunk::flat(3.0f);
    chunk.alpha = std::vector<uint8_t>(16, 0x40);
    return AdtBuilder().tileHeader().names("MTEX", {"tileset/grass.blp"}).mapChunks(chunk, 4).bytes();
}

}  // namespace

// When a number cannot be read, the tile falls back to 32. Some failures reset both coordinates
// and others only y. An unreadable or overflowing x gives 32, 32, while an overflowing y
// (2147483648) keeps x. A leading space and trailing junk after the digits are accepted, and a
// lone "_12" gives 12 for both.
TEST(TerrainFiles, TileNumbersComeFromTheFileName) {
    struct Case {
        const char* path;
        int32_t x, y;
    };
    const Case cases[] = {
        {"/data/World/Maps/Azeroth/Azeroth_32_48.adt", 32, 48},
        {"Azeroth_30_xy.adt", 30, 32},
        {"Azeroth.adt", 32, 32},
        {"Azeroth_5.adt", 32, 32},
        {"_12.adt", 12, 12},
        {"Kalimdor_-3_ 7.adt", -3, 7},
        {"Kalimdor_x_7.adt", 32, 32},
        {"Kalimdor_99999999999_7.adt", 32, 32},
        {"Kalimdor_1_2147483648.adt", 1, 32},
        {"a_b_38_46junk.adt", 38, 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const tools::TerrainTile tile = tools::terrainTileFromName(c.path);
        EXPECT_EQ(tile.x, c.x);
        EXPECT_EQ(tile.y, c.y);
    }
}

// Chunk 0 has no heights, so its 145 values are written as zeros whatever the array holds, but its
// base height and alpha bytes still go out. Chunk 1 shows that non-finite values become 0 and that
// alpha is capped at 65536 bytes.
TEST(TerrainFiles, HeightmapHoldsEachChunksHeightsAndAlpha) {
    auto terrain = std::make_unique<ADTTerrain>();
    ADTChunk& bare = terrain->chunks[0];
    bare.position = {0, 0, 12.5f};
    bare.heights.fill(9.0f);  // not written: the chunk has no heights
    bare.alphaMap = {1, 2, 3};
    ADTChunk& full = terrain->chunks[1];
    full.hasHeights = true;
    full.position = {0, 0, kNan};
    full.heights.fill(2.0f);
    full.heights[144] = -std::numeric_limits<float>::infinity();
    full.alphaMap.assign(70000, 0x7F);

    const std::vector<uint8_t> whm = tools::terrainHeightmapBytes(*terrain);
    // Header, 256 fixed entries, then the variable alpha: 3 bytes from chunk 0 plus the capped
    // 65536 from chunk 1.
    ASSERT_EQ(whm.size(), 12u + 256 * (4 + 580 + 4) + 3 + 65536);
    EXPECT_EQ(std::string(whm.begin(), whm.begin() + 4), "WHM1");
    EXPECT_EQ(loadU32LE(&whm[4]), 256u);
    EXPECT_EQ(loadU32LE(&whm[8]), 145u);
    size_t at = whmEntryAt(0, 0);
    EXPECT_EQ(loadF32LE(&whm[at]), 12.5f);
    for (size_t i = 0; i < 145; ++i) ASSERT_EQ(loadF32LE(&whm[at + 4 + 4 * i]), 0.0f);
    EXPECT_EQ(loadU32LE(&whm[at + 584]), 3u);
    // Offset 588 is where chunk 0's alpha bytes start, so +2 is its third byte, which is 3.
    EXPECT_EQ(whm[at + 588 + 2], 3);
    at = whmEntryAt(1, 3);
    EXPECT_EQ(loadF32LE(&whm[at]), 0.0f);  // not finite
    EXPECT_EQ(loadF32LE(&whm[at + 4]), 2.0f);
    EXPECT_EQ(loadF32LE(&whm[at + 4 + 4 * 144]), 0.0f);
    EXPECT_EQ(loadU32LE(&whm[at + 584]), 65536u);  // capped
    // Chunk 2 follows both earlier alpha blocks, 3 + 65536 bytes. Its zero length shows that an
    // untouched chunk still gets an entry.
    at = whmEntryAt(2, 3 + 65536);
    EXPECT_EQ(loadU32LE(&whm[at + 584]), 0u);  // a chunk the tile never had
}

TEST(TerrainFiles, DescriptionNamesEverythingTheClientPlaces) {
    auto terrain = std::make_unique<ADTTerrain>();
    terrain->tileX = 38;
    terrain->tileY = 46;
    terrain->textureNames = {"Tileset\\Elwynn\\Grass.blp", "caf\xc3\xa9.blp"};
    terrain->doodadNames = {"tree\x80.m2"};
    terrain->wmoNames = {"keep.wmo"};
    terrain->chunks[3].holes = 0x8001;
    terrain->chunks[3].layers = {{7, 0, 0, 0}, {2, 0x100, 64, 0}};
    ADTDoodadPlacement doodad;
    doodad.nameId = 0;
    doodad.uniqueId = 99;
    doodad.position = {kNan, 2.5f, -3.0f};  // the loader stores 0, but a record may hold anything
    doodad.rotation = {0, 90, 0};
    doodad.scale = 1024;
    doodad.flags = 4;
    terrain->doodadPlacements = {doodad};
    ADTWMOPlacement wmo;
    wmo.nameId = 0;
    wmo.uniqueId = 7;
    wmo.position = {1, 2, 3};
    wmo.doodadSet = 2;
    wmo.flags = 8;
    terrain->wmoPlacements = {wmo};
    ADTWaterLayer first, second;
    first.liquidType = 2;
    first.maxHeight = 5.5f;
    second.liquidType = 9;
    second.maxHeight = 99.0f;
    terrain->waterLayers[4] = {first, second};

    const json doc = tools::terrainDescription(*terrain, "azeroth_38_46.whm");
    EXPECT_EQ(doc["chunkGrid"], json::array({16, 16}));
    ASSERT_EQ(doc["chunkLayers"].size(), 256u);
    EXPECT_EQ(doc["chunkLayers"][3], json({{"holes", 0x8001}, {"layers", {7, 2}}}));
    EXPECT_EQ(doc["chunkLayers"][0], json({{"holes", 0}, {"layers", json::array()}}));
    EXPECT_EQ(doc["textures"], json::array({"Tileset\\Elwynn\\Grass.blp", "caf??.blp"}));
    EXPECT_EQ(doc["doodadNames"], json::array({"tree?.m2"}));
    EXPECT_EQ(doc["wmoNames"], json::array({"keep.wmo"}));
    EXPECT_EQ(doc["doodads"][0], json({{"flags", 4}, {"nameId", 0}, {"pos", {0.0, 2.5, -3.0}}, {"rot", {0.0, 90.0, 0.0}},
                                       {"scale", 1024}, {"uniqueId", 99}}));
    EXPECT_EQ(doc["wmos"][0], json({{"doodadSet", 2}, {"flags", 8}, {"nameId", 0}, {"pos", {1.0, 2.0, 3.0}},
                                    {"rot", {0.0, 0.0, 0.0}}, {"uniqueId", 7}}));
    ASSERT_EQ(doc["water"].size(), 256u);
    EXPECT_TRUE(doc["water"][0].is_null());
    EXPECT_EQ(doc["water"][4], json({{"chunk", 4}, {"height", 5.5}, {"type", 2}}));
    EXPECT_EQ(doc["editor"], "korsel-1.0.0");
    EXPECT_EQ(doc["format"], "wot-1.0");
    EXPECT_EQ(doc["heightmapFile"], "azeroth_38_46.whm");
    EXPECT_EQ(doc["tileX"], 38);
    EXPECT_EQ(doc["tileY"], 46);
    EXPECT_EQ(doc["vertsPerChunk"], 145);
    EXPECT_EQ(doc.size(), 14u);

    const std::string text = tools::terrainDescriptionText(doc);
    // rfind with start 0 is a starts-with test. The text is indented by two spaces and its keys
    // come in sorted order, so "chunkGrid" comes first and "wmoNames" before "wmos".
    EXPECT_EQ(text.rfind("{\n  \"chunkGrid\": [\n    16,\n    16\n  ],\n  \"chunkLayers\": [", 0), 0u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_LT(text.find("\"wmoNames\""), text.find("\"wmos\""));
    // The text ends in a newline and parses back to the same document.
    EXPECT_EQ(json::parse(text), doc);
}

// The output folders under out/ do not exist beforehand, so the emitter creates them.
// heightmapFile holds only the file name, not the folder.
TEST(TerrainFiles, EmitsThreeFilesBesideTheTile) {
    TempDir dir;
    const std::string source = dir.write("maps/Azeroth_32_48.adt", smallTile());
    const std::string base = dir / "out/world/maps/azeroth/azeroth_32_48";
    LogCapture log;
    ASSERT_TRUE(tools::emitTerrainFiles(source, base));
    // Header and 256 entries of 588 bytes, plus 16 alpha bytes for each of the four chunks.
    EXPECT_EQ(readFileBytes(base + ".whm").size(), 12u + 256 * 588 + 4 * 16);
    const json wot = json::parse(readFileBytes(base + ".wot"));
    EXPECT_EQ(wot["heightmapFile"], "azeroth_32_48.whm");
    EXPECT_EQ(wot["tileX"], 32);
    EXPECT_EQ(wot["tileY"], 48);
    EXPECT_EQ(wot["textures"], json::array({"tileset/grass.blp"}));
    const CollisionMesh woc = WOCLoader::load(base + ".woc");
    // 128 triangles for each of the four flat chunks, none of which has holes.
    EXPECT_EQ(woc.triangles.size(), 4u * 128);
    EXPECT_EQ(woc.tileX, 32u);
    EXPECT_EQ(woc.tileY, 48u);
    EXPECT_TRUE(log.has("INFO", "WOC saved: " + base + ".woc (512 triangles)"));
    // Nothing but the three files is left in the folder.
    size_t files = 0;
    // Exactly three entries means no temporary or partial file is left beside the outputs.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out/world/maps/azeroth")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 3u);
}

// Each block blocks one step, either by making a folder where a file must go or by making a file
// where a folder must go. It then checks which earlier outputs remain and that nothing after the
// failed step is written.
TEST(TerrainFiles, FailuresAreFailuresAndLeaveNoPartialFile) {
    TempDir dir;
    const std::string source = dir.write("Azeroth_1_2.adt", smallTile());
    {
        SCOPED_TRACE("empty source");
        const std::string empty = dir.write("Empty_1_2.adt", std::vector<uint8_t>{});
        EXPECT_FALSE(tools::emitTerrainFiles(empty, dir / "empty"));
        EXPECT_FALSE(tools::emitTerrainFiles(dir / "missing.adt", dir / "missing"));
        // A source that is empty or missing fails before the heightmap is written.
        EXPECT_FALSE(exists(dir / "empty.whm") || exists(dir / "missing.whm"));
    }
    {
        SCOPED_TRACE("the .wot cannot be written");
        const std::string base = dir / "wot/tile";
        dir.mkdir("wot/tile.wot");  // a folder where the file should go
        EXPECT_FALSE(tools::emitTerrainFiles(source, base));
        // The .whm is written before the .wot, and the failed .wot stops the .woc.
        EXPECT_TRUE(exists(base + ".whm"));
        EXPECT_FALSE(exists(base + ".woc"));
    }
    {
        SCOPED_TRACE("the .woc cannot be written");
        const std::string base = dir / "woc/tile";
        dir.mkdir("woc/tile.woc");
        EXPECT_FALSE(tools::emitTerrainFiles(source, base));
        EXPECT_TRUE(exists(base + ".whm") && exists(base + ".wot"));
    }
    {
        SCOPED_TRACE("the output folder cannot be made");
        dir.write("blocker", std::string("a file"));
        LogCapture log;
        EXPECT_FALSE(tools::emitTerrainFiles(source, dir / "blocker/tile"));
        // Asserted first so that back() is never called on an empty list.
        ASSERT_EQ(log.lines().size() >= 1, true);
        EXPECT_EQ(log.lines().back().level, "ERROR");
        EXPECT_EQ(log.lines().back().message.rfind("Terrain emission failed for " + source + ": ", 0), 0u);
    }
    {
        SCOPED_TRACE("an output name the description cannot hold");
        // Bytes 0xFF are not valid UTF-8. The base name flows into heightmapFile, and
        // nlohmann::json throws type_error when dumping it. The emitter catches the exception and
        // logs it, and no .wot appears.
        const std::string base = dir / "bad\xff/tile\xff";
        LogCapture log;
        EXPECT_FALSE(tools::emitTerrainFiles(source, base));
        EXPECT_TRUE(log.contains("Terrain emission failed for " + source + ": [json.exception.type_error"));
        EXPECT_FALSE(exists(base + ".wot"));
    }
}

// Runs on a tile file from the real-data set and checks the outputs against ADTLoader's own
// reading of the same source.
TEST(TerrainFiles, EmitsTheRealTile) {
    VARNU_REQUIRE_REALDATA(source, "adt/blizzardry_Azeroth_38_46.adt");
    TempDir dir;
    const std::string base = dir / "azeroth_38_46";
    ASSERT_TRUE(tools::emitTerrainFiles(source, base));

    // The triangles the tile must give: 128 per chunk with heights, less 8 per hole bit.
    const ADTTerrain terrain = ADTLoader::load(readFileBytes(source));
    size_t expected = 0;
    for (const ADTChunk& chunk : terrain.chunks) {
        // Each set hole bit removes 8 of a chunk's 128 triangles. For example, holes 0x8001 has
        // two bits set, giving 128 - 16 = 112.
        if (chunk.hasHeights) expected += 128 - 8 * std::bitset<16>(chunk.holes).count();
    }
    // Captures from here so that the WOCLoader message is recorded. That message must report every
    // triangle kept and none skipped as degenerate.
    LogCapture log;
    const CollisionMesh woc = WOCLoader::load(base + ".woc");
    EXPECT_EQ(woc.triangles.size(), expected);
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(woc.tileX, 38u);
    EXPECT_EQ(woc.tileY, 46u);
    EXPECT_TRUE(log.has("INFO", "WOC loaded: " + base + ".woc (" + std::to_string(expected) + "/" +
                                    std::to_string(expected) + " triangles, 0 degenerate skipped)"));

    const json wot = json::parse(readFileBytes(base + ".wot"));
    EXPECT_EQ(wot["tileX"], 38);
    EXPECT_EQ(wot["tileY"], 46);
    EXPECT_EQ(wot["textures"].size(), 1u);
    EXPECT_TRUE(wot["doodads"].empty() && wot["wmos"].empty());
    for (const json& water : wot["water"]) EXPECT_TRUE(water.is_null());
    const std::vector<uint8_t> whm = readFileBytes(base + ".whm");
    EXPECT_EQ(whm.size(), 12u + 256 * 588);  // the tile's alpha maps are empty
    // Offset 12 is chunk 0's base height, the z of its position.
    EXPECT_EQ(loadF32LE(&whm[12]), terrain.chunks[0].position[2]);
}
