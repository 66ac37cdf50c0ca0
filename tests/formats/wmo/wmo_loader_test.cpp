/*
 * Drives WMOLoader::load over root files from WmoRootBuilder, raw chunk payloads and real data,
 * checking the returned WMOModel and the LogCapture lines. The tests show the chunk walk reading
 * header counts and colour, name blocks whose offsets are relative to their own block, and
 * fixed-size record lists that drop a trailing partial record. They also show how the walk stops
 * at a chunk that passes the end while keeping what it read before. A last test checks
 * readCStringAt's bounds on offsets.
 */
#include "formats/wmo/wmo_loader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/realdata.h"
#include "tests/support/wmo_builder.h"

using namespace std::string_literals;
using varnu::WMOLoader;
using varnu::WMOModel;
using varnu::test::ByteWriter;
using varnu::test::LogCapture;
using varnu::test::WmoHeaderFixture;
using varnu::test::WmoRootBuilder;

namespace {

// Builds a default header with only the group count changed, so the slot count can be tested
// alone.
WmoHeaderFixture headerWithGroups(uint32_t groups) {
    WmoHeaderFixture h;
    h.groups = groups;
    return h;
}

}  // namespace

TEST(WMOLoader, RefusesBuffersTooSmallForAChunk) {
    LogCapture log;
    // Seven bytes cannot hold an 8-byte chunk header.
    const WMOModel tiny = WMOLoader::load(std::vector<uint8_t>(7, 0));
    EXPECT_TRUE(log.has("ERROR", "WMO data too small"));
    EXPECT_EQ(tiny.nGroups, 0u);
    EXPECT_TRUE(tiny.groups.empty());

    LogCapture quiet;
    // An unknown chunk is skipped without a log line and leaves no groups.
    const WMOModel empty = WMOLoader::load(WmoRootBuilder().chunk("XXXX", {}).bytes());
    EXPECT_TRUE(quiet.messages().empty());
    EXPECT_EQ(empty.nGroups, 0u);
    EXPECT_TRUE(empty.groups.empty());
}

TEST(WMOLoader, ClampsTheGroupCountAndMakesOneEmptySlotPerGroup) {
    LogCapture log;
    // 5000 is logged as read, then clamped to 4096. Slots are made for the clamped count, each
    // empty with flags 0.
    const WMOModel model = WMOLoader::load(WmoRootBuilder().header(headerWithGroups(5000)).bytes());
    EXPECT_TRUE(log.has("DEBUG", "WMO header: nTextures=0 nGroups=5000"));
    EXPECT_TRUE(log.has("WARN", "WMO: nGroups=5000 exceeds sanity cap 4096, clamping"));
    EXPECT_EQ(model.nGroups, 4096u);
    ASSERT_EQ(model.groups.size(), 4096u);
    EXPECT_TRUE(model.groups[4095].vertices.empty());
    EXPECT_EQ(model.groups[4095].flags, 0u);

    LogCapture atCap;
    // Exactly 4096 is at the cap, so no warning is logged.
    EXPECT_EQ(WMOLoader::load(WmoRootBuilder().header(headerWithGroups(4096)).bytes()).groups.size(), 4096u);
    EXPECT_FALSE(atCap.contains("exceeds sanity cap"));
}

