/*
 * Tests BLPLoader::load on BLP0, BLP1 and BLP2 files built with BlpBuilder: how the header selects
 * a texture format, how pixels are decoded into RGBA, and how refusals are logged. A refused file
 * yields an empty DecodedImage, checked by expectEmptyImage, together with an ERROR or WARN line
 * that LogCapture records with its level. With keepCompressed set, DXT files return their raw
 * levels in mips instead of decoding level 0 into rgba, and the tests check where that chain
 * stops. The last test loads every proper prefix of three valid files and expects each one to be
 * refused.
 */
#include "formats/textures/blp_loader.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/textures/dxt_decoder.h"
#include "tests/support/blp_builder.h"
#include "tests/support/capture.h"
#include "tests/support/texture_checks.h"

using varnu::BLPLoader;
using varnu::BLPVersion;
using varnu::DecodedImage;
using varnu::TextureFormat;
using varnu::test::BlpBuilder;
using varnu::test::expectEmptyImage;
using varnu::test::LogCapture;
using varnu::test::prefixOf;

namespace {

// A level whose every byte is `fill`.
std::vector<uint8_t> filled(uint64_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

// A 256 x 256 DXT5 file listing 16 non-zero levels: the nine of the chain down to 1 x 1, then
// seven more of one block each. Level i is filled with the byte i + 1.
BlpBuilder dxt5Chain() {
    BlpBuilder builder;
    builder.dxt5().size(256, 256).hasMips(1);
    int32_t side = 256;
    for (uint8_t i = 0; i < 16; ++i) {
        // dxtDataSize gives each level's exact byte count, from 65536 at 256 x 256 down to one
        // 16-byte block at 1 x 1.
        builder.level(filled(varnu::dxtDataSize(TextureFormat::DXT5, side, side), uint8_t(i + 1)));
        // The side stops halving at 1, so the last seven levels are one block each.
        side = side > 1 ? side / 2 : 1;
    }
    return builder;
}

}  // namespace

TEST(BlpLoader, RefusesWithTheirLines) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool keepCompressed;
        const char* level;
        std::string message;
    };
    // One level of 16 bytes, so these cases fail on the header field under test rather than on a
    // missing level.
    const std::vector<uint8_t> blp1Level = filled(16, 0);
    // The BLP1 header takes 1180 bytes and the BLP2 header 1172, so 1179 and 1171 fall one short,
    // and level 0 starts at those offsets. A 17-byte level at 1180 would need 1197 bytes of a
    // 1196-byte file. Offset 0xFFFFFFF8 plus 16 would wrap to 8 in 32 bits, yet it is still
    // refused. Height 0xFFFFFFFF is read signed and reported as -1.
    const Case cases[] = {
        {"7 bytes", {'B', 'L', 'P', '2', 0, 0, 0}, false, "ERROR", "BLP data too small"},
        {"8 bytes of BLP1", {'B', 'L', 'P', '1', 0, 0, 0, 0}, false, "ERROR", "BLP1 data too small for header"},
        {"8 bytes of BLP2", {'B', 'L', 'P', '2', 0, 0, 0, 0}, false, "ERROR", "BLP2 data too small for header"},
        {"BLP1 header one byte short", prefixOf(BlpBuilder(1).bytes(), 1179), false, "ERROR",
         "BLP1 data too small for header"},
        {"BLP2 header one byte short", prefixOf(BlpBuilder().bytes(), 1171), false, "ERROR",
         "BLP2 data too small for header"},
        {"unprintable magic", {0, 'X', 0x7F, 0x01, 0, 0, 0, 0}, false, "ERROR",
         "Invalid BLP magic: " + std::string{'\0', 'X', '\x7F', '\x01'}},
        {"unknown magic", BlpBuilder().magic("ABCD").bytes(), false, "ERROR", "Invalid BLP magic: ABCD"},
        {"BLP0", BlpBuilder().magic("BLP0").bytes(), false, "WARN", "BLP0 format not fully supported"},
        {"BLP1 JPEG", BlpBuilder(1).compression(0).level(blp1Level).bytes(), false, "WARN",
         "BLP1 JPEG compression not supported"},
        {"BLP1 JPEG with its own shorter header", prefixOf(BlpBuilder(1).compression(0).bytes(), 600), false,
         "WARN", "BLP1 JPEG compression not supported"},
        {"BLP1 JPEG cut inside the mip tables", prefixOf(BlpBuilder(1).compression(0).bytes(), 155), false,
         "ERROR", "BLP1 data too small for header"},
        {"BLP1 compression 2", BlpBuilder(1).compression(2).level(blp1Level).bytes(), false, "WARN",
         "BLP1 unknown compression: 2"},
        {"BLP1 level 0 past the end", BlpBuilder(1).level(blp1Level).mipSize(0, 17).bytes(), false, "ERROR",
         "BLP1 mipmap data out of bounds (offset=1180 size=17 fileSize=1196)"},
        {"BLP1 offset wraps 32 bits", BlpBuilder(1).level(blp1Level).mipOffset(0, 0xFFFFFFF8).bytes(), false, "ERROR",
         "BLP1 mipmap data out of bounds (offset=4294967288 size=16 fileSize=1196)"},
        {"BLP1 width 4097", BlpBuilder(1).size(4097, 4).level(blp1Level).bytes(), false, "ERROR",
         "BLP1 dimensions out of range: 4097x4"},
        {"BLP1 height 0", BlpBuilder(1).size(4, 0).level(blp1Level).bytes(), false, "ERROR",
         "BLP1 dimensions out of range: 4x0"},
        {"BLP1 height written signed", BlpBuilder(1).size(4, 0xFFFFFFFF).level(blp1Level).bytes(), false, "ERROR",
         "BLP1 dimensions out of range: 4x-1"},
        {"BLP2 level 0 past the end", BlpBuilder().level(filled(8, 0)).mipSize(0, 9).bytes(), false, "ERROR",
         "BLP2 mipmap data out of bounds"},
        {"BLP2 width 4097", BlpBuilder().size(4097, 4).level(filled(8, 0)).bytes(), true, "ERROR",
         "BLP2 dimensions out of range: 4097x4"},
        {"BLP2 width 0", BlpBuilder().size(0, 4).level(filled(8, 0)).bytes(), false, "ERROR",
         "BLP2 dimensions out of range: 0x4"},
        {"BLP2 ARGB8888 level short", BlpBuilder().argb8888().level(filled(63, 0)).bytes(), false, "ERROR",
         "BLP2 ARGB8888 mipSize (63) < required (64)"},
        {"BLP2 kept levels: none", BlpBuilder().dxt5().level(filled(16, 0)).mipSize(0, 0).bytes(), true, "ERROR",
         "BLP2 has no readable mip levels"},
    };
    // Each case must give an empty image and its exact line at the stated level; on failure every
    // captured message is printed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // keepCompressed is set for the 4097-wide case and the no-level case, so those refusals
        // are also checked on the path that keeps raw levels.
        const DecodedImage image = BLPLoader::load(c.bytes, c.keepCompressed);
        expectEmptyImage(image);
        EXPECT_TRUE(log.has(c.level, c.message)) << testing::PrintToString(log.messages());
    }
}

