/*
 * Builds ADT files and single map-chunk payloads with the test builders, loads them through
 * ADTLoader, and checks the chunks and water layers it produces. The tests cover header fields,
 * the three offset styles, alpha maps sized by their MCAL header, and sub-chunks skipped when
 * their offsets or sizes do not fit. They also cover texture layers kept to four, short sub-chunk
 * readers and height lookup, plus chunk slots past 256. LogCapture collects the loader's messages
 * so tests can match them by level and text. One test reads a real tile and compares each alpha
 * map with the MCAL size walked from the file by hand.
 */
#include "formats/adt/adt_loader.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "tests/support/adt_builder.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/realdata.h"

using varnu::ADTChunk;
using varnu::ADTLoader;
using varnu::ADTTerrain;
using namespace varnu::test;

namespace {

// A map chunk with every field and sub-chunk set to something recognisable.
AdtMapChunk richChunk(AdtOffsets offsets) {
    AdtMapChunk c;
    c.flags = 0x8;
    c.indexX = 5;
    c.indexY = 9;
    c.areaId = 1519;
    c.holes = 0x1a2b;
    for (size_t i = 0; i < 16; ++i) c.lowQualityTextureMap[i] = static_cast<uint8_t>(0xA0 + i);
    for (size_t i = 0; i < 8; ++i) c.noEffectDoodad[i] = static_cast<uint8_t>(0x10 + i);
    c.position = {100.0f, -200.0f, 42.5f};
    // 145 heights of 0.5·i, so the last one reads back as 72.
    std::vector<float> heights(145);
    for (size_t i = 0; i < heights.size(); ++i) heights[i] = 0.5f * static_cast<float>(i);
    c.heights = heights;
    // i·7 wraps in int8_t; the test compares against the same cast, so the wrap does not matter.
    std::vector<int8_t> normals(435);
    for (size_t i = 0; i < normals.size(); ++i) normals[i] = static_cast<int8_t>(i * 7);
    c.normals = normals;
    // Each layer is {textureId, flags, alphaOffset, effectId}; the third reads its alpha from byte
    // 64.
    c.layers = {{3, 0, 0, 11}, {4, 0x100, 0, 12}, {5, 0x300, 64, 13}};
    std::vector<uint8_t> alpha(128);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<uint8_t>(i);
    c.alpha = alpha;
    std::array<uint8_t, 64> tiles{};
    // 81 water heights and 64 tile bytes make one MCLQ, which loads as a single water layer for
    // this chunk.
    c.liquid = mclqData(1.0f, 3.0f, std::vector<float>(81, 2.0f), tiles);
    c.offsets = offsets;
    return c;
}

// Chunks are written in vector order, so the i-th input lands in terrain.chunks[i].
ADTTerrain loadChunks(const std::vector<AdtMapChunk>& chunks) {
    AdtBuilder builder;
    for (const AdtMapChunk& c : chunks) builder.mapChunk(c);
    return ADTLoader::load(builder.bytes());
}

// One MCNK payload handed straight to the map-chunk reader as chunk 0.
ADTChunk parsePayload(const std::vector<uint8_t>& payload) {
    ADTTerrain terrain;
    // The payload excludes the 8-byte chunk header; index 0 picks the slot that is read back.
    ADTLoader::parseMCNK(payload.data(), payload.size(), 0, terrain);
    return terrain.chunks[0];
}

// The data size that each MCNK's own MCAL sub-chunk header states, walked straight from the file:
// the game counts a sub-chunk's offset from the MCNK chunk's header, where the MCAL header lies.
std::vector<uint32_t> mcalSizesOf(const std::vector<uint8_t>& file) {
    std::vector<uint32_t> sizes;
    varnu::ByteReader walk(file);
    uint32_t tag = 0, size = 0;
    while (walk.readU32(tag) && walk.readU32(size)) {
        // chunkStart is where the tag was read, eight bytes before the payload.
        const size_t chunkStart = walk.position() - 8;
        varnu::ByteReader body;
        // take moves walk past the whole payload, so the next round reads the following chunk's
        // header; a truncated chunk ends the walk.
        if (!walk.take(size, body)) break;
        if (tag != 0x4D434E4B) continue;  // MCNK
        uint32_t ofsAlpha = 0, mcalTag = 0, mcalSize = 0;
        varnu::ByteReader fields(file);
        // ofsAlpha is the 32-bit field 36 bytes into the MCNK payload, which starts eight bytes
        // after chunkStart.
        EXPECT_TRUE(fields.seek(chunkStart + 8 + 36) && fields.readU32(ofsAlpha));
        EXPECT_TRUE(fields.seek(chunkStart + ofsAlpha) && fields.readU32(mcalTag) && fields.readU32(mcalSize));
        EXPECT_EQ(mcalTag, 0x4D43414Cu);  // MCAL
        sizes.push_back(mcalSize);
    }
    return sizes;
}

// True when `bytes` hold the tag of some map-chunk sub-chunk as it stands in a file.
bool holdsSubChunkTag(const std::vector<uint8_t>& bytes) {
    // Tags are stored as little-endian numbers, so their letters stand reversed in the bytes.
    for (const char* tag : {"TVCM", "RNCM", "YLCM", "FRCM", "HSCM", "LACM", "QLCM", "ESCM"}) {
        if (std::search(bytes.begin(), bytes.end(), tag, tag + 4) != bytes.end()) return true;
    }
    return false;
}

// Compares every header field, the heights, normals and layers; alpha maps and water are compared
// by the callers. A layer-count mismatch returns from this helper only.
void expectSameChunk(const ADTChunk& a, const ADTChunk& b) {
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.indexX, b.indexX);
    EXPECT_EQ(a.indexY, b.indexY);
    EXPECT_EQ(a.areaId, b.areaId);
    EXPECT_EQ(a.holes, b.holes);
    EXPECT_EQ(a.noEffectDoodad, b.noEffectDoodad);
    EXPECT_EQ(a.lowQualityTextureMap, b.lowQualityTextureMap);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.heights, b.heights);
    EXPECT_EQ(a.hasHeights, b.hasHeights);
    EXPECT_EQ(a.normals, b.normals);
    ASSERT_EQ(a.layers.size(), b.layers.size());
    for (size_t i = 0; i < a.layers.size(); ++i) {
        EXPECT_EQ(a.layers[i].textureId, b.layers[i].textureId);
        EXPECT_EQ(a.layers[i].flags, b.layers[i].flags);
        EXPECT_EQ(a.layers[i].alphaOffset, b.layers[i].alphaOffset);
        EXPECT_EQ(a.layers[i].effectId, b.layers[i].effectId);
    }
}

}  // namespace

