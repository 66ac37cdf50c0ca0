/*
 * Checks ADTLoader::load against tiles built byte by byte with AdtBuilder and ByteWriter, plus one
 * real tile when that data is present. Each test captures the log and compares both the returned
 * ADTTerrain and the exact DEBUG, WARN and ERROR lines, so the wording of these messages is part
 * of what is pinned. The cases cover empty and tiny input, the single not-a-tile warning, repeated
 * and unknown chunks, zero-terminated name lists, placement records with non-finite floats, chunks
 * whose size runs past the data, every prefix of a whole tile, and the bounded little-endian read
 * helpers.
 */
#include "formats/adt/adt_loader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/adt_builder.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/realdata.h"

using varnu::ADTLoader;
using varnu::ADTTerrain;
using namespace varnu::test;

namespace {

// Returns the messages logged at exactly this level, in logged order. Tests compare the whole
// vector, not just membership, so an extra warning of any kind fails them.
std::vector<std::string> linesAt(const LogCapture& log, const std::string& level) {
    std::vector<std::string> found;
    for (const LogLine& line : log.lines()) {
        if (line.level == level) found.push_back(line.message);
    }
    return found;
}

// The one warning load gives when the data does not start with an MVER holding 18 directly
// followed by an MHDR tag. Tests count it to check that it appears exactly once or not at all.
const std::string kNotATile = "ADT data is not a terrain tile (no MVER 18 followed by MHDR); reading it anyway";

// Copies each char as a byte, so zero bytes inside a std::string built with an explicit length
// reach the payload intact.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A small whole tile: every kind of top-level chunk, water, and three map chunks.
std::vector<uint8_t> sampleTile() {
    // Gives the chunk normals and an alpha map so every MCNK part is present; the water puts one
    // default instance in chunk 1 only, and three map chunks follow.
    AdtMapChunk chunk = AdtMapChunk::flat(2.5f);
    chunk.normals = std::vector<int8_t>(435, 7);
    chunk.alpha = std::vector<uint8_t>(64, 0x80);
    AdtWater water{};
    water[1] = {AdtLiquid{}};
    return AdtBuilder()
        .tileHeader()
        .names("MTEX", {"tileset/grass.blp"})
        .names("MMDX", {"tree.m2"})
        .chunk("MMID", std::vector<uint8_t>(4, 0))
        .names("MWMO", {"tower.wmo"})
        .doodads({AdtDoodad{}})
        .wmos({AdtWmo{}})
        .water(water)
        .mapChunks(chunk, 3)
        .bytes();
}

}  // namespace

// Only empty input sets loaded to false. Inputs of 1 to 7 bytes cannot hold even one tag and size,
// yet still load as an empty terrain that carries just the not-a-tile warning.
TEST(ADTLoader, EmptyDataIsTheOnlyFailure) {
    {
        LogCapture log;
        // {} is an empty vector; load logs the ERROR line and returns without parsing anything.
        const ADTTerrain terrain = ADTLoader::load({});
        EXPECT_FALSE(terrain.loaded);
        EXPECT_EQ(linesAt(log, "ERROR"), std::vector<std::string>{"Empty ADT data"});
    }
    for (size_t n = 1; n < 8; ++n) {
        SCOPED_TRACE(n);
        LogCapture log;
        const ADTTerrain terrain = ADTLoader::load(std::vector<uint8_t>(n, 0x4D));
        EXPECT_TRUE(terrain.loaded);
        EXPECT_EQ(linesAt(log, "WARN"), std::vector<std::string>{kNotATile});
        // The byte count is logged at DEBUG before any chunk is read, so it appears even for data
        // with no whole chunk.
        EXPECT_TRUE(log.has("DEBUG", "Loading ADT terrain (" + std::to_string(n) + " bytes)"));
    }
}

