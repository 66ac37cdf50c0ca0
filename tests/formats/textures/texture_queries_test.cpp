/*
 * Checks the queries a DecodedImage answers about its pixels: decompress, hasAlpha,
 * transparentTexelsAreDark and averageOpaqueColour. Images are built by hand, either as decoded
 * ARGB8888 pixels in rgba or as compressed BLP2 levels in mips, with small block builders for
 * DXT1, DXT3 and DXT5. The compressed cases show that the queries read the blocks themselves, pick
 * one level per query and use only whole blocks.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "formats/textures/decoded_image.h"
#include "formats/textures/dxt_decoder.h"
#include "tests/support/byte_writer.h"

using varnu::BLPVersion;
using varnu::DecodedImage;
using varnu::TextureFormat;
using varnu::test::ByteWriter;

namespace {

DecodedImage decoded(int32_t width, int32_t height, std::vector<uint8_t> rgba) {
    // A decoded image has no levels; only width, height, format and rgba are set.
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.format = TextureFormat::ARGB8888;
    image.rgba = std::move(rgba);
    return image;
}

DecodedImage compressed(TextureFormat format, int32_t width, int32_t height, std::vector<std::vector<uint8_t>> mips) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.version = BLPVersion::BLP2;
    // mipCount always equals the number of levels given.
    image.mipCount = uint32_t(mips.size());
    image.mips = std::move(mips);
    return image;
}

std::vector<uint8_t> repeat(const std::vector<uint8_t>& block, size_t times) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<uint8_t> dxt1Block(uint16_t c0, uint16_t c1, uint32_t indices) {
    return ByteWriter().u16(c0).u16(c1).u32(indices).take();
}

std::vector<uint8_t> dxt3Block(uint64_t alphaBits, uint16_t c0, uint16_t c1, uint32_t indices) {
    // Uses the same layout as the decoder tests: sixteen 4-bit alphas, then the 8-byte colour
    // block.
    return ByteWriter().u64(alphaBits).u16(c0).u16(c1).u32(indices).take();
}

// A DXT5 block whose sixteen texels all take alpha index `alphaIndex`.
std::vector<uint8_t> dxt5Block(uint8_t a0, uint8_t a1, uint64_t alphaIndex, uint16_t c0, uint16_t c1,
                               uint32_t indices) {
    uint64_t bits = 0;
    // Every texel gets the same 3-bit index, filling all 48 index bits; an alphaIndex above 7
    // would spill into the next texel.
    for (int t = 0; t < 16; ++t) bits |= alphaIndex << (3 * t);
    ByteWriter out;
    out.u8(a0).u8(a1);
    for (int i = 0; i < 6; ++i) out.u8(uint8_t(bits >> (8 * i)));
    return out.u16(c0).u16(c1).u32(indices).take();
}

// `count` pixels of one colour and alpha, then 64 opaque white ones.
std::vector<uint8_t> pixelsWithTransparent(size_t count, uint8_t grey, uint8_t alpha) {
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < count; ++i) rgba.insert(rgba.end(), {grey, grey, grey, alpha});
    for (int i = 0; i < 64; ++i) rgba.insert(rgba.end(), {255, 255, 255, 255});
    return rgba;
}

struct Average {
    float red, green, blue, coverage;
};
Average averageOf(const DecodedImage& image) {
    // Outputs start at -1, so a query that leaves one unset fails the expectations.
    Average a{-1, -1, -1, -1};
    image.averageOpaqueColour(a.red, a.green, a.blue, a.coverage);
    return a;
}

}  // namespace

TEST(TextureQueries, DecompressDecodesOnlyTheFirstDxtLevel) {
    // ARGB8888 pixels, a zero width and a Palette level all give an empty result, so only DXT
    // levels with a positive side decompress.
    EXPECT_TRUE(decoded(1, 1, {1, 2, 3, 4}).decompress().empty());
    EXPECT_TRUE(compressed(TextureFormat::DXT5, 0, 4, {std::vector<uint8_t>(16, 0)}).decompress().empty());
    EXPECT_TRUE(compressed(TextureFormat::Palette, 4, 4, {std::vector<uint8_t>(16, 0)}).decompress().empty());

    // 8 x 4 DXT5: a white block with alpha 255, then a black one with alpha 0; a second level
    // that would decode differently is ignored.
    std::vector<uint8_t> level = dxt5Block(255, 0, 0, 0xFFFF, 0, 0);
    // Alpha index 1 selects a1 = 0 and colour index 0 selects c0 = 0x0000, black, while the first
    // block selects a0 = 255 and c0 = 0xFFFF, white.
    const std::vector<uint8_t> second = dxt5Block(255, 0, 1, 0x0000, 0, 0);
    level.insert(level.end(), second.begin(), second.end());
    // The second level is 16 bytes of 0x55 and would decode to other pixels if it were used.
    const std::vector<uint8_t> rgba =
        compressed(TextureFormat::DXT5, 8, 4, {level, std::vector<uint8_t>(16, 0x55)}).decompress();
    ASSERT_EQ(rgba.size(), 8u * 4 * 4);
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{255, 255, 255, 255}));
    // Byte 16 is pixel 4 of row 0, the first texel of the second block.
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 16, rgba.begin() + 20), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(TextureQueries, HasAlpha) {
    struct Case {
        const char* name;
        DecodedImage image;
        bool expected;
    };
    std::vector<uint8_t> opaque2x2(16, 255);
    std::vector<uint8_t> oneTranslucent = opaque2x2;
    // Byte 11 is the alpha of the third pixel.
    oneTranslucent[11] = 254;
    // In DXT1, index 3 is transparent only when c0 is below c1, and 0xAAAAAAAA sets every texel to
    // index 2. In DXT3, clearing bit 60 lowers the last texel's nibble from 15 to 14, alpha 238. A
    // non-DXT format that has levels but no rgba reports no alpha.
    const Case cases[] = {
        {"rgba all 255", decoded(2, 2, opaque2x2), false},
        {"rgba one 254", decoded(2, 2, oneTranslucent), true},
        {"rgba under one pixel", decoded(1, 1, {0, 0, 0}), false},
        {"DXT1 c0 > c1, index 3", compressed(TextureFormat::DXT1, 4, 4, {dxt1Block(0xFFFF, 0, 0xFFFFFFFF)}), false},
        {"DXT1 c0 < c1, index 3", compressed(TextureFormat::DXT1, 4, 4, {dxt1Block(0, 0xFFFF, 0xFFFFFFFF)}), true},
        {"DXT1 c0 < c1, no index 3", compressed(TextureFormat::DXT1, 4, 4, {dxt1Block(0, 0xFFFF, 0xAAAAAAAA)}), false},
        {"DXT3 all 15", compressed(TextureFormat::DXT3, 4, 4, {dxt3Block(~0ull, 0, 0, 0)}), false},
        {"DXT3 one 14", compressed(TextureFormat::DXT3, 4, 4, {dxt3Block(~0ull ^ (1ull << 60), 0, 0, 0)}), true},
        {"DXT5 a0 = a1 = 255 with index 6", compressed(TextureFormat::DXT5, 4, 4, {dxt5Block(255, 255, 6, 0, 0, 0)}),
         false},
        {"DXT5 index 1 selects 0", compressed(TextureFormat::DXT5, 4, 4, {dxt5Block(255, 0, 1, 0, 0, 0)}), true},
        {"DXT5 index 7 selects 255", compressed(TextureFormat::DXT5, 4, 4, {dxt5Block(0, 200, 7, 0, 0, 0)}), false},
        {"other format with levels", compressed(TextureFormat::Palette, 4, 4, {std::vector<uint8_t>(16, 0)}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.image.hasAlpha(), c.expected);
    }

    // Only whole blocks count: a three-colour block cut to 7 bytes is not read.
    std::vector<uint8_t> partial = dxt1Block(0xFFFF, 0, 0);
    const std::vector<uint8_t> transparent = dxt1Block(0, 0xFFFF, 0xFFFFFFFF);
    // The level is 15 bytes where 8 x 4 DXT1 needs 16, so the transparent texels of the partial
    // second block never count.
    partial.insert(partial.end(), transparent.begin(), transparent.begin() + 7);
    EXPECT_FALSE(compressed(TextureFormat::DXT1, 8, 4, {partial}).hasAlpha());
}

TEST(TextureQueries, TransparentTexelsAreDark) {
    struct Case {
        const char* name;
        DecodedImage image;
        bool expected;
    };
    const std::vector<uint8_t> blackTransparent = dxt3Block(0, 0, 0, 0);  // alpha 0, colour black
    // All alphas are 0 but both endpoints are white, so the texels are transparent yet bright.
    const std::vector<uint8_t> whiteTransparent = dxt3Block(0, 0xFFFF, 0xFFFF, 0);
    // The decoded cases put 64 or 63 transparent pixels before the 64 opaque white ones, since 16
    // x 8 holds 128 pixels and 127 x 1 holds 127. At least 64 pixels with alpha 32 or below and
    // grey below 20 give true, while 63 such pixels, grey 20 or alpha 33 give false. In DXT1 one
    // punch-through block of 16 texels is enough, while DXT3 gives true with four blocks, 64
    // texels, and false with three, 48.
    const Case cases[] = {
        {"64 transparent of luma 19", decoded(16, 8, pixelsWithTransparent(64, 19, 0)), true},
        {"63 transparent of luma 19", decoded(127, 1, pixelsWithTransparent(63, 19, 0)), false},
        {"64 transparent of luma 20", decoded(16, 8, pixelsWithTransparent(64, 20, 0)), false},
        {"alpha 32 still counts", decoded(16, 8, pixelsWithTransparent(64, 0, 32)), true},
        {"alpha 33 does not", decoded(16, 8, pixelsWithTransparent(64, 0, 33)), false},
        {"opaque picture", decoded(8, 8, std::vector<uint8_t>(256, 255)), false},
        {"DXT1 with punch-through", compressed(TextureFormat::DXT1, 4, 4, {dxt1Block(0, 0xFFFF, 0xFFFFFFFF)}), true},
        {"DXT1 opaque", compressed(TextureFormat::DXT1, 4, 4, {dxt1Block(0xFFFF, 0, 0xFFFFFFFF)}), false},
        {"DXT3 four black transparent blocks", compressed(TextureFormat::DXT3, 8, 8, {repeat(blackTransparent, 4)}),
         true},
        {"DXT3 three blocks: 48 texels", compressed(TextureFormat::DXT3, 8, 8, {repeat(blackTransparent, 3)}), false},
        {"DXT3 white transparent", compressed(TextureFormat::DXT3, 8, 8, {repeat(whiteTransparent, 4)}), false},
        {"DXT5 black transparent", compressed(TextureFormat::DXT5, 8, 8, {repeat(dxt5Block(0, 255, 0, 0, 0, 0), 4)}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.image.transparentTexelsAreDark(), c.expected);
    }
}

TEST(TextureQueries, AverageOpaqueColourOfDecodedPixels) {
    // Alphas 0 and 127 are both below 128, so no pixel is opaque and the colour falls back to 1,
    // 1, 1 with coverage 0.
    const Average none = averageOf(decoded(2, 1, {9, 9, 9, 0, 9, 9, 9, 127}));
    EXPECT_EQ(none.red, 1.0f);
    EXPECT_EQ(none.green, 1.0f);
    EXPECT_EQ(none.blue, 1.0f);
    EXPECT_EQ(none.coverage, 0.0f);

    // Only the red pixel is opaque; the colour averages opaque pixels alone, and coverage is their
    // share, 1 of 2.
    const Average half = averageOf(decoded(2, 1, {255, 0, 0, 255, 0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(half.red, 1.0f);
    EXPECT_FLOAT_EQ(half.green, 0.0f);
    EXPECT_FLOAT_EQ(half.blue, 0.0f);
    EXPECT_FLOAT_EQ(half.coverage, 0.5f);

    EXPECT_EQ(averageOf(decoded(0, 0, {})).coverage, 0.0f);

    // 524,288 bytes are sampled every second pixel: the odd pixels, opaque blue, are never seen.
    std::vector<uint8_t> big;
    // 512 x 256 pixels alternate opaque red and opaque blue, 131072 pixels in 524288 bytes.
    for (int i = 0; i < 65536; ++i) big.insert(big.end(), {255, 0, 0, 255, 0, 0, 255, 255});
    const Average sampled = averageOf(decoded(512, 256, big));
    EXPECT_FLOAT_EQ(sampled.red, 1.0f);
    EXPECT_FLOAT_EQ(sampled.blue, 0.0f);
    EXPECT_FLOAT_EQ(sampled.coverage, 1.0f);
    // One byte less and every pixel is visited.
    big.resize(524284);
    EXPECT_NEAR(averageOf(decoded(512, 256, big)).blue, 0.5f, 1e-4);
}

TEST(TextureQueries, AverageOpaqueColourOfCompressedLevels) {
    // 256 x 256 DXT1, nine levels: each level is white except the one at index 2 (64 x 64), whose
    // blocks are half red, half punched through.
    std::vector<std::vector<uint8_t>> mips;
    int32_t side = 256;
    for (int j = 0; j < 9; ++j) {
        // dxtDataSize divided by 8 gives the DXT1 block count at this side: 4096 at 256, and 1 at
        // 4 and below.
        const size_t blocks = size_t(varnu::dxtDataSize(TextureFormat::DXT1, side, side) / 8);
        // 0xF800 is pure red in 5-6-5, and c0 equal to c1 selects three-colour mode. Indices
        // 0xFFFF0000 give texels 0 to 7 index 0, red, and texels 8 to 15 index 3, transparent.
        mips.push_back(j == 2 ? repeat(dxt1Block(0xF800, 0xF800, 0xFFFF0000), blocks)
                              : repeat(dxt1Block(0xFFFF, 0, 0), blocks));
        side /= 2;
    }
    // Only level 2 is red, so a red result shows that the 64 x 64 level is the one measured.
    const Average level2 = averageOf(compressed(TextureFormat::DXT1, 256, 256, mips));
    EXPECT_FLOAT_EQ(level2.red, 1.0f);
    EXPECT_FLOAT_EQ(level2.green, 0.0f);
    EXPECT_FLOAT_EQ(level2.coverage, 0.5f);

    // No level small enough before the last: the last is measured.
    const Average last =
        averageOf(compressed(TextureFormat::DXT1, 4096, 4096, {dxt1Block(0xFFFF, 0, 0), dxt1Block(0x001F, 0, 0)}));
    // Level 0, with sides of 4096, is too large, and level 1 is measured as the last although it
    // holds just one block; 0x001F is pure blue.
    EXPECT_FLOAT_EQ(last.red, 0.0f);
    EXPECT_FLOAT_EQ(last.blue, 1.0f);

    // DXT3 and DXT5: alpha at least 128 is opaque.
    const Average dxt3 =
        averageOf(compressed(TextureFormat::DXT3, 4, 4, {dxt3Block(0x8888888888888888ull, 0x07E0, 0, 0)}));
    // Every nibble is 8, so every texel passes as opaque; 0x07E0 is pure green.
    EXPECT_FLOAT_EQ(dxt3.green, 1.0f);
    EXPECT_FLOAT_EQ(dxt3.coverage, 1.0f);  // 8 x 17 = 136
    const Average dxt3Low =
        averageOf(compressed(TextureFormat::DXT3, 4, 4, {dxt3Block(0x7777777777777777ull, 0x07E0, 0, 0)}));
    EXPECT_FLOAT_EQ(dxt3Low.coverage, 0.0f);  // 7 x 17 = 119
    std::vector<uint8_t> dxt5Level = dxt5Block(255, 0, 0, 0x07E0, 0, 0);  // alpha 255
    const std::vector<uint8_t> clear = dxt5Block(255, 0, 1, 0xF800, 0, 0);  // alpha 0
    dxt5Level.insert(dxt5Level.end(), clear.begin(), clear.end());
    // The opaque first block is green and the transparent second one is red; red stays out of the
    // average, and the opaque share is one block of two.
    const Average dxt5 = averageOf(compressed(TextureFormat::DXT5, 8, 4, {dxt5Level}));
    EXPECT_FLOAT_EQ(dxt5.red, 0.0f);
    EXPECT_FLOAT_EQ(dxt5.green, 1.0f);
    EXPECT_FLOAT_EQ(dxt5.coverage, 0.5f);

    // Levels shorter than one block give no sample.
    EXPECT_EQ(averageOf(compressed(TextureFormat::DXT1, 4, 4, {std::vector<uint8_t>(7, 0)})).coverage, 0.0f);
    EXPECT_EQ(averageOf(compressed(TextureFormat::DXT5, 4, 4, {std::vector<uint8_t>(15, 0)})).coverage, 0.0f);
}