TEST(WMOLoader, ReadsNameBlocksByteForByte) {
    {
        LogCapture log;
        // a.blp takes bytes 0 to 5 and a padding NUL takes byte 6, so b.blp starts at 7. Empty
        // strings from padding are skipped, and each name's offset maps to its index.
        const WMOModel m = WMOLoader::load(WmoRootBuilder().names("MOTX", "a.blp\0\0b.blp\0"s).bytes());
        EXPECT_EQ(m.textures, (std::vector<std::string>{"a.blp", "b.blp"}));
        EXPECT_EQ(m.textureIndexByOffset, (std::unordered_map<uint32_t, uint32_t>{{0, 0}, {7, 1}}));
        EXPECT_TRUE(log.has("DEBUG", "MOTX chunk: 13 bytes"));
    }
    {
        LogCapture log;
        // Doodad names are keyed by offset: x.m2 plus its NUL is 5 bytes, one pad follows, so y.m2
        // sits at 6.
        const WMOModel m = WMOLoader::load(WmoRootBuilder().names("MODN", "x.m2\0\0y.m2\0"s).bytes());
        EXPECT_EQ(m.doodadNames, (std::unordered_map<uint32_t, std::string>{{0, "x.m2"}, {6, "y.m2"}}));
        EXPECT_TRUE(log.has("DEBUG", "Loaded 2 doodad names"));
    }
    {
        // A group-name block that starts with NULs yields no names even though hall follows, but
        // all 7 raw bytes are kept in groupNameBlock.
        const WMOModel m = WMOLoader::load(WmoRootBuilder().names("MOGN", "\0\0hall\0"s).bytes());
        EXPECT_TRUE(m.groupNames.empty());
        EXPECT_EQ(m.groupNameBlock.size(), 7u);
    }
    {
        const WMOModel m = WMOLoader::load(WmoRootBuilder().names("MOGN", "hall\0tower\0"s).bytes());
        EXPECT_EQ(m.groupNames, (std::vector<std::string>{"hall", "tower"}));
    }
}

TEST(WMOLoader, SecondTextureBlockMapsOffsetsToItsOwnNames) {
    const WMOModel m =
        WMOLoader::load(WmoRootBuilder().names("MOTX", "a.blp\0"s).names("MOTX", "\0\0c.blp\0"s).bytes());
    ASSERT_EQ(m.textures, (std::vector<std::string>{"a.blp", "c.blp"}));
    EXPECT_EQ(m.textures[m.textureIndexByOffset.at(2)], "c.blp");
    EXPECT_EQ(m.textures[m.textureIndexByOffset.at(0)], "a.blp");
}

TEST(WMOLoader, MaterialKeepsTheFileOffsetWhichResolvesToTheRightName) {
    // wall.blp is 8 characters plus a NUL and three pads, so roof.blp starts at offset 12.
    const WMOModel m = WMOLoader::load(WmoRootBuilder()
                                           .names("MOTX", "wall.blp\0\0\0\0roof.blp\0\0\0\0"s)
                                           .materials({{1, 2, 3, 12, 0xAABBCCDD, 0, 0x11, 99, 0x22}})
                                           .bytes());
    ASSERT_EQ(m.materials.size(), 1u);
    const varnu::WMOMaterial& mat = m.materials[0];
    EXPECT_EQ(mat.flags, 1u);
    EXPECT_EQ(mat.shader, 2u);
    EXPECT_EQ(mat.blendMode, 3u);
    // Texture fields keep the raw offset, and textureIndexByOffset turns 12 into index 1 and 0
    // into index 0.
    EXPECT_EQ(mat.texture1, 12u);  // the offset, not the index 1
    EXPECT_EQ(mat.color1, 0xAABBCCDDu);
    EXPECT_EQ(mat.texture2, 0u);
    EXPECT_EQ(mat.color2, 0x11u);
    EXPECT_EQ(mat.texture3, 99u);
    EXPECT_EQ(mat.color3, 0x22u);
    EXPECT_EQ(m.textures[m.textureIndexByOffset.at(mat.texture1)], "roof.blp");
    EXPECT_EQ(m.textures[m.textureIndexByOffset.at(mat.texture2)], "wall.blp");
    EXPECT_EQ(m.textureIndexByOffset.count(mat.texture3), 0u);  // names no texture: left to the user
}

TEST(WMOLoader, IgnoresTheTailOfARecordList) {
    LogCapture log;
    // A 64-byte material record leaves a 36-byte tail. Byte 64 would be the flags of a second
    // record, so 9 must not appear anywhere.
    std::vector<uint8_t> payload(100, 0);
    payload[0] = 7;
    payload[64] = 9;  // the start of a 36-byte tail
    const WMOModel m = WMOLoader::load(WmoRootBuilder().chunk("MOMT", payload).bytes());
    ASSERT_EQ(m.materials.size(), 1u);
    EXPECT_EQ(m.materials[0].flags, 7u);
    EXPECT_TRUE(log.has("DEBUG", "WMO materials: 1"));
}

