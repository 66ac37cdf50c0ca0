/*
 * Checks the DXT1, DXT3 and DXT5 block decoders, dxtDataSize and dxtDecoderFor. Blocks are
 * assembled byte by byte with ByteWriter and decoded by a helper into a zeroed buffer followed by
 * guard bytes. The results are read back with pixelAt, so each decode also checks that nothing
 * lands past width x height pixels. The expected values fix the rounding: endpoint expansion and
 * interpolation both round down.
 */
#include "formats/textures/dxt_decoder.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"

using varnu::TextureFormat;
using varnu::test::ByteWriter;

namespace {

using Pixel = std::array<int, 4>;
using Decoder = varnu::DxtDecoder;

// Sixteen bytes of 0xAB follow every decoded picture and must survive the decode.
constexpr uint8_t kGuard = 0xAB;
constexpr size_t kGuardBytes = 16;

// Texels 0..3 take colour indices 0, 1, 2 and 3; the rest index 0.
constexpr uint32_t kIndices0123 = 0xE4;

std::vector<uint8_t> colourBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
    // An 8-byte DXT1 colour block holds the endpoints c0 and c1, then sixteen 2-bit indices.
    return ByteWriter().u16(c0).u16(c1).u32(indices).take();
}

std::vector<uint8_t> dxt3Block(uint64_t alphaBits, uint16_t c0, uint16_t c1, uint32_t indices) {
    ByteWriter out;
    // Sixty-four bits of 4-bit alpha, one nibble per texel from the lowest, precede the colour
    // block, making 16 bytes.
    out.u64(alphaBits).bytes(colourBlock(c0, c1, indices));
    return out.take();
}

// A DXT5 block whose texel t (t < 8) takes alpha index t.
std::vector<uint8_t> dxt5Block(uint8_t a0, uint8_t a1, uint16_t c0, uint16_t c1, uint32_t indices) {
    uint64_t alphaIndices = 0;
    // Index t sits at bit 3t and fills the low 24 bits, so texels 8 to 15 keep index 0, which
    // selects a0.
    for (uint64_t t = 0; t < 8; ++t) alphaIndices |= t << (3 * t);
    ByteWriter out;
    out.u8(a0).u8(a1);
    // The 48 bits of alpha indices are written as six bytes, lowest first.
    for (int i = 0; i < 6; ++i) out.u8(static_cast<uint8_t>(alphaIndices >> (8 * i)));
    out.bytes(colourBlock(c0, c1, indices));
    return out.take();
}

// Decodes into a zeroed buffer followed by guard bytes, and checks the guard survives.
std::vector<uint8_t> decode(Decoder decoder, const std::vector<uint8_t>& src, int32_t width, int32_t height,
                            size_t srcSize = SIZE_MAX) {
    // Negative sides count as zero, so for them the buffer holds only guard bytes.
    const size_t pixelBytes = size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4;
    std::vector<uint8_t> dst(pixelBytes + kGuardBytes, 0);
    std::fill(dst.begin() + long(pixelBytes), dst.end(), kGuard);
    // SIZE_MAX hands over all of src; a smaller srcSize tells the decoder that less data exists
    // than the vector holds.
    decoder(src.data(), srcSize == SIZE_MAX ? src.size() : srcSize, dst.data(), width, height);
    for (size_t i = pixelBytes; i < dst.size(); ++i) EXPECT_EQ(dst[i], kGuard) << "guard byte " << i - pixelBytes;
    dst.resize(pixelBytes);
    return dst;
}

Pixel pixelAt(const std::vector<uint8_t>& rgba, int32_t width, int x, int y) {
    // Pixels are stored row by row, four bytes each.
    const size_t at = 4 * (size_t(y) * size_t(width) + size_t(x));
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

}  // namespace

