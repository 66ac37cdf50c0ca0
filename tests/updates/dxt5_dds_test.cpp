/*
 * Checks encodeDXT5's 16-byte blocks by reading endpoints and indices back through the decoder's
 * helpers, and checks buildDDS's header words and data layout, finally loading a written file
 * through DDSLoader. A DXT5 block here holds two alpha endpoints in bytes 0 and 1, 3-bit alpha
 * indices in bytes 2 to 7, two 5-6-5 colour endpoints in bytes 8 to 11 and 2-bit colour indices in
 * bytes 12 to 15.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/byte_reader.h"
#include "formats/textures/dds_loader.h"
#include "formats/textures/dxt_block.h"
#include "formats/textures/dxt_decoder.h"
#include "tests/support/foliage_textures.h"
#include "updates/dds_writer.h"
#include "updates/dxt5_encoder.h"
#include "updates/lanczos_resize.h"

using namespace varnu::assets;
using varnu::loadU16LE;
using varnu::loadU32LE;

namespace {

// One 4 x 4 block of the given pixels (red, green, blue, alpha each), encoded.
std::vector<uint8_t> blockOf(const std::vector<std::array<uint8_t, 4>>& pixels) {
    std::vector<uint8_t> rgba;
    for (const auto& p : pixels) rgba.insert(rgba.end(), p.begin(), p.end());
    // Sixteen pixels fill exactly one 4 x 4 image, so the result is a single 16-byte block.
    return encodeDXT5(RGBAImage(4, 4, rgba));
}

std::vector<uint8_t> decoded(const std::vector<uint8_t>& blocks, int32_t width, int32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
    varnu::decompressDXT5(blocks.data(), blocks.size(), rgba.data(), width, height);
    return rgba;
}

}  // namespace

TEST(Dxt5Encoder, OnePixel) {
    const std::vector<uint8_t> block = encodeDXT5(RGBAImage(1, 1, {200, 100, 50, 77}));
    ASSERT_EQ(block.size(), 16u);
    // 200 >> 3 = 25, 100 >> 2 = 25, 50 >> 3 = 6: the pixel cut to 5-6-5; a lone pixel gives equal
    // endpoints and all-zero indices.
    const uint16_t rgb565 = uint16_t(((200 >> 3) << 11) | ((100 >> 2) << 5) | (50 >> 3));
    EXPECT_EQ(block[0], 77);
    EXPECT_EQ(block[1], 77);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(block[size_t(i)], 0) << i;
    EXPECT_EQ(loadU16LE(&block[8]), rgb565);
    EXPECT_EQ(loadU16LE(&block[10]), rgb565);
    EXPECT_EQ(loadU32LE(&block[12]), 0u);
}

TEST(Dxt5Encoder, EdgeBlocksRepeatTheLastColumnAndRow) {
    const std::vector<uint8_t> rgba = varnu::test::foliagePixels(5, 3, 9);
    const std::vector<uint8_t> blocks = encodeDXT5(RGBAImage(5, 3, rgba));
    // 5 x 3 rounds up to two blocks across and one down: 2 x 16 = 32 bytes.
    ASSERT_EQ(blocks.size(), 32u);
    // Decoded as the whole 8 x 4 texels the two blocks hold, the repeated pixels come out equal to
    // the pixel they repeat.
    const std::vector<uint8_t> texels = decoded(blocks, 8, 4);
    auto texel = [&](int x, int y) { return std::vector<uint8_t>(&texels[(y * 8 + x) * 4], &texels[(y * 8 + x) * 4 + 4]); };
    for (int y = 0; y < 4; ++y) {
        for (int x = 5; x < 8; ++x) EXPECT_EQ(texel(x, y), texel(4, y)) << x << "," << y;
    }
    for (int x = 0; x < 8; ++x) EXPECT_EQ(texel(x, 3), texel(x, 2)) << x;
    // And the 5 x 3 picture decodes close to what went in.
    const std::vector<uint8_t> back = decoded(blocks, 5, 3);
    // The encoding is lossy, so each channel may land within 40 of the input.
    for (size_t i = 0; i < rgba.size(); ++i) EXPECT_NEAR(back[i], rgba[i], 40) << i;
}

TEST(Dxt5Encoder, UniformBlockHasEqualEndpointsAndZeroIndices) {
    const std::vector<uint8_t> block = blockOf(std::vector<std::array<uint8_t, 4>>(16, {12, 240, 99, 180}));
    EXPECT_EQ(block[0], block[1]);
    EXPECT_EQ(loadU16LE(&block[8]), loadU16LE(&block[10]));
    for (size_t i : {2, 3, 4, 5, 6, 7, 12, 13, 14, 15}) EXPECT_EQ(block[i], 0) << i;
}

TEST(Dxt5Encoder, AlphaIndices) {
    std::vector<std::array<uint8_t, 4>> pixels(16, {50, 60, 70, 255});
    for (int i : {1, 6, 15}) pixels[size_t(i)][3] = 0;
    // With endpoints 255 and 0 the palette holds 218 and 182 at 2 and 3: 200 lies halfway and
    // takes the lower index.
    pixels[4][3] = 200;
    const std::vector<uint8_t> block = blockOf(pixels);
    EXPECT_EQ(block[0], 255);
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(varnu::dxt5AlphaTable(255, 0)[2], 218);
    EXPECT_EQ(varnu::dxt5AlphaTable(255, 0)[3], 182);
    for (int i = 0; i < 16; ++i) {
        // Alpha 0 takes endpoint 1, 255 takes endpoint 0, and the tied 200 takes index 2.
        const int expected = (i == 1 || i == 6 || i == 15) ? 1 : i == 4 ? 2 : 0;
        EXPECT_EQ(varnu::dxt5AlphaIndex(block.data(), i), expected) << i;
    }
}

TEST(Dxt5Encoder, ColourEndpointsAreTheInsetBoxInFourColourMode) {
    std::vector<std::array<uint8_t, 4>> pixels(16, {0, 0, 0, 255});
    for (int i = 8; i < 16; ++i) pixels[size_t(i)] = {255, 255, 255, 255};
    const std::vector<uint8_t> block = blockOf(pixels);
    // Inset 255 >> 4 = 15: high 240 (30, 60, 30 in 5-6-5), low 15 (1, 3, 1).
    EXPECT_EQ(loadU16LE(&block[8]), uint16_t((30 << 11) | (60 << 5) | 30));
    EXPECT_EQ(loadU16LE(&block[10]), uint16_t((1 << 11) | (3 << 5) | 1));
    // Black pixels take index 1 (the low endpoint) and white ones index 0; with the first colour
    // word above the second the block is in four-colour mode.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(varnu::dxtColourIndex(block.data() + 8, i), i < 8 ? 1 : 0) << i;
}

TEST(Dxt5Encoder, EmptyForAnImageThatIsNotValid) {
    EXPECT_TRUE(encodeDXT5(RGBAImage()).empty());
    // Three bytes cannot fill a 2 x 2 RGBA image, which needs 16, so it is not valid.
    EXPECT_TRUE(encodeDXT5(RGBAImage(2, 2, {1, 2, 3})).empty());
}

TEST(DdsWriter, HeaderOfANineLevelChain) {
    const RGBAImage top = RGBAImage(256, 256, varnu::test::foliagePixels(256, 256, 4));
    const std::vector<RGBAImage> chain = buildMipChain(top, 0.5f);
    ASSERT_EQ(chain.size(), 9u);
    const std::vector<uint8_t> file = buildDDS(chain);
    // 128 header bytes plus 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 16 + 16 block bytes for
    // 256 down to 1 pixel square.
    ASSERT_EQ(file.size(), 87536u);
    // In DDS header order: magic, header size 124, flags, height, width, top level's byte size,
    // depth, level count, then the 32-byte pixel format with its flags and four-character code,
    // and the caps word.
    const uint32_t expected[32] = {
        0x20534444, 124, 0x000A1007, 256, 256, 65536, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 4, 0x35545844,
        0,          0,   0,          0,   0,   0x00401008, 0, 0, 0, 0,
    };
    for (int i = 0; i < 32; ++i) EXPECT_EQ(loadU32LE(&file[size_t(i) * 4]), expected[i]) << "word " << i;
    // The data is every level's blocks in order.
    size_t at = 128;
    for (const RGBAImage& level : chain) {
        const std::vector<uint8_t> blocks = encodeDXT5(level);
        ASSERT_LE(at + blocks.size(), file.size());
        EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), file.begin() + std::ptrdiff_t(at)));
        at += blocks.size();
    }
    EXPECT_EQ(at, file.size());

    const varnu::DecodedImage read = varnu::DDSLoader::load(file);
    EXPECT_EQ(read.width, 256);
    EXPECT_EQ(read.height, 256);
    EXPECT_EQ(read.format, varnu::TextureFormat::DXT5);
    EXPECT_EQ(read.mips.size(), 9u);
    // The loaded top level decodes exactly as the top level's own blocks do.
    EXPECT_EQ(read.decompress(), decoded(encodeDXT5(top), 256, 256));
}

TEST(DdsWriter, OneLevelKeepsTheMipmapFields) {
    const std::vector<uint8_t> file = buildDDS({RGBAImage(3, 2, varnu::test::foliagePixels(3, 2, 1))});
    // A 3 x 2 image fits one block, so the level size word is 16.
    ASSERT_EQ(file.size(), 128u + 16u);
    // The flag, count and caps words keep their mipmap values even with a single level.
    EXPECT_EQ(loadU32LE(&file[8]), 0x000A1007u);
    EXPECT_EQ(loadU32LE(&file[20]), 16u);
    EXPECT_EQ(loadU32LE(&file[28]), 1u);
    EXPECT_EQ(loadU32LE(&file[108]), 0x00401008u);
}

TEST(DdsWriter, EmptyWithoutAValidFirstLevel) {
    EXPECT_TRUE(buildDDS({}).empty());
    // A chain whose first level is not valid yields nothing, even with a valid level after it.
    EXPECT_TRUE(buildDDS({RGBAImage(), RGBAImage(1, 1)}).empty());
}