TEST(WMOLoader, ReadsPlacementNameOffsetsAndColours) {
    const WMOModel m = WMOLoader::load(WmoRootBuilder()
                                           .doodads({{0x12000005, {1, 2, 3}, {0.1f, 0.2f, 0.3f, 0.9f}, 1.5f, 0xFFFF8000}})
                                           .bytes());
    ASSERT_EQ(m.doodads.size(), 1u);
    const varnu::WMODoodad& d = m.doodads[0];
    // 0x12000005 keeps only its low 24 bits as the name offset, giving 5.
    EXPECT_EQ(d.nameOffset, 5u);
    EXPECT_EQ(d.position, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(d.rotation, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.9f}));
    EXPECT_EQ(d.scale, 1.5f);
    // The colour 0xFFFF8000 is stored B, G, R, A, so red is 0xFF, green is 0x80 and blue is 0x00,
    // as in group vertex colours.
    EXPECT_FLOAT_EQ(d.color[0], 1.0f);
    EXPECT_FLOAT_EQ(d.color[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(d.color[2], 0.0f);
    EXPECT_FLOAT_EQ(d.color[3], 1.0f);
}

TEST(WMOLoader, ReadsTheHeaderColourAndBounds) {
    WmoHeaderFixture h;
    h.textures = 3;
    h.groups = 2;
    h.portals = 4;
    h.lights = 5;
    h.doodadNames = 6;
    h.doodads = 7;
    h.doodadSets = 8;
    h.ambientBGRA = 0x40302010;  // bytes 0x10, 0x20, 0x30, 0x40
    h.boundsMin = {-1, -2, -3};
    h.boundsMax = {4, 5, 6};
    const WMOModel m = WMOLoader::load(WmoRootBuilder().version(17).header(h).bytes());
    EXPECT_EQ(m.version, 17u);
    EXPECT_EQ(m.nTextures, 3u);
    EXPECT_EQ(m.nGroups, 2u);
    EXPECT_EQ(m.nPortals, 4u);
    EXPECT_EQ(m.nLights, 5u);
    EXPECT_EQ(m.nDoodadNames, 6u);
    EXPECT_EQ(m.nDoodadDefs, 7u);
    EXPECT_EQ(m.nDoodadSets, 8u);
    // 0x40302010 is stored as bytes 10 20 30 40 (B, G, R, A), so red is 0x30, green 0x20 and blue
    // 0x10.
    EXPECT_FLOAT_EQ(m.ambientColor[0], 0x30 / 255.0f);
    EXPECT_FLOAT_EQ(m.ambientColor[1], 0x20 / 255.0f);
    EXPECT_FLOAT_EQ(m.ambientColor[2], 0x10 / 255.0f);
    EXPECT_EQ(m.boundsMin, (std::array<float, 3>{-1, -2, -3}));
    EXPECT_EQ(m.boundsMax, (std::array<float, 3>{4, 5, 6}));
    // Two header groups give two empty slots.
    EXPECT_EQ(m.groups.size(), 2u);
}

TEST(WMOLoader, HeaderOfZeroDeclaredBytesReadsTheBytesThatFollow) {
    // MOHD declaring 0 bytes, then a MOTX: the header fields come from the MOTX chunk's bytes.
    ByteWriter following;
    // These two words follow the XXXX chunk header and become nPortals and nLights.
    following.u32(5).u32(3);
    const std::vector<uint8_t> bytes =
        WmoRootBuilder().chunk("MOHD", {}).chunk("XXXX", following.take()).names("MOTX", "a.blp\0"s).bytes();
    const WMOModel m = WMOLoader::load(bytes);
    // The header fields are read in order from the bytes after MOHD's own header: XXXX's tag bytes
    // as a 32-bit value, then its size 8, then 5 and 3.
    EXPECT_EQ(m.nTextures, varnu::loadU32LE(reinterpret_cast<const uint8_t*>("XXXX")));
    EXPECT_EQ(m.nGroups, 8u);  // the XXXX chunk's size
    EXPECT_EQ(m.nPortals, 5u);
    EXPECT_EQ(m.nLights, 3u);
    EXPECT_EQ(m.textures, std::vector<std::string>{"a.blp"});  // the walk went on after MOHD

    // Cut inside the bounds: the fields whose bytes are missing read as 0, the earlier ones stay.
    WmoHeaderFixture h;
    h.groups = 2;
    h.boundsMin = {1, 2, 3};
    std::vector<uint8_t> cut = WmoRootBuilder().chunk("MOHD", {}).bytes();
    const std::vector<uint8_t> full = WmoRootBuilder().header(h).bytes();
    // Skipping full's first 8 bytes drops its MOHD chunk header, and 42 header bytes end inside
    // boundsMin[1]. Fields past the end read as 0.
    cut.insert(cut.end(), full.begin() + 8, full.begin() + 8 + 42);  // up to the middle of boundsMin[1]
    const WMOModel partial = WMOLoader::load(cut);
    EXPECT_EQ(partial.nGroups, 2u);
    EXPECT_EQ(partial.boundsMin, (std::array<float, 3>{1, 0, 0}));
}

TEST(WMOLoader, ReadsPortalsLightsGroupInfosAndDoodadSets) {
    LogCapture log;
    // The sample root has one portal of four vertices, two portal refs, two group infos, one
    // light, one doodad set and two doodads.
    const WMOModel m = WMOLoader::load(WmoRootBuilder::sample().bytes());
    ASSERT_EQ(m.portals.size(), 1u);
    EXPECT_EQ(m.portals[0].startVertex, 0u);
    EXPECT_EQ(m.portals[0].vertexCount, 4u);
    ASSERT_EQ(m.portalVertices.size(), 4u);
    EXPECT_EQ(m.portalVertices[2], (std::array<float, 3>{4, 0, 4}));
    ASSERT_EQ(m.portalRefs.size(), 2u);
    EXPECT_EQ(m.portalRefs[1].groupIndex, 1u);
    // The side field is signed, so -1 comes back negative.
    EXPECT_EQ(m.portalRefs[1].side, -1);
    ASSERT_EQ(m.groupInfos.size(), 2u);
    EXPECT_EQ(m.groupInfos[1].flags, 0x8u);
    EXPECT_EQ(m.groupInfos[1].boundsMax, (std::array<float, 3>{10, 10, 8}));
    EXPECT_EQ(m.groupInfos[1].nameOffset, 5);
    ASSERT_EQ(m.lights.size(), 1u);
    EXPECT_EQ(m.lights[0].type, 1u);
    EXPECT_EQ(m.lights[0].color, (std::array<uint8_t, 4>{0xFF, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(m.lights[0].position, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(m.lights[0].intensity, 0.5f);
    EXPECT_EQ(m.lights[0].attenuationEnd, 6.0f);
    ASSERT_EQ(m.doodadSets.size(), 1u);
    // The set name fills 18 characters and is followed by a NUL.
    EXPECT_EQ(std::string(m.doodadSets[0].name.data(), 18), "Set_$DefaultGlobal");
    EXPECT_EQ(m.doodadSets[0].name[18], '\0');
    EXPECT_EQ(m.doodadSets[0].firstDoodad, 0u);
    EXPECT_EQ(m.doodadSets[0].doodadCount, 2u);
    ASSERT_EQ(m.doodads.size(), 2u);
    EXPECT_EQ(m.doodadNames.at(m.doodads[1].nameOffset), "chair.m2");
    for (const char* line : {"WMO materials: 2", "WMO group info: 2", "WMO portals: 1", "WMO portal refs: 2",
                             "WMO lights: 1", "WMO doodad sets: 1", "WMO doodads: 2"}) {
        EXPECT_TRUE(log.has("DEBUG", line)) << line;
    }
}

TEST(WMOLoader, ReadsTwoLightsFromTheirOwnRecords) {
    std::vector<uint8_t> payload(96, 0);
    payload[0] = 2;
    payload[48] = 3;
    // Light records are 48 bytes, so byte 48 is the second light's type. Byte 95 is the high byte
    // of its last float, attenuationEnd, which makes 0x3F000000.
    payload[95] = 0x3F;  // attenuationEnd of the second light: 0x3F000000 = 0.5
    const WMOModel m = WMOLoader::load(WmoRootBuilder().chunk("MOLT", payload).bytes());
    ASSERT_EQ(m.lights.size(), 2u);
    EXPECT_EQ(m.lights[0].type, 2u);
    EXPECT_EQ(m.lights[1].type, 3u);
    EXPECT_EQ(m.lights[1].attenuationEnd, 0.5f);
}

TEST(WMOLoader, KeepsWhatCameBeforeAChunkThatPassesTheEnd) {
    LogCapture log;
    // MOMT declares 0xFFFFFFF0 bytes but carries 64, which passes the buffer end. The walk stops
    // with a warning after the header and MOTX were kept.
    const WMOModel m = WMOLoader::load(WmoRootBuilder()
                                           .header(headerWithGroups(3))
                                           .names("MOTX", "a.blp\0"s)
                                           .chunk("MOMT", std::vector<uint8_t>(64, 0), 0xFFFFFFF0u)
                                           .bytes());
    EXPECT_TRUE(log.has("WARN", "Chunk extends beyond file"));
    EXPECT_EQ(m.textures, std::vector<std::string>{"a.blp"});
    EXPECT_TRUE(m.materials.empty());
    EXPECT_EQ(m.groups.size(), 3u);
}

TEST(WMOLoader, EveryPrefixOfABuildingLoadsWithoutHarm) {
    const std::vector<uint8_t> full = WmoRootBuilder::sample().bytes();
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        LogCapture log;
        const WMOModel m = WMOLoader::load(std::vector<uint8_t>(full.begin(), full.begin() + n));
        // Whatever the cut, the slot count matches nGroups, and the doodad list never grows past
        // the sample's two.
        EXPECT_EQ(m.groups.size(), m.nGroups);
        EXPECT_LE(m.doodads.size(), 2u);
        // Prefixes under 8 bytes cannot hold a chunk header and must log the error.
        if (n < 8) {
            EXPECT_TRUE(log.has("ERROR", "WMO data too small"));
        }
    }
}

TEST(WMOLoader, ReadsTheRealTrollTent) {
    VARNU_REQUIRE_REALDATA(path, "wmo/blizzardry_trolltent.wmo");
    const WMOModel m = WMOLoader::load(varnu::readFileBytes(path));
    EXPECT_EQ(m.version, 17u);
    EXPECT_EQ(m.nGroups, 1u);
    EXPECT_EQ(m.groups.size(), 1u);
    ASSERT_EQ(m.materials.size(), 3u);
    ASSERT_EQ(m.textures.size(), 3u);
    EXPECT_EQ(m.doodadSets.size(), 1u);
    EXPECT_EQ(m.groupInfos.size(), 1u);
    // The materials' texture offsets (0, 52, 104) are not indices; each resolves to its own name.
    EXPECT_EQ(m.materials[1].texture1, 52u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(m.textureIndexByOffset.count(m.materials[i].texture1), 1u);
        EXPECT_EQ(m.textureIndexByOffset.at(m.materials[i].texture1), i);
    }
    EXPECT_EQ(m.textures[1], "DUNGEONS\\TEXTURES\\WOOD\\BM_TROLL_SUPPORTS01.BLP");
}

TEST(ReadCStringAt, StopsAtTheFirstNulOrTheEndOfTheBuffer) {
    const std::vector<uint8_t> bytes = {'a', 'b', 0, 'c', 'd'};
    // Reading stops at the NUL or the buffer end. An offset at or past the size gives an empty
    // string, including 0xFFFFFFFF.
    EXPECT_EQ(varnu::readCStringAt(bytes, 0), "ab");
    EXPECT_EQ(varnu::readCStringAt(bytes, 2), "");
    EXPECT_EQ(varnu::readCStringAt(bytes, 3), "cd");
    EXPECT_EQ(varnu::readCStringAt(bytes, 5), "");
    EXPECT_EQ(varnu::readCStringAt(bytes, 0xFFFFFFFFu), "");
}