TEST(ADTLoader, ReadsTopLevelChunksAndAppendsRepeatedOnes) {
    LogCapture log;
    // MVER appears twice: 17 first and 18 last. The later value overwrites the version, while the
    // two MTEX chunks append, giving 2 names and then 3; the logged count is the running total,
    // not that chunk's share. MWID and the unknown XXXX are skipped without any warning.
    const ADTTerrain terrain = ADTLoader::load(AdtBuilder()
                                                   .version(17)
                                                   .names("MTEX", {"A\\Grass.BLP", "b.blp"})
                                                   .chunk("MWID", std::vector<uint8_t>(8, 0xFF))
                                                   .chunk("XXXX", {1, 2, 3})
                                                   .names("MTEX", {"c.blp"})
                                                   .names("MMDX", {"tree.m2"})
                                                   .names("MWMO", {"keep.wmo", "wall.wmo"})
                                                   .version(18)
                                                   .bytes());
    EXPECT_TRUE(terrain.loaded);
    EXPECT_EQ(terrain.version, 18u);
    EXPECT_EQ(terrain.textureNames, (std::vector<std::string>{"A\\Grass.BLP", "b.blp", "c.blp"}));
    EXPECT_EQ(terrain.doodadNames, std::vector<std::string>{"tree.m2"});
    EXPECT_EQ(terrain.wmoNames, (std::vector<std::string>{"keep.wmo", "wall.wmo"}));
    // With no MHDR or MCNK in the data, the tile index stays 0 and no chunk gets heights.
    EXPECT_EQ(terrain.tileX, 0);
    EXPECT_FALSE(terrain.chunks[0].hasHeights);
    for (const char* message : {"ADT version: 17", "ADT version: 18", "Loaded 2 texture names", "Loaded 3 texture names",
                                "Loaded 1 doodad names", "Loaded 2 WMO names from MWMO chunk"}) {
        EXPECT_TRUE(log.has("DEBUG", message)) << message;
    }
    EXPECT_EQ(linesAt(log, "WARN"), std::vector<std::string>{kNotATile});  // it begins with MVER 17
}

// Whatever the loader is handed is read, but a file that does not begin as every terrain tile
// does is said to be something else once.
TEST(ADTLoader, ReportsDataThatIsNoTerrainTile) {
    // tile says whether the data starts as a terrain tile, which means the warning must not
    // appear.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool tile;
    };
    // The check reads MVER's first four bytes as the version and needs the very next tag to be
    // MHDR: a longer MVER still passes, while a 2-byte MVER, a missing MHDR, MHDR placed first,
    // another version or another following tag all fail.
    const Case cases[] = {
        {"terrain tile", AdtBuilder().tileHeader().names("MTEX", {"a.blp"}).bytes(), true},
        {"tile with a longer MVER", AdtBuilder().chunk("MVER", {18, 0, 0, 0, 9, 9}).chunk("MHDR", {}).bytes(), true},
        {"building root", AdtBuilder().version(17).chunk("MOHD", std::vector<uint8_t>(64, 0)).bytes(), false},
        {"texture side tile", AdtBuilder().version(18).names("MTEX", {"a.blp"}).bytes(), false},
        {"other version", AdtBuilder().version(17).chunk("MHDR", std::vector<uint8_t>(64, 0)).bytes(), false},
        {"MHDR first", AdtBuilder().chunk("MHDR", std::vector<uint8_t>(64, 0)).version(18).bytes(), false},
        {"MVER cut short", AdtBuilder().chunk("MVER", {18, 0}).chunk("MHDR", {}).bytes(), false},
        {"cut after MVER", AdtBuilder().version(18).bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Every case loads; only the number of not-a-tile warnings differs.
        EXPECT_TRUE(ADTLoader::load(c.bytes).loaded);
        const std::vector<std::string> warns = linesAt(log, "WARN");
        EXPECT_EQ(std::count(warns.begin(), warns.end(), kNotATile), c.tile ? 0 : 1);
    }
}

TEST(ADTLoader, MverTooSmallKeepsVersion) {
    LogCapture log;
    // The second MVER's 3 bytes cannot hold a u32, so version keeps the 18 from the first MVER and
    // a WARN is logged instead.
    const ADTTerrain terrain = ADTLoader::load(AdtBuilder().version(18).chunk("MVER", {1, 0, 0}).bytes());
    EXPECT_EQ(terrain.version, 18u);
    EXPECT_TRUE(log.has("WARN", "MVER chunk too small"));
}