TEST(BlpLoader, Blp0LogsOneWarnAndNoError) {
    LogCapture log;
    expectEmptyImage(BLPLoader::load(BlpBuilder().magic("BLP0").bytes()));
    // BLP0 stops with its warning alone; no ERROR follows.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, "WARN");
}

TEST(BlpLoader, DebugLineDescribesTheHeaderBeforeARefusal) {
    LogCapture log;
    BLPLoader::load(BlpBuilder().dxt5().size(4097, 4).level(filled(16, 0)).bytes());
    // Two lines: the DEBUG description of the header, then the refusal.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].level, "DEBUG");
    EXPECT_EQ(log.lines()[0].message,
              "Loading BLP2: 4097x4 DXT5 (comp=2 alphaDepth=8 alphaEnc=7 mipOfs=1172 mipSize=16)");

    LogCapture blp1;
    // With alphaDepth 8 the 2 x 3 picture takes 6 index bytes and 6 alpha bytes, 12 in all.
    BLPLoader::load(BlpBuilder(1).alphaDepth(8).size(2, 3).level(filled(12, 0)).bytes());
    EXPECT_TRUE(blp1.has("DEBUG", "Loading BLP1: 2x3 Palette alpha=8"));
}

// A level 0 shorter than its picture decodes as far as its data goes; the pixels it does not
// reach stay transparent black (DXT) or take palette entry 0 (palette).
TEST(BlpLoader, DecodesAShortLevelAsFarAsItGoes) {
    using Pixel = std::array<uint8_t, 4>;
    const Pixel none{0, 0, 0, 0};
    const Pixel white{255, 255, 255, 255};
    const auto nothing = [](int, int) { return false; };
    // In an 8 x 8 DXT picture the fourth block covers x and y from 4 to 7, so three blocks reach
    // every pixel outside it.
    const auto allButLastBlock = [](int x, int y) { return x < 4 || y < 4; };
    // Sixteen palette indices cover the first two rows of eight pixels.
    const auto firstTwoRows = [](int, int y) { return y < 2; };
    // Colour 0 white, colour 1 black, every texel colour 0.
    const auto whiteDxt1Blocks = [](int count) {
        std::vector<uint8_t> blocks;
        for (int i = 0; i < count; ++i) blocks.insert(blocks.end(), {0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
        return blocks;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t side;
        std::function<bool(int, int)> reached;
        Pixel reachedPixel, otherPixel;
    };
    // An 8 x 8 DXT3 level is four 16-byte blocks, 64 bytes, so 63 leaves out the last block;
    // palette pixels not reached take entry 0 with alpha 255.
    const Case cases[] = {
        {"DXT1 4 x 4 with an empty level 0", BlpBuilder().size(4, 4).level({}).mipSize(0, 0).bytes(), 4, nothing,
         none, none},
        {"DXT5 4 x 4 with an empty level 0", BlpBuilder().dxt5().size(4, 4).level({}).mipSize(0, 0).bytes(), 4,
         nothing, none, none},
        {"DXT1 8 x 8 with three of four blocks", BlpBuilder().size(8, 8).level(whiteDxt1Blocks(3)).bytes(), 8,
         allButLastBlock, white, none},
        {"DXT3 8 x 8 one byte short", BlpBuilder().dxt3().size(8, 8).level(filled(63, 0xFF)).bytes(), 8,
         allButLastBlock, white, none},
        {"palette 8 x 8 with 16 indices",
         BlpBuilder().palette().size(8, 8).paletteEntry(0, 10, 20, 30).paletteEntry(1, 200, 100, 50)
             .level(filled(16, 1)).bytes(),
         8, firstTwoRows, Pixel{200, 100, 50, 255}, Pixel{10, 20, 30, 255}},
        {"BLP1 palette 8 x 8 with 16 indices",
         BlpBuilder(1).size(8, 8).paletteEntry(0, 10, 20, 30).paletteEntry(1, 200, 100, 50)
             .level(filled(16, 1)).bytes(),
         8, firstTwoRows, Pixel{200, 100, 50, 255}, Pixel{10, 20, 30, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const DecodedImage image = BLPLoader::load(c.bytes);
        ASSERT_EQ(image.width, c.side);
        ASSERT_EQ(image.height, c.side);
        ASSERT_EQ(image.rgba.size(), size_t(c.side) * c.side * 4);
        // A short level is not an error: only DEBUG lines may be logged.
        for (const varnu::test::LogLine& line : log.lines()) EXPECT_EQ(line.level, "DEBUG") << line.message;
        for (int y = 0; y < c.side; ++y) {
            for (int x = 0; x < c.side; ++x) {
                const uint8_t* p = image.rgba.data() + 4 * (size_t(y) * c.side + x);
                ASSERT_EQ((Pixel{p[0], p[1], p[2], p[3]}), c.reached(x, y) ? c.reachedPixel : c.otherPixel)
                    << x << "," << y;
            }
        }
    }
}

TEST(BlpLoader, Blp2SelectsTheFormatFromItsHeader) {
    struct Case {
        uint8_t compression, alphaDepth, alphaEncoding;
        TextureFormat expected;
    };
    // Compression 1 gives palette in both cases. Compression 2 gives DXT5 for alphaDepth 8 with
    // encoding 7, DXT3 for alphaDepth 1 with encoding 1, and DXT1 for the other cases here.
    // Compressions 0 and 3 give ARGB8888.
    const Case cases[] = {
        {1, 0, 0, TextureFormat::Palette}, {1, 8, 7, TextureFormat::Palette},  {2, 8, 7, TextureFormat::DXT5},
        {2, 0, 7, TextureFormat::DXT1},    {2, 1, 1, TextureFormat::DXT3},     {2, 4, 2, TextureFormat::DXT1},
        {2, 8, 0, TextureFormat::DXT1},    {0, 8, 0, TextureFormat::ARGB8888}, {3, 0, 7, TextureFormat::ARGB8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "comp=" << int(c.compression) << " alphaDepth=" << int(c.alphaDepth)
                                        << " alphaEnc=" << int(c.alphaEncoding));
        const DecodedImage image = BLPLoader::load(BlpBuilder()
                                                       .compression(c.compression)
                                                       .alphaDepth(c.alphaDepth)
                                                       .alphaEncoding(c.alphaEncoding)
                                                       .level(filled(64, 0))
                                                       .bytes());
        EXPECT_EQ(image.format, c.expected);
        EXPECT_EQ(image.version, BLPVersion::BLP2);
        // Every format decodes the 4 x 4 level to 64 RGBA bytes; 64 zero bytes is enough data for
        // the largest, ARGB8888.
        EXPECT_EQ(image.rgba.size(), 64u);
    }
}

TEST(BlpLoader, PixelsComeOutRedGreenBlueAlpha) {
    std::vector<uint8_t> argb;
    // Stored bytes 10, 20, 30, 40 come out as 30, 20, 10, 40, so the first and third bytes swap;
    // the trailer bytes after the level are ignored.
    for (int i = 0; i < 4; ++i) argb.insert(argb.end(), {10, 20, 30, 40});
    const DecodedImage raw = BLPLoader::load(BlpBuilder().argb8888().size(2, 2).level(argb).trailer({1, 2}).bytes());
    EXPECT_EQ(raw.rgba, (std::vector<uint8_t>{30, 20, 10, 40, 30, 20, 10, 40, 30, 20, 10, 40, 30, 20, 10, 40}));

    const DecodedImage palette =
        BLPLoader::load(BlpBuilder().palette(8).paletteEntry(3, 200, 100, 50).size(1, 1).level({3, 77}).bytes());
    EXPECT_EQ(palette.format, TextureFormat::Palette);
    EXPECT_EQ(palette.rgba, (std::vector<uint8_t>{200, 100, 50, 77}));

    const DecodedImage blp1 =
        BLPLoader::load(BlpBuilder(1).alphaDepth(0x108).paletteEntry(1, 9, 8, 7).size(1, 1).level({1, 66}).bytes());
    EXPECT_EQ(blp1.version, BLPVersion::BLP1);
    EXPECT_EQ(blp1.rgba, (std::vector<uint8_t>{9, 8, 7, 66}));  // the low 8 bits of alphaDepth count

    // DXT1: c0 = pure red (5-6-5), every texel index 0.
    const DecodedImage dxt = BLPLoader::load(BlpBuilder().size(1, 1).level({0x00, 0xF8, 0, 0, 0, 0, 0, 0}).bytes());
    // 0x00, 0xF8 read little-endian is 0xF800, which sets all five red bits and expands to 255.
    EXPECT_EQ(dxt.rgba, (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(BlpLoader, SidesAndLevelBoundsAtTheirLimits) {
    // 4096 is the widest side accepted; 4096 x 4 in DXT1 is 1024 blocks of 8 bytes.
    const DecodedImage wide = BLPLoader::load(BlpBuilder().size(4096, 4).level(filled(8192, 0)).bytes());
    EXPECT_EQ(wide.width, 4096);
    EXPECT_EQ(wide.rgba.size(), 4096u * 4 * 4);

    // Level 0 ending exactly at the end of the buffer is read; one byte later it is refused.
    std::vector<uint8_t> exact = BlpBuilder().level(filled(8, 0)).bytes();
    EXPECT_EQ(BLPLoader::load(exact).width, 4);
    exact.pop_back();
    EXPECT_EQ(BLPLoader::load(exact).width, 0);
}

TEST(BlpLoader, MipCountOfADecodedImageFollowsHasMips) {
    // BLP2 reports 16 levels when hasMips is set and 1 when it is not; BLP1 treats a non-zero
    // value, here 7, as set.
    EXPECT_EQ(BLPLoader::load(BlpBuilder().hasMips(1).level(filled(8, 0)).bytes()).mipCount, 16u);
    EXPECT_EQ(BLPLoader::load(BlpBuilder().hasMips(0).level(filled(8, 0)).bytes()).mipCount, 1u);
    EXPECT_EQ(BLPLoader::load(BlpBuilder(1).hasMips(7).level(filled(16, 0)).bytes()).mipCount, 16u);
}

TEST(BlpLoader, KeepsTheDxtChainDownToOneByOne) {
    const std::vector<uint8_t> bytes = dxt5Chain().bytes();
    // Sixteen levels are listed, but only the nine from 256 down to 1 x 1 are kept, and mipCount
    // reports the kept count.
    const DecodedImage image = BLPLoader::load(bytes, true);
    ASSERT_EQ(image.mips.size(), 9u);
    EXPECT_EQ(image.mipCount, 9u);
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.height, 256);
    EXPECT_EQ(image.format, TextureFormat::DXT5);
    EXPECT_EQ(image.version, BLPVersion::BLP2);
    EXPECT_TRUE(image.rgba.empty());
    int32_t side = 256;
    for (uint8_t i = 0; i < 9; ++i) {
        EXPECT_EQ(image.mips[i], filled(varnu::dxtDataSize(TextureFormat::DXT5, side, side), uint8_t(i + 1))) << i;
        side /= 2;
    }

    // Without the request the same file decodes its first level.
    const DecodedImage decoded = BLPLoader::load(bytes, false);
    EXPECT_EQ(decoded.rgba.size(), 256u * 256 * 4);
    EXPECT_TRUE(decoded.mips.empty());
    // The decoding path reports the listed count, 16, instead.
    EXPECT_EQ(decoded.mipCount, 16u);
}

TEST(BlpLoader, KeptChainsCutShort) {
    {
        SCOPED_TRACE("fourth level size 0");
        LogCapture log;
        // A zero-size level ends the chain without a warning, keeping the three levels before it.
        const DecodedImage image = BLPLoader::load(dxt5Chain().mipSize(3, 0).bytes(), true);
        EXPECT_EQ(image.mips.size(), 3u);
        EXPECT_EQ(image.mipCount, 3u);
        EXPECT_FALSE(log.contains("runs past"));
    }
    {
        SCOPED_TRACE("fourth level past the end");
        LogCapture log;
        std::vector<uint8_t> bytes = dxt5Chain().bytes();
        // Level 3 starts after the header and levels of 65536, 16384 and 4096 bytes; at 32 x 32 it
        // needs 1024 bytes, so 1023 leaves it one short.
        const uint32_t fourth = 1172 + 65536 + 16384 + 4096;
        bytes.resize(fourth + 1023);
        const DecodedImage image = BLPLoader::load(bytes, true);
        EXPECT_EQ(image.mips.size(), 3u);
        EXPECT_TRUE(log.has("WARN", "BLP2 mip 3 runs past the file - keeping 3 level(s)"))
            << testing::PrintToString(log.messages());
    }
    {
        SCOPED_TRACE("non-square picture stops when both sides reach 1");
        BlpBuilder builder;
        builder.dxt1().size(8, 2);
        builder.level(filled(16, 0));
        for (int i = 1; i < 6; ++i) builder.level(filled(8, uint8_t(i)));
        EXPECT_EQ(BLPLoader::load(builder.bytes(), true).mips.size(), 4u);  // 8x2, 4x1, 2x1, 1x1
    }
}

// Nothing is allocated from the sides on this path: kept levels are not measured against them.
TEST(BlpLoader, KeptLevelsAreCopiedWhateverTheirSize) {
    // Decoding would use these 63 bytes as far as they go; kept, they are copied whole even though
    // the sides call for 64.
    const DecodedImage image = BLPLoader::load(BlpBuilder().dxt5().size(8, 8).level(filled(63, 7)).bytes(), true);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.format, TextureFormat::DXT5);
    ASSERT_EQ(image.mips.size(), 1u);
    EXPECT_EQ(image.mips[0], filled(63, 7));
}

TEST(BlpLoader, KeepCompressedIsDroppedForPaletteAndArgb) {
    for (const std::vector<uint8_t>& bytes :
         {BlpBuilder().palette().level(filled(16, 0)).bytes(), BlpBuilder().argb8888().level(filled(64, 0)).bytes()}) {
        // keepCompressed has no effect for these formats: level 0 is decoded to 64 RGBA bytes and
        // no raw levels are returned.
        const DecodedImage image = BLPLoader::load(bytes, true);
        EXPECT_EQ(image.rgba.size(), 64u);
        EXPECT_TRUE(image.mips.empty());
        EXPECT_EQ(image.mipCount, 1u);
    }
}

TEST(BlpLoader, EveryTruncatedFileIsRefusedCleanly) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"BLP1 palette", BlpBuilder(1).alphaDepth(8).size(4, 4).level(filled(32, 1)).bytes()},
        {"BLP2 DXT5", BlpBuilder().dxt5().size(8, 8).level(filled(64, 1)).bytes()},
        {"BLP2 ARGB8888", BlpBuilder().argb8888().size(2, 2).level(filled(16, 1)).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole file must load first, so each refusal below comes from the cut and not from
        // the file itself.
        ASSERT_GT(BLPLoader::load(c.bytes).width, 0);
        for (size_t length = 0; length < c.bytes.size(); ++length) {
            const std::vector<uint8_t> prefix = prefixOf(c.bytes, length);
            for (bool keep : {false, true}) {
                const DecodedImage image = BLPLoader::load(prefix, keep);
                // Every length from 0 to one short of the file must be refused in both modes,
                // leaving nothing in rgba or mips.
                ASSERT_EQ(image.width, 0) << "prefix of " << length << " bytes";
                ASSERT_TRUE(image.rgba.empty() && image.mips.empty());
            }
        }
    }
}