TEST(ADTChunks, ReadsEveryFieldAndSubChunk) {
    LogCapture log;
    const ADTTerrain terrain = loadChunks({richChunk(AdtOffsets::PayloadToHeader)});
    const ADTChunk& c = terrain.chunks[0];
    EXPECT_EQ(c.flags, 0x8u);
    EXPECT_EQ(c.indexX, 5u);
    EXPECT_EQ(c.indexY, 9u);
    EXPECT_EQ(c.areaId, 1519u);
    EXPECT_EQ(c.holes, 0x1a2b);
    EXPECT_EQ(c.lowQualityTextureMap[15], 0xAF);
    EXPECT_EQ(c.noEffectDoodad[7], 0x17);
    EXPECT_EQ(c.position, (std::array<float, 3>{100.0f, -200.0f, 42.5f}));
    ASSERT_TRUE(c.hasHeights);
    // 0.5 · 144 = 72.
    EXPECT_EQ(c.heights[144], 72.0f);
    EXPECT_EQ(c.normals[434], static_cast<int8_t>(434 * 7));
    ASSERT_EQ(c.layers.size(), 3u);
    EXPECT_EQ(c.layers[2].textureId, 5u);
    EXPECT_EQ(c.layers[2].alphaOffset, 64u);
    EXPECT_EQ(c.alphaMap.size(), 128u);
    EXPECT_EQ(c.alphaMap[127], 127);
    ASSERT_EQ(terrain.waterLayers[0].size(), 1u);  // the chunk's MCLQ
    EXPECT_EQ(terrain.waterLayers[0][0].liquidType, 1u);

    // 128 header bytes, then the MCVT sub-chunk; the other offsets follow from the sizes.
    EXPECT_TRUE(log.has("DEBUG", "MCNK[0] offsets: nLayers=3 height=128 normal=716 layer=1172 alpha=1228 "
                                 "sizeAlpha=136 size=2100 holes=0x1a2b"));
    // The expected offsets follow from the sizes: normal = 128 + 8 + 145·4 = 716, alpha = 1172 + 8
    // + 3·16 = 1228, and sizeAlpha = 8 + 128 = 136 counts the MCAL header along with its 128 map
    // bytes.
    EXPECT_TRUE(log.has("DEBUG", "MCNK sub-chunks have headers (MCVT magic found at offset 128)"));
}