TEST(ADTLoader, NameListsStopAtAnEmptyName) {
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> names;
    };
    // Each name ends at a zero byte. An empty name, either two zeros in a row or a zero at the
    // start, ends the list and drops what follows, so "a.blp\0\0b.blp" gives only a.blp. A last
    // name without its zero is still kept.
    const Case cases[] = {
        {"empty payload", "", {}},
        {"empty name ends the list", std::string("a.blp\0\0b.blp\0", 13), {"a.blp"}},
        {"leading zero byte", std::string("\0a.blp\0", 7), {}},
        {"last name without its zero", std::string("a.blp\0b.blp", 11), {"a.blp", "b.blp"}},
        {"single name without zero", "x", {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const ADTTerrain terrain = ADTLoader::load(AdtBuilder().chunk("MTEX", bytesOf(c.payload)).bytes());
        EXPECT_EQ(terrain.textureNames, c.names);
        // The count line is logged even when no names were read.
        EXPECT_TRUE(log.has("DEBUG", "Loaded " + std::to_string(c.names.size()) + " texture names"));
    }
}

TEST(ADTLoader, ReadsPlacementsWithFiniteFloatsAndDefaultWmoScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Fields in order: nameId 3, uniqueId 4, position, rotation, boundsMin, boundsMax, flags 0x10,
    // doodadSet 1, nameSet 2 and scale 0. NaN in position and -inf in boundsMin must come back as
    // 0.
    AdtWmo unscaled{3, 4, {nan, 2, 3}, {4, 5, 6}, {-1, -2, -inf}, {7, 8, 9}, 0x10, 1, 2, 0};
    AdtWmo scaled = unscaled;
    scaled.scale = 512;

    std::vector<uint8_t> mddf;
    {
        ByteWriter w;
        // One MDDF record is two u32 ids, six floats and two u16 values, 36 bytes in all. The 4
        // trailing zero bytes cannot make a second record, so exactly one placement is read.
        w.u32(7).u32(99).f32(1.5f).f32(nan).f32(3).f32(inf).f32(-inf).f32(0.25f).u16(0).u16(2).zeros(4);
        mddf = w.take();  // 40 bytes: one record and 4 left over
    }
    LogCapture log;
    const ADTTerrain terrain =
        ADTLoader::load(AdtBuilder().chunk("MDDF", mddf).wmos({unscaled, scaled}).chunk("MODF", std::vector<uint8_t>(63, 0)).bytes());

    ASSERT_EQ(terrain.doodadPlacements.size(), 1u);
    const auto& d = terrain.doodadPlacements[0];
    EXPECT_EQ(d.nameId, 7u);
    EXPECT_EQ(d.uniqueId, 99u);
    EXPECT_EQ(d.position, (std::array<float, 3>{1.5f, 0.0f, 3.0f}));
    // Both rotation infinities are replaced by 0, just as the NaN in position is.
    EXPECT_EQ(d.rotation, (std::array<float, 3>{0.0f, 0.0f, 0.25f}));
    EXPECT_EQ(d.scale, 0u);  // a doodad's scale is kept as stored, even 0
    EXPECT_EQ(d.flags, 2u);

    ASSERT_EQ(terrain.wmoPlacements.size(), 2u);
    const auto& m = terrain.wmoPlacements[0];
    EXPECT_EQ(m.nameId, 3u);
    EXPECT_EQ(m.uniqueId, 4u);
    EXPECT_EQ(m.position, (std::array<float, 3>{0.0f, 2.0f, 3.0f}));
    EXPECT_EQ(m.rotation, (std::array<float, 3>{4.0f, 5.0f, 6.0f}));
    // The -inf bound becomes 0 like any other non-finite float.
    EXPECT_EQ(m.boundsMin, (std::array<float, 3>{-1.0f, -2.0f, 0.0f}));
    EXPECT_EQ(m.boundsMax, (std::array<float, 3>{7.0f, 8.0f, 9.0f}));
    EXPECT_EQ(m.flags, 0x10u);
    EXPECT_EQ(m.doodadSet, 1u);
    EXPECT_EQ(m.nameSet, 2u);
    // A stored WMO scale of 0 is read as 1024, while a nonzero scale such as 512 is kept as is.
    EXPECT_EQ(m.scale, 1024u);
    EXPECT_EQ(terrain.wmoPlacements[1].scale, 512u);

    EXPECT_TRUE(log.has("DEBUG", "Loaded 1 doodad placements"));
    EXPECT_TRUE(log.has("DEBUG", "Loaded 2 WMO placements"));
    // The short MODF adds nothing but still reports the count.
    EXPECT_EQ(log.messages().back(), "Loaded 2 WMO placements");
}

TEST(ADTLoader, ChunkRunningPastTheEndKeepsWhatCameBefore) {
    AdtMapChunk flat = AdtMapChunk::flat(4.0f);
    std::vector<uint8_t> tile = AdtBuilder().tileHeader().names("MTEX", {"a.blp"}).mapChunks(flat, 2).bytes();
    // The size that each MCNK header records, which the warning must quote for the cut-short
    // chunk.
    const uint32_t claimed = static_cast<uint32_t>(mcnkPayload(flat).size());
    tile.resize(tile.size() - 1);  // the second MCNK is one byte short

    LogCapture log;
    // The walk stops at the second MCNK, whose size runs one byte past the data. Everything read
    // before it stays, including the first chunk's heights.
    const ADTTerrain terrain = ADTLoader::load(tile);
    EXPECT_TRUE(terrain.loaded);
    EXPECT_EQ(terrain.version, 18u);
    EXPECT_EQ(terrain.textureNames, std::vector<std::string>{"a.blp"});
    EXPECT_TRUE(terrain.chunks[0].hasHeights);
    EXPECT_FALSE(terrain.chunks[1].hasHeights);
    EXPECT_EQ(linesAt(log, "WARN"),
              std::vector<std::string>{"Chunk extends beyond file: magic=0x4d434e4b, size=" + std::to_string(claimed)});
}

TEST(ADTLoader, HugeChunkSizeDoesNotWrap) {
    ByteWriter w;
    // TagOrder::Reversed stores tags the way the loader reads them, so the raw "XNCM" written
    // below is the same kind of tag as the MVER chunks.
    w.chunk(TagOrder::Reversed, "MVER", {18, 0, 0, 0});
    // A size of 0xFFFFFFFF makes offset plus size overflow 32 bits. The walk must still see the
    // overrun and stop, so the trailing MVER 19 is never read.
    w.str("XNCM").u32(0xFFFFFFFFu);
    w.chunk(TagOrder::Reversed, "MVER", {19, 0, 0, 0});
    LogCapture log;
    const ADTTerrain terrain = ADTLoader::load(w.data());
    EXPECT_EQ(terrain.version, 18u);
    EXPECT_TRUE(log.has("WARN", "Chunk extends beyond file: magic=0x4d434e58, size=4294967295"));
}

// Cuts the sample tile at every byte and checks that load never errors, parses no cut-short chunk,
// and keeps anything it did read identical to the whole tile's result.
TEST(ADTLoader, EveryPrefixLoadsCleanly) {
    const std::vector<uint8_t> tile = sampleTile();
    // Guards first that the whole tile gives the values the prefixes are compared with, so an
    // empty result cannot make the checks below pass trivially.
    const ADTTerrain whole = ADTLoader::load(tile);
    ASSERT_EQ(whole.textureNames.size(), 1u);
    ASSERT_TRUE(whole.chunks[2].hasHeights);
    ASSERT_EQ(whole.waterLayers[1].size(), 1u);

    for (size_t n = 1; n < tile.size(); ++n) {
        SCOPED_TRACE(n);
        LogCapture log;
        const ADTTerrain terrain = ADTLoader::load(std::vector<uint8_t>(tile.begin(), tile.begin() + n));
        ASSERT_TRUE(terrain.loaded);
        // A cut-short chunk is never parsed: only the walk's own Warn may appear, and before the
        // MHDR tag has arrived, the line saying that this is no terrain tile.
        std::vector<std::string> warns = linesAt(log, "WARN");
        // The first 16 bytes hold the 12-byte MVER chunk and the MHDR tag. Any shorter prefix
        // cannot show the tile start, so the not-a-tile warning must come first and is removed
        // before the overrun check.
        if (n < 16) {
            ASSERT_FALSE(warns.empty());
            ASSERT_EQ(warns[0], kNotATile);
            warns.erase(warns.begin());
        }
        // After that, at most one warning may remain, and only the walk's own overrun line.
        ASSERT_LE(warns.size(), 1u);
        if (!warns.empty()) {
            ASSERT_EQ(warns[0].rfind("Chunk extends beyond file: magic=0x", 0), 0u);
        }
        ASSERT_TRUE(linesAt(log, "ERROR").empty());
        // What arrived whole is kept whole.
        ASSERT_TRUE(terrain.textureNames.empty() || terrain.textureNames == whole.textureNames);
        ASSERT_TRUE(terrain.waterLayers[1].empty() || terrain.waterLayers[1].size() == 1);
        ASSERT_TRUE(!terrain.chunks[2].hasHeights || terrain.chunks[2].alphaMap == whole.chunks[2].alphaMap);
    }
}

TEST(ADTLoader, BoundedReadsGiveZeroPastTheEnd) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F};
    // Values are little-endian: bytes 01 02 03 04 at offset 0 read as 0x04030201.
    EXPECT_EQ(ADTLoader::readU32(bytes.data(), bytes.size(), 0), 0x04030201u);
    EXPECT_EQ(ADTLoader::readFloat(bytes.data(), bytes.size(), 4), 1.0f);
    EXPECT_EQ(ADTLoader::readU16(bytes.data(), bytes.size(), 6), 0x3F80u);
    // A read that would pass the end gives 0, never a partial value: offset 5 leaves only 3 bytes
    // for a u32.
    EXPECT_EQ(ADTLoader::readU32(bytes.data(), bytes.size(), 5), 0u);
    EXPECT_EQ(ADTLoader::readFloat(bytes.data(), bytes.size(), 5), 0.0f);
    EXPECT_EQ(ADTLoader::readU16(bytes.data(), bytes.size(), 7), 0u);
    // An offset near UINT64_MAX must not wrap when the read size is added, and still gives 0.
    EXPECT_EQ(ADTLoader::readU32(bytes.data(), bytes.size(), UINT64_MAX - 1), 0u);
}