TEST(DxtDecoder, ColourTablesRoundDown) {
    struct Case {
        const char* name;
        Decoder decoder;
        std::vector<uint8_t> block;
        std::array<Pixel, 4> expected;  // texels 0..3: colours 0..3
    };
    // With c0 above c1, colour 2 is (2 c0 + c1) / 3 and colour 3 is (c0 + 2 c1) / 3, rounded down:
    // 510 / 3 = 170 and 255 / 3 = 85. Otherwise colour 2 is (c0 + c1) / 2, 255 / 2 = 127, and
    // colour 3 is transparent black. Endpoints expand as v * 255 / 31 (or / 63 for green), rounded
    // down, and DXT3 alpha is the nibble times 17, so 0x17F0 gives 0, 255, 119, 17.
    const Case cases[] = {
        {"DXT1 four colours",
         varnu::decompressDXT1,
         colourBlock(0xFFFF, 0x0000, kIndices0123),
         {{{255, 255, 255, 255}, {0, 0, 0, 255}, {170, 170, 170, 255}, {85, 85, 85, 255}}}},
        {"DXT1 c0 below c1: three colours",
         varnu::decompressDXT1,
         colourBlock(0x0000, 0xFFFF, kIndices0123),
         {{{0, 0, 0, 255}, {255, 255, 255, 255}, {127, 127, 127, 255}, {0, 0, 0, 0}}}},
        {"DXT1 c0 equal c1: three colours",
         varnu::decompressDXT1,
         colourBlock(0x8410, 0x8410, kIndices0123),
         {{{131, 129, 131, 255}, {131, 129, 131, 255}, {131, 129, 131, 255}, {0, 0, 0, 0}}}},
        // r5 16 gives 131 (not 132), g6 32 gives 129, b5 1 gives 8.
        {"DXT1 endpoint expansion",
         varnu::decompressDXT1,
         colourBlock(0x8401, 0x0000, kIndices0123),
         {{{131, 129, 8, 255}, {0, 0, 0, 255}, {87, 86, 5, 255}, {43, 43, 2, 255}}}},
        // The same colour block reads as four colours in DXT3; alpha 4-bit values 0, 15, 7, 1.
        {"DXT3 always four colours",
         varnu::decompressDXT3,
         dxt3Block(0x17F0, 0x0000, 0xFFFF, kIndices0123),
         {{{0, 0, 0, 0}, {255, 255, 255, 255}, {85, 85, 85, 119}, {170, 170, 170, 17}}}},
        {"DXT5 always four colours",
         varnu::decompressDXT5,
         dxt5Block(255, 255, 0x0000, 0xFFFF, kIndices0123),
         {{{0, 0, 0, 255}, {255, 255, 255, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> rgba = decode(c.decoder, c.block, 4, 4);
        for (int t = 0; t < 4; ++t) EXPECT_EQ(pixelAt(rgba, 4, t, 0), c.expected[size_t(t)]) << "texel " << t;
    }
}

TEST(DxtDecoder, Dxt5AlphaTables) {
    struct Case {
        const char* name;
        uint8_t a0, a1;
        std::array<int, 8> expected;
    };
    // With a0 above a1, index i from 2 to 7 gives ((8 - i) a0 + (i - 1) a1) / 7 rounded down, so 6
    // x 255 / 7 = 218. Otherwise indices 2 to 5 give ((6 - i) a0 + (i - 1) a1) / 5, so 255 / 5 =
    // 51, and indices 6 and 7 are fixed at 0 and 255.
    const Case cases[] = {
        {"a0 above a1: seven steps", 255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {"a0 below a1: five steps, then 0 and 255", 0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        {"a0 equal a1: the five-step case", 100, 100, {100, 100, 100, 100, 100, 100, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> rgba = decode(varnu::decompressDXT5, dxt5Block(c.a0, c.a1, 0xFFFF, 0, 0), 4, 4);
        for (int t = 0; t < 8; ++t) {
            // Texel t lies at column t % 4 of row t / 4.
            EXPECT_EQ(pixelAt(rgba, 4, t % 4, t / 4)[3], c.expected[size_t(t)]) << "index " << t;
        }
    }
}

TEST(DxtDecoder, EdgeBlocksAndShortDataLeavePixelsZero) {
    // 5 x 5: 2 x 2 blocks of white; only 24 of the 32 bytes are handed over.
    std::vector<uint8_t> level;
    for (int b = 0; b < 4; ++b) {
        // Index 0 everywhere selects c0, white.
        const std::vector<uint8_t> block = colourBlock(0xFFFF, 0x0000, 0);
        level.insert(level.end(), block.begin(), block.end());
    }
    // 24 bytes cover three of the four blocks, and the missing bottom-right block would hold only
    // pixel (4, 4), which stays zero.
    const std::vector<uint8_t> rgba = decode(varnu::decompressDXT1, level, 5, 5, 24);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const Pixel expected = (x == 4 && y == 4) ? Pixel{0, 0, 0, 0} : Pixel{255, 255, 255, 255};
            EXPECT_EQ(pixelAt(rgba, 5, x, y), expected) << x << "," << y;
        }
    }
    // With every byte there the bottom-right block is decoded too, still only inside the picture.
    EXPECT_EQ(pixelAt(decode(varnu::decompressDXT1, level, 5, 5), 5, 4, 4), (Pixel{255, 255, 255, 255}));
}

TEST(DxtDecoder, NothingWrittenForEmptySidesOrMissingData) {
    const std::vector<uint8_t> block = dxt5Block(255, 255, 0xFFFF, 0, 0);
    for (Decoder decoder : {varnu::decompressDXT1, varnu::decompressDXT3, varnu::decompressDXT5}) {
        // With a side of zero or below the buffer is guard bytes only, so any write shows up as a
        // failed guard byte.
        decode(decoder, block, 0, 4);  // the guard check is the assertion
        decode(decoder, block, 4, 0);
        decode(decoder, block, -4, -4);
        // 7 bytes are less than one DXT1 block (8) or one DXT3 or DXT5 block (16), so all 64 bytes
        // stay zero.
        const std::vector<uint8_t> rgba = decode(decoder, block, 4, 4, 7);  // under one block of any kind
        EXPECT_EQ(rgba, std::vector<uint8_t>(64, 0));
    }
}

TEST(DxtDecoder, DataSizeCountsWholeBlocks) {
    struct Case {
        TextureFormat format;
        int32_t width, height;
        uint64_t expected;
    };
    // Sides round up to whole 4 x 4 blocks, so 5 x 3 is 2 x 1 blocks of 8 bytes, 16 in all. Sides
    // below 1 still count as one block, and Palette is counted at 16 bytes per block, like DXT3
    // and DXT5. 8192 x 8192 DXT1 is 2048 x 2048 blocks of 8 bytes, 33554432.
    const Case cases[] = {
        {TextureFormat::DXT1, 1, 1, 8},         {TextureFormat::DXT1, 4, 4, 8},
        {TextureFormat::DXT1, 5, 3, 16},        {TextureFormat::DXT1, 5, 5, 32},
        {TextureFormat::DXT1, 8, 8, 32},        {TextureFormat::DXT3, 4, 4, 16},
        {TextureFormat::DXT5, 256, 256, 65536}, {TextureFormat::DXT1, 0, -3, 8},
        {TextureFormat::Palette, 4, 4, 16},     {TextureFormat::DXT1, 8192, 8192, 33554432},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << varnu::textureFormatName(c.format) << " " << c.width << "x" << c.height);
        EXPECT_EQ(varnu::dxtDataSize(c.format, c.width, c.height), c.expected);
    }
}

TEST(DxtDecoder, EachDxtFormatHasItsDecoder) {
    EXPECT_EQ(varnu::dxtDecoderFor(TextureFormat::DXT1), &varnu::decompressDXT1);
    EXPECT_EQ(varnu::dxtDecoderFor(TextureFormat::DXT3), &varnu::decompressDXT3);
    EXPECT_EQ(varnu::dxtDecoderFor(TextureFormat::DXT5), &varnu::decompressDXT5);
    // Formats that are not DXT get a null decoder.
    for (TextureFormat other : {TextureFormat::None, TextureFormat::Palette, TextureFormat::ARGB8888}) {
        EXPECT_EQ(varnu::dxtDecoderFor(other), nullptr) << varnu::textureFormatName(other);
    }
}