TEST(ADTChunks, ThreeOffsetStylesGiveTheSameChunk) {
    const AdtOffsets styles[] = {AdtOffsets::PayloadToHeader, AdtOffsets::PayloadToData, AdtOffsets::ChunkToHeader};
    // The reference uses the same style as the first case, so every style is measured against one
    // fixed load.
    const ADTTerrain reference = loadChunks({richChunk(AdtOffsets::PayloadToHeader)});
    for (AdtOffsets style : styles) {
        SCOPED_TRACE(static_cast<int>(style));
        LogCapture log;
        const ADTTerrain terrain = loadChunks({richChunk(style)});
        expectSameChunk(terrain.chunks[0], reference.chunks[0]);
        ASSERT_EQ(terrain.waterLayers[0].size(), 1u);
        EXPECT_EQ(terrain.waterLayers[0][0].heights, reference.waterLayers[0][0].heights);
        // Only offsets that land on sub-chunk headers make the loader find the MCVT magic and log
        // it; the other two styles stay silent.
        EXPECT_EQ(log.contains("MCNK sub-chunks have headers"), style == AdtOffsets::PayloadToHeader);
        EXPECT_EQ(terrain.chunks[0].alphaMap, reference.chunks[0].alphaMap);
    }
}

// The alpha size that a header states counts the MCAL header wherever one is written, also in
// the game's layout, whose offset lands on the maps: the maps never take the next sub-chunk's
// header with them.
TEST(ADTChunks, AlphaMapIsExactlyItsMapsInEveryOffsetStyle) {
    const AdtOffsets styles[] = {AdtOffsets::PayloadToHeader, AdtOffsets::PayloadToData, AdtOffsets::ChunkToHeader};
    for (AdtOffsets style : styles) {
        // Lengths run from no map bytes at all to 4096, across every style.
        for (size_t length : {0u, 1u, 64u, 2048u, 4096u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(style)) + " / " + std::to_string(length));
            AdtMapChunk chunk = AdtMapChunk::flat(1.0f);
            chunk.offsets = style;
            chunk.alpha = std::vector<uint8_t>(length, 0xA5);
            chunk.liquid = mclqData(0.0f, 1.0f, {}, {});  // an MCLQ header right after the maps
            const ADTTerrain terrain = loadChunks({chunk});
            EXPECT_EQ(terrain.chunks[0].alphaMap, *chunk.alpha);
            // The MCLQ still loading shows that the alpha read stopped before its header.
            EXPECT_EQ(terrain.waterLayers[0].size(), 1u);
        }
    }
}

TEST(ADTChunks, RealTileAlphaMapsAreTheirMcalData) {
    VARNU_REQUIRE_REALDATA(path, "adt/blizzardry_Azeroth_38_46.adt");
    const std::vector<uint8_t> file = varnu::readFileBytes(path);
    const std::vector<uint32_t> sizes = mcalSizesOf(file);
    // A tile holds 256 map chunks, one per slot of terrain.chunks.
    ASSERT_EQ(sizes.size(), 256u);
    const ADTTerrain terrain = ADTLoader::load(file);
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(terrain.chunks[i].alphaMap.size(), sizes[i]);
        // An alpha map that ran into a neighbouring sub-chunk would carry that sub-chunk's tag.
        EXPECT_FALSE(holdsSubChunkTag(terrain.chunks[i].alphaMap));
        EXPECT_TRUE(terrain.waterLayers[i].empty());
    }
}

TEST(ADTChunks, RefusesSmallPayloadAndReadsBareHeader) {
    {
        LogCapture log;
        // 127 bytes is one short of the 128-byte header: the loader warns and leaves the chunk at
        // its defaults, though every byte is 0xFF.
        const ADTChunk c = parsePayload(std::vector<uint8_t>(127, 0xFF));
        EXPECT_TRUE(log.has("WARN", "MCNK chunk too small"));
        EXPECT_EQ(c.flags, 0u);
        EXPECT_EQ(c.position[0], 0.0f);
    }
    AdtMapChunk bare;
    bare.areaId = 12;
    bare.position = {1, 2, 3};
    std::vector<uint8_t> payload = mcnkPayload(bare);
    // Cut to exactly the header, every offset and count reads as zero, so no sub-chunk is read and
    // only the offsets line is logged.
    payload.resize(128);
    LogCapture log;
    const ADTChunk c = parsePayload(payload);
    EXPECT_TRUE(log.lines().size() == 1 && log.contains("MCNK[0] offsets: nLayers=0 height=0"));
    EXPECT_EQ(c.areaId, 12u);
    EXPECT_EQ(c.position, (std::array<float, 3>{1, 2, 3}));
    EXPECT_FALSE(c.hasHeights);
    EXPECT_TRUE(c.layers.empty());
    EXPECT_TRUE(c.alphaMap.empty());
}

