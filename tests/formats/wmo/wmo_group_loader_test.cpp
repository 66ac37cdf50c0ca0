/*
 * Drives WMOLoader::loadGroup with group files built by WmoGroupBuilder, written by hand with
 * ByteWriter, or read from real data, and checks both the WMOGroup it fills and the log lines
 * LogCapture records. Most tests make a model of empty group slots with modelWithSlots, load bytes
 * into one slot through loadOne, and inspect that slot's copy. The cases cover refused indices and
 * short files, vertex attributes and batches, liquid entries of two sizes or none, bounds on
 * oversized counts and chunk sizes, and a second load into the same slot.
 */
#include "formats/wmo/wmo_loader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/realdata.h"
#include "tests/support/wmo_builder.h"

using varnu::WMOGroup;
using varnu::WMOLoader;
using varnu::WMOModel;
using varnu::test::ByteWriter;
using varnu::test::TagOrder;
using varnu::test::LogCapture;
using varnu::test::WmoGroupBuilder;
using varnu::test::WmoGroupHeaderFixture;
using varnu::test::WmoLiquidFixture;

namespace {

// Sets nGroups and the slot vector to the same count so the model looks like one that the root
// loader produced.
WMOModel modelWithSlots(size_t slots) {
    WMOModel model;
    model.nGroups = static_cast<uint32_t>(slots);
    model.groups.resize(slots);
    return model;
}

/// Loads `bytes` as group 0 of a one-group model.
WMOGroup loadOne(const std::vector<uint8_t>& bytes, bool* loaded = nullptr) {
    WMOModel model = modelWithSlots(1);
    const bool ok = WMOLoader::loadGroup(bytes, model, 0);
    if (loaded) *loaded = ok;
    // The group is returned by value, so the model and its other slots are dropped once the test
    // has the result.
    return model.groups[0];
}

// Writes the floats back to back, giving raw liquid height bytes to pass as the liquid payload
// after the header.
std::vector<uint8_t> floatsAsBytes(std::initializer_list<float> values) {
    ByteWriter w;
    for (float v : values) w.f32(v);
    return w.take();
}

}  // namespace

// Index 3 is one past the last of three slots, so the call fails before touching any slot.
TEST(WMOGroupLoader, RefusesAMissingSlotOrATinyFile) {
    {
        LogCapture log;
        WMOModel model = modelWithSlots(3);
        EXPECT_FALSE(WMOLoader::loadGroup(WmoGroupBuilder::sample().bytes(), model, 3));
        EXPECT_TRUE(log.has("ERROR", "Invalid group index: 3"));
        for (const WMOGroup& g : model.groups) EXPECT_TRUE(g.vertices.empty());
    }
    {
        LogCapture log;
        WMOModel model = modelWithSlots(2);
        // Nineteen bytes is one short of the 20-byte minimum (a 12-byte MVER chunk plus an 8-byte
        // MOGP chunk header). The slot's groupIndex stays 0, which shows nothing was written.
        EXPECT_FALSE(WMOLoader::loadGroup(std::vector<uint8_t>(19, 0), model, 1));
        EXPECT_TRUE(log.has("ERROR", "WMO group file too small"));
        EXPECT_EQ(model.groups[1].groupIndex, 0u);
    }
}

TEST(WMOGroupLoader, SkipsAGroupChunkShorterThanItsHeader) {
    LogCapture log;
    ByteWriter w;
    // MVER holds version 17 and is followed by a MOGP of 67 bytes of 0xFF, too few for the group
    // header. Tags are written in reversed byte order, the order the loader reads.
    w.chunk(TagOrder::Reversed, "MVER", ByteWriter().u32(17).take()).chunk(TagOrder::Reversed, "MOGP", std::vector<uint8_t>(67, 0xFF));
    WMOModel model = modelWithSlots(2);
    EXPECT_FALSE(WMOLoader::loadGroup(w.take(), model, 1));
    // The slot still gets its index and the summary line is still logged, but the 0xFF header
    // bytes never reach flags, and with no vertices or indices the call returns false.
    EXPECT_EQ(model.groups[1].groupIndex, 1u);
    EXPECT_EQ(model.groups[1].flags, 0u);
    EXPECT_TRUE(log.has("DEBUG", "WMO group 1 loaded: 0 vertices, 0 indices, 0 batches"));
}