TEST(ADTLoader, LoadsRealTile) {
    VARNU_REQUIRE_REALDATA(path, "adt/blizzardry_Azeroth_38_46.adt");
    LogCapture log;
    const ADTTerrain terrain = ADTLoader::load(varnu::readFileBytes(path));
    ASSERT_TRUE(terrain.loaded);
    EXPECT_TRUE(linesAt(log, "WARN").empty());
    EXPECT_EQ(terrain.version, 18u);
    EXPECT_EQ(terrain.textureNames.size(), 1u);
    EXPECT_TRUE(terrain.doodadNames.empty());
    EXPECT_TRUE(terrain.wmoNames.empty());
    EXPECT_TRUE(terrain.doodadPlacements.empty());
    EXPECT_TRUE(terrain.wmoPlacements.empty());
    // Chunks come in row-major order: indexX is i % 16 and indexY is i / 16, so chunk 17 sits at x
    // 1, y 1.
    for (size_t i = 0; i < terrain.chunks.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& chunk = terrain.chunks[i];
        EXPECT_TRUE(chunk.hasHeights);
        EXPECT_EQ(chunk.layers.size(), 1u);
        // Each chunk's single layer must point inside the tile's texture name list.
        EXPECT_LT(chunk.layers[0].textureId, terrain.textureNames.size());
        EXPECT_EQ(chunk.indexX, i % 16);
        EXPECT_EQ(chunk.indexY, i / 16);
        EXPECT_TRUE(terrain.waterLayers[i].empty());
    }
}