TEST(ADTChunks, SkipsSubChunksThatDoNotFitAndReadsTheOthers) {
    const std::vector<uint8_t> whole = mcnkPayload(richChunk(AdtOffsets::PayloadToHeader));
    const uint32_t size = static_cast<uint32_t>(whole.size());
    struct Case {
        const char* name;
        size_t field;
        uint32_t value;
        bool heights, normals, layers, alpha, liquid;
    };
    // The heights need an 8-byte header plus 145·4 data bytes, 588 in all, so an offset of size −
    // 588 just fits and size − 587 is one byte short. Likewise alpha needs its stated 136 bytes,
    // so size − 135 falls one short. The wrapping values make offset plus length overflow 32 bits,
    // which must not land back inside the payload.
    const Case cases[] = {
        {"heights one byte short", kMcnkOfsHeight, size - 587, false, true, true, true, true},
        {"heights just fit", kMcnkOfsHeight, size - 588, true, true, true, true, true},
        {"heights offset wraps", kMcnkOfsHeight, 0xFFFFFFF0u, false, true, true, true, true},
        {"normals one byte short", kMcnkOfsNormal, size - 455, true, false, true, true, true},
        {"layers past the end", kMcnkOfsLayer, size - 47, true, true, false, true, true},
        {"layers offset wraps", kMcnkOfsLayer, 0xFFFFFFFFu, true, true, false, true, true},
        {"alpha past the end", kMcnkOfsAlpha, size - 135, true, true, true, false, true},
        {"alpha size wraps", kMcnkSizeAlpha, 0xFFFFFFFFu, true, true, true, false, true},
        {"liquid past the end", kMcnkOfsLiquid, size - 727, true, true, true, true, false},
        {"liquid size of a bare header", kMcnkSizeLiquid, 8, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> payload = whole;
        ByteWriter w;
        w.data() = payload;
        // Overwrites one header field in the copy; the shared payload stays whole for the next
        // case.
        w.patchU32(c.field, c.value);
        ADTTerrain terrain;
        LogCapture log;
        ADTLoader::parseMCNK(w.data().data(), w.size(), 0, terrain);
        const ADTChunk& chunk = terrain.chunks[0];
        EXPECT_EQ(chunk.hasHeights, c.heights);
        // richChunk sets normals[1] to 7, while an unread chunk keeps zero, so a nonzero value
        // means the normals were read.
        EXPECT_EQ(chunk.normals[1] != 0, c.normals);
        // Layers come in whole or not at all: three means read, none means skipped.
        EXPECT_EQ(chunk.layers.size() == 3, c.layers);
        EXPECT_EQ(!chunk.alphaMap.empty(), c.alpha);
        EXPECT_EQ(terrain.waterLayers[0].size() == 1, c.liquid);
        // A skipped sub-chunk is passed over without a message.
        for (const LogLine& line : log.lines()) EXPECT_TRUE(line.level == "DEBUG" || line.level == "INFO") << line.message;
    }
}

TEST(ADTChunks, KeepsFourOfMoreTextureLayers) {
    for (size_t count : {4u, 5u, 7u}) {
        SCOPED_TRACE(count);
        AdtMapChunk chunk;
        for (uint32_t i = 0; i < count; ++i) chunk.layers.push_back({i, 0, 0, 0});
        LogCapture log;
        const ADTTerrain terrain = loadChunks({chunk});
        // Only the first four layers are kept, in file order.
        ASSERT_EQ(terrain.chunks[0].layers.size(), 4u);
        EXPECT_EQ(terrain.chunks[0].layers[3].textureId, 3u);
        EXPECT_EQ(log.has("WARN", "More than 4 texture layers: " + std::to_string(count)), count > 4);
        // Exactly four layers give no warning; more give one naming the full count.
        EXPECT_EQ(log.contains("More than 4"), count > 4);
    }
}

TEST(ADTChunks, AlphaSizeOfABareMcalHeaderStoresNothing) {
    AdtMapChunk withHeader;
    withHeader.offsets = AdtOffsets::PayloadToHeader;
    // In this style the stated size includes the 8-byte header, so no map bytes remain.
    withHeader.alpha = std::vector<uint8_t>{};  // sizeAlpha 8: the header alone
    AdtMapChunk withoutHeader;
    withoutHeader.offsets = AdtOffsets::PayloadToData;
    // The same stated size of 8 counts map bytes only in this style, so all eight are kept.
    withoutHeader.alpha = std::vector<uint8_t>(8, 0x55);
    const ADTTerrain terrain = loadChunks({withHeader, withoutHeader});
    EXPECT_TRUE(terrain.chunks[0].alphaMap.empty());
    EXPECT_EQ(terrain.chunks[1].alphaMap, std::vector<uint8_t>(8, 0x55));
}

TEST(ADTChunks, ShortSubChunkReadersWarn) {
    ADTChunk chunk;
    const std::vector<uint8_t> bytes(579, 1);
    LogCapture log;
    // MCVT needs 145 floats, 580 bytes, so 579 is one short and the heights stay unset.
    ADTLoader::parseMCVT(bytes.data(), 579, chunk);
    ADTLoader::parseMCNR(bytes.data(), 434, chunk);
    EXPECT_TRUE(log.has("WARN", "MCVT chunk too small: 579 bytes"));
    EXPECT_TRUE(log.has("WARN", "MCNR chunk too small: 434 bytes"));
    EXPECT_FALSE(chunk.hasHeights);
    EXPECT_EQ(chunk.normals[0], 0);

    // 435 bytes are exactly enough for the normals, so the earlier failure came from length alone.
    ADTLoader::parseMCNR(bytes.data(), 435, chunk);
    EXPECT_EQ(chunk.normals[434], 1);
    // 15 bytes are less than one 16-byte layer, so no layer is added.
    ADTLoader::parseMCLY(bytes.data(), 15, chunk);
    EXPECT_TRUE(chunk.layers.empty());
}

TEST(ADTChunks, GetHeightReadsTheOuterGridOnly) {
    ADTChunk chunk;
    for (size_t i = 0; i < chunk.heights.size(); ++i) chunk.heights[i] = static_cast<float>(i) + 0.5f;
    struct Case {
        int x, y;
        float expected;
    };
    // The outer 9×9 grid sits in rows of 17 values, 9 outer and 8 inner. So (3,2) reads index 2·17
    // + 3 = 37, giving 37.5, and (8,8) reads 144. Any x or y outside 0 to 8, INT32_MIN included,
    // gives 0.
    const Case cases[] = {{0, 0, 0.5f},  {8, 0, 8.5f},  {0, 8, 136.5f}, {8, 8, 144.5f}, {3, 2, 37.5f},
                          {9, 0, 0.0f},  {-1, 0, 0.0f}, {0, 9, 0.0f},   {0, -1, 0.0f},  {INT32_MIN, 0, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(chunk.getHeight(c.x, c.y), c.expected);
    }
}

TEST(ADTChunks, RefusesThe257thChunkAndWalksOn) {
    AdtMapChunk chunk = AdtMapChunk::flat(1.0f);
    AdtMapChunk extra = AdtMapChunk::flat(99.0f);
    extra.areaId = 77;
    LogCapture log;
    const ADTTerrain terrain =
        ADTLoader::load(AdtBuilder().mapChunks(chunk, 256).mapChunk(extra).names("MTEX", {"late.blp"}).bytes());
    EXPECT_TRUE(log.has("WARN", "Invalid chunk index: 256"));
    // No slot holds the extra chunk's area 77 or height 99, so the refused chunk overwrote
    // nothing.
    for (const ADTChunk& c : terrain.chunks) {
        EXPECT_EQ(c.areaId, 0u);
        EXPECT_EQ(c.heights[0], 1.0f);
    }
    // The MTEX after the refused chunk still loads, showing the loader walks on past it.
    EXPECT_EQ(terrain.textureNames, std::vector<std::string>{"late.blp"});
}

TEST(ADTChunks, RefusedChunkStillTakesItsSlot) {
    AdtMapChunk second = AdtMapChunk::flat(2.0f);
    const ADTTerrain terrain = ADTLoader::load(
        AdtBuilder().chunk("MCNK", std::vector<uint8_t>(10, 0)).mapChunk(second).bytes());
    EXPECT_FALSE(terrain.chunks[0].hasHeights);
    EXPECT_TRUE(terrain.chunks[1].hasHeights);
}