TEST(WMOGroupLoader, ReadsAWholeGroup) {
    LogCapture log;
    bool loaded = false;
    const WMOGroup g = loadOne(WmoGroupBuilder::sample().bytes(), &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(g.flags, 0x8u);
    EXPECT_EQ(g.boundsMax, (std::array<float, 3>{1, 1, 0}));
    EXPECT_EQ(g.portalStart, 1u);
    EXPECT_EQ(g.portalCount, 2u);
    EXPECT_EQ(g.fogIndices, (std::array<uint32_t, 4>{1, 2, 3, 4}));
    // 0x00010005 is kept whole here, while the liquid material below takes only its low 16 bits.
    EXPECT_EQ(g.liquidType, 0x00010005u);
    ASSERT_EQ(g.vertices.size(), 3u);
    EXPECT_EQ(g.vertices[1].position, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(g.vertices[2].texCoord, (std::array<float, 2>{0, 1}));
    // For one vertex, stored bytes B, G, R, A come out as R, G, B, A, so the logged first colour
    // (0, 0, 1, 1) of vertex 0 is the stored order.
    EXPECT_EQ(g.vertices[1].color, (std::array<float, 4>{0, 1, 0, 1}));  // stored B, G, R, A
    EXPECT_EQ(g.indices, (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(g.triangleFlags, std::vector<uint8_t>{0x20});
    ASSERT_EQ(g.batches.size(), 1u);
    EXPECT_EQ(g.batches[0].count, 3u);
    EXPECT_EQ(g.batches[0].maxIndex, 2u);
    EXPECT_EQ(g.batches[0].material, 1u);
    EXPECT_EQ(g.liquidHeights, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(g.liquidTileFlags, std::vector<uint8_t>{0x0F});
    EXPECT_EQ(g.liquid.materialId, 5u);  // from the low half of the liquid type
    EXPECT_TRUE(g.name.empty());
    // Sub-chunk lines print the tag as its raw bytes read in order, so MOPY appears as YPOM,
    // followed by its 32-bit value and its byte size.
    for (const char* line : {"  Group flags: 0x8 (exterior)", "  WMO sub-chunk: YPOM (0x4d4f5059) size=2",
                             "  MONR: 3 normals for 3 vertices", "    First normal: (0, 0, 1)",
                             "  MOTV: 3 tex coords for 3 vertices", "    First UV: (0, 0)",
                             "  MOCV: 3 vertex colors for 3 vertices", "    First color: (0, 0, 1, 1)",
                             "  Batch[0]: start=0 count=3 verts=[0-2] mat=1 flags=0",
                             "WMO group 0 loaded: 3 vertices, 3 indices, 1 batches"}) {
        EXPECT_TRUE(log.has("DEBUG", line)) << line;
    }
}

TEST(WMOGroupLoader, NamesInteriorAndExteriorFlags) {
    // 0x2008 logs INTERIOR and 0x8 logs exterior, so the 0x2000 bit picks the label; the flags are
    // kept unchanged either way.
    struct Case {
        uint32_t flags;
        const char* line;
    } cases[] = {{0x2008, "  Group flags: 0x2008 (INTERIOR)"}, {0x8, "  Group flags: 0x8 (exterior)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        WmoGroupHeaderFixture h;
        h.flags = c.flags;
        EXPECT_EQ(loadOne(WmoGroupBuilder().header(h).bytes()).flags, c.flags);
        EXPECT_TRUE(log.has("DEBUG", c.line));
    }
}

TEST(WMOGroupLoader, ReadsTriangleFlagsFromEveryOtherByte) {
    LogCapture log;
    // MOPY entries are two bytes with the flag in the first, so the 9s are skipped. Twenty-four
    // bytes give 12 flags, and the log line reports the byte size, not the entry count.
    EXPECT_EQ(loadOne(WmoGroupBuilder().subChunk("MOPY", {1, 9, 2, 9, 3, 9}).bytes()).triangleFlags,
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(loadOne(WmoGroupBuilder().subChunk("MOPY", std::vector<uint8_t>(24, 0)).bytes()).triangleFlags.size(),
              12u);
    EXPECT_TRUE(log.has("DEBUG", "  WMO sub-chunk: YPOM (0x4d4f5059) size=24"));
}

TEST(WMOGroupLoader, AttributesOnlyReachVerticesThatExist) {
    {
        // Only one normal is given for two vertices, so vertex 1 keeps the defaults: normal (0, 0,
        // 1), texCoord (0, 0) and white opaque colour.
        const WMOGroup g = loadOne(WmoGroupBuilder().positions({{1, 1, 1}, {2, 2, 2}}).normals({{1, 0, 0}}).bytes());
        ASSERT_EQ(g.vertices.size(), 2u);
        EXPECT_EQ(g.vertices[0].normal, (std::array<float, 3>{1, 0, 0}));
        EXPECT_EQ(g.vertices[1].normal, (std::array<float, 3>{0, 0, 1}));
        EXPECT_EQ(g.vertices[1].texCoord, (std::array<float, 2>{0, 0}));
        EXPECT_EQ(g.vertices[1].color, (std::array<float, 4>{1, 1, 1, 1}));
    }
    {
        LogCapture log;
        // MONR comes before MOVT, so there are no vertices when normals are read. They are
        // dropped, and the vertex added later keeps the default normal.
        const WMOGroup g = loadOne(WmoGroupBuilder().normals({{1, 0, 0}}).positions({{1, 1, 1}}).bytes());
        EXPECT_TRUE(log.has("DEBUG", "  MONR: 1 normals for 0 vertices"));
        EXPECT_FALSE(log.contains("First normal"));
        EXPECT_EQ(g.vertices.at(0).normal, (std::array<float, 3>{0, 0, 1}));
    }
    {
        // 0xFFFF8000 is stored as bytes 00 80 FF FF (B, G, R, A), which gives R = 1, G = 128/255,
        // B = 0, A = 1.
        const WMOGroup g = loadOne(WmoGroupBuilder().positions({{0, 0, 0}}).colors({0xFFFF8000}).bytes());
        EXPECT_FLOAT_EQ(g.vertices[0].color[0], 1.0f);
        EXPECT_FLOAT_EQ(g.vertices[0].color[1], 128.0f / 255.0f);
        EXPECT_FLOAT_EQ(g.vertices[0].color[2], 0.0f);
        EXPECT_FLOAT_EQ(g.vertices[0].color[3], 1.0f);
    }
}

TEST(WMOGroupLoader, MakesOneBatchWhenTheFileHasNone) {
    struct Case {
        size_t indices;
        uint16_t count;
    } cases[] = {{36, 36}, {70000, 4464}};  // the count field keeps the low 16 bits
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indices);
        const WMOGroup g = loadOne(
            WmoGroupBuilder().positions({{0, 0, 0}}).indices(std::vector<uint16_t>(c.indices, 0)).bytes());
        ASSERT_EQ(g.batches.size(), 1u);
        EXPECT_EQ(g.batches[0].startIndex, 0u);
        EXPECT_EQ(g.batches[0].count, c.count);
        EXPECT_EQ(g.batches[0].maxIndex, 0u);
        EXPECT_EQ(g.batches[0].material, 0u);
    }
}

TEST(WMOGroupLoader, LimitsItsChattyLines) {
    LogCapture log;
    WmoGroupBuilder b;
    b.batches(std::vector<varnu::test::WmoBatchFixture>(16));
    // Thirty empty MOBN sub-chunks add to the batch sub-chunk, so more sub-chunks exist than the
    // 30 lines expected below.
    for (int i = 0; i < 30; ++i) b.subChunk("MOBN", {});
    EXPECT_EQ(loadOne(b.bytes()).batches.size(), 16u);
    size_t subChunkLines = 0, batchLines = 0;
    for (const std::string& m : log.messages()) {
        // rfind with position 0 matches only at the start, so this counts lines that begin with
        // the prefix.
        subChunkLines += m.rfind("  WMO sub-chunk: ", 0) == 0;
        batchLines += m.rfind("  Batch[", 0) == 0;
    }
    // All 16 batches load, but only 30 sub-chunk lines and 15 batch lines are logged.
    EXPECT_EQ(subChunkLines, 30u);
    EXPECT_EQ(batchLines, 15u);
}

TEST(WMOGroupLoader, ReadsLiquidHeightsInEitherEntrySize) {
    ByteWriter full, heightsOnly;
    for (int i = 0; i < 4; ++i) full.u32(0xDEADBEEF).f32(10.0f + i);  // heights at 34, 42, 50, 58
    full.u8(0x42);                                                     // tile flag at 62
    for (int i = 0; i < 4; ++i) heightsOnly.f32(20.0f + i);            // heights at 30, 34, 38, 42
    heightsOnly.u8(0x43);                                              // tile flag at 46
    struct Case {
        const char* name;
        std::vector<uint8_t> rest;
        std::vector<float> heights;
        uint8_t tileFlag;
    } cases[] = {
        {"63 bytes", full.take(), {10, 11, 12, 13}, 0x42},
        {"47 bytes", heightsOnly.take(), {20, 21, 22, 23}, 0x43},
        {"30 bytes", {}, {7.5f, 7.5f, 7.5f, 7.5f}, 0},  // corner height stands in, the flag is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The header has 2 by 2 vertices and 1 by 1 tiles, giving 4 vertices and 1 tile after the
        // 30-byte header. With 8-byte entries that is 30 + 32 + 1 = 63 bytes, and with 4-byte
        // heights it is 30 + 16 + 1 = 47 bytes.
        const WMOGroup g = loadOne(WmoGroupBuilder().liquid({2, 2, 1, 1, {1, 2, 7.5f}, 3}, c.rest).bytes());
        EXPECT_EQ(g.liquid.xVerts, 2u);
        EXPECT_EQ(g.liquid.corner, (std::array<float, 3>{1, 2, 7.5f}));
        EXPECT_EQ(g.liquid.materialId, 3u);
        EXPECT_EQ(g.liquidHeights, c.heights);
        EXPECT_EQ(g.liquidTileFlags, std::vector<uint8_t>{c.tileFlag});
    }
}

TEST(WMOGroupLoader, LiquidMaterialFallsBackToTheGroupLiquidType) {
    WmoGroupHeaderFixture h;
    h.liquidType = 0x00010005;
    // An empty liquid fixture leaves the material 0, so the loader takes the low 16 bits of the
    // header's liquidType: 0x00010005 gives 5.
    EXPECT_EQ(loadOne(WmoGroupBuilder().header(h).liquid({}, {}).bytes()).liquid.materialId, 5u);
}

TEST(WMOGroupLoader, HostileLiquidCountsMakeNoHugeStandInLists) {
    // Counts near 2^32 by 2^32 would otherwise ask for billions of stand-in heights and flags.
    LogCapture log;
    const WMOGroup g = loadOne(
        WmoGroupBuilder().liquid({0xFFFFFFFF, 0xFFFFFFFF, 0x10000, 0x10000, {0, 0, 1}, 1}, {}).bytes());
    EXPECT_EQ(g.liquid.xVerts, 0xFFFFFFFFu);
    EXPECT_TRUE(g.liquidHeights.empty());
    EXPECT_TRUE(g.liquidTileFlags.empty());
    // The vertex count is computed in 64 bits: (2^32 - 1)^2 = 18446744065119617025. The tiles are
    // 0x10000 × 0x10000 = 4294967296. Both are refused, so no default lists are built.
    EXPECT_TRUE(log.contains("WMO liquid: 18446744065119617025 vertices without heights exceed"));
    EXPECT_TRUE(log.contains("WMO liquid: 4294967296 tiles without flags exceed"));

    // Present heights are read however many there are; only missing tile flags are refused.
    const WMOGroup partly =
        loadOne(WmoGroupBuilder().liquid({1, 1, 0xFFFF, 0xFFFF, {0, 0, 1}, 1}, floatsAsBytes({4.0f})).bytes());
    // A 1 by 1 vertex grid with one height present reads that height, while 0xFFFF × 0xFFFF
    // missing tile flags are refused and the list stays empty.
    EXPECT_EQ(partly.liquidHeights, std::vector<float>{4.0f});
    EXPECT_TRUE(partly.liquidTileFlags.empty());
}

TEST(WMOGroupLoader, StopsAtChunksThatPassTheirBound) {
    {
        // A sub-chunk running past the MOGP end ends the sub-chunk walk; the next MOGP is still read.
        ByteWriter second;
        second.bytes(WmoGroupBuilder().positions({{5, 5, 5}}).indices({0, 0, 0}).bytes());
        // The first 12 bytes are the MVER chunk (8-byte chunk header plus a 4-byte version),
        // leaving just the second MOGP to append.
        const std::vector<uint8_t> secondGroup(second.data().begin() + 12, second.data().end());  // drop its MVER
        std::vector<uint8_t> bytes =
            WmoGroupBuilder().positions({{1, 1, 1}}).subChunk("MOVI", {0, 0}, 1000).positions({{2, 2, 2}}).bytes();
        bytes.insert(bytes.end(), secondGroup.begin(), secondGroup.end());
        bool loaded = false;
        const WMOGroup g = loadOne(bytes, &loaded);
        EXPECT_TRUE(loaded);
        ASSERT_EQ(g.vertices.size(), 2u);
        // The vertices are {1,1,1} from the first MOGP and {5,5,5} from the appended one, and the
        // three indices come from the appended group too.
        EXPECT_EQ(g.vertices[1].position, (std::array<float, 3>{5, 5, 5}));
        EXPECT_EQ(g.indices.size(), 3u);
    }
    {
        // A top-level size near 4 GiB ends the walk rather than wrapping to an earlier position.
        std::vector<uint8_t> bytes = WmoGroupBuilder().positions({{1, 1, 1}}).indices({0, 0, 0}).bytes();
        // Bytes 4 to 7 are MVER's little-endian size. 8 + 0xFFFFFFF8 is 2^32, which would wrap to
        // 0 in 32 bits, so the walk must end here and the group stays empty.
        bytes[4] = 0xF8;  // MVER's size becomes 0xFFFFFFF8
        bytes[5] = bytes[6] = bytes[7] = 0xFF;
        bool loaded = true;
        EXPECT_TRUE(loadOne(bytes, &loaded).vertices.empty());
        EXPECT_FALSE(loaded);
    }
}

TEST(WMOGroupLoader, NeedsBothVerticesAndIndices) {
    bool loaded = true;
    // Each case fails: positions without indices, then indices without positions.
    loadOne(WmoGroupBuilder().positions({{1, 1, 1}}).bytes(), &loaded);
    EXPECT_FALSE(loaded);
    loadOne(WmoGroupBuilder().indices({0, 0, 0}).bytes(), &loaded);
    EXPECT_FALSE(loaded);
}

TEST(WMOGroupLoader, AddsToTheSameGroupWhenCalledTwice) {
    WMOModel model = modelWithSlots(1);
    const std::vector<uint8_t> bytes = WmoGroupBuilder::sample().bytes();
    ASSERT_TRUE(WMOLoader::loadGroup(bytes, model, 0));
    ASSERT_TRUE(WMOLoader::loadGroup(bytes, model, 0));
    // Vertices are appended (3 + 3), while triangle flags and liquid heights are replaced on each
    // load.
    EXPECT_EQ(model.groups[0].vertices.size(), 6u);
    EXPECT_EQ(model.groups[0].triangleFlags.size(), 1u);  // rewritten, not appended
    EXPECT_EQ(model.groups[0].liquidHeights.size(), 4u);
}

// A cut group file is refused with one line that says what was cut.
TEST(WMOGroupLoader, EveryPrefixOfAGroupIsRefusedCleanly) {
    const std::vector<uint8_t> full = WmoGroupBuilder::sample().bytes();
    // 12 bytes of MVER plus the 8-byte MOGP header come before the group payload.
    const uint32_t groupChunkSize = static_cast<uint32_t>(full.size() - 20);  // after MVER and MOGP's header
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        LogCapture log;
        bool loaded = true;
        const WMOGroup g = loadOne(std::vector<uint8_t>(full.begin(), full.begin() + n), &loaded);
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(g.vertices.empty());
        std::vector<varnu::test::LogLine> reasons;
        for (const auto& line : log.lines()) {
            if (line.level == "WARN" || line.level == "ERROR") reasons.push_back(line);
        }
        ASSERT_EQ(reasons.size(), 1u);
        // Below 20 bytes there is one ERROR. From 20 on there is exactly one WARN giving MOGP's
        // declared size and the n - 20 bytes left.
        if (n < 20) {
            EXPECT_EQ(reasons[0].message, "WMO group file too small");
        } else {
            EXPECT_EQ(reasons[0].level, "WARN");
            EXPECT_EQ(reasons[0].message, "WMO group file cut short: chunk MOGP needs " + std::to_string(groupChunkSize) +
                                              " bytes, only " + std::to_string(n - 20) + " remain");
        }
    }
}

TEST(WMOGroupLoader, ReadsTheRealTrollTentGroup) {
    // Binds each path to its file in the real-data set; the group file is the first group of the
    // root file.
    VARNU_REQUIRE_REALDATA(rootPath, "wmo/blizzardry_trolltent.wmo");
    VARNU_REQUIRE_REALDATA(groupPath, "wmo/blizzardry_trolltent_000.wmo");
    WMOModel model = WMOLoader::load(varnu::readFileBytes(rootPath));
    ASSERT_EQ(model.groups.size(), 1u);
    ASSERT_TRUE(WMOLoader::loadGroup(varnu::readFileBytes(groupPath), model, 0));
    const WMOGroup& g = model.groups[0];
    EXPECT_EQ(g.vertices.size(), 1268u);
    EXPECT_EQ(g.indices.size(), 1228u * 3);
    EXPECT_EQ(g.triangleFlags.size(), 1228u);
    EXPECT_EQ(g.batches.size(), 3u);
    // Every index must name an existing vertex, and every batch material must name a root
    // material.
    for (uint16_t index : g.indices) ASSERT_LT(index, g.vertices.size());
    for (const varnu::WMOBatch& batch : g.batches) EXPECT_LT(batch.material, model.materials.size());

    std::vector<uint8_t> cut = varnu::readFileBytes(groupPath);
    // Halving the group file leaves MOGP incomplete, so the cut-short warning is expected.
    cut.resize(cut.size() / 2);
    LogCapture log;
    WMOModel again = WMOLoader::load(varnu::readFileBytes(rootPath));
    EXPECT_FALSE(WMOLoader::loadGroup(cut, again, 0));
    EXPECT_TRUE(log.contains("WMO group file cut short: chunk MOGP needs "));
}
