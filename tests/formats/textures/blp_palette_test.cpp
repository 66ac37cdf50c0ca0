/*
 * Checks BLPLoader::decodePalette, which turns one palette index byte per pixel, optionally
 * followed by an alpha plane, into RGBA. Each helper-based test decodes into a zeroed buffer with
 * trailing guard bytes, so it also proves no more than width times height pixels are written.
 */
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "formats/textures/blp_loader.h"

using varnu::BLPLoader;

namespace {

using Pixel = std::array<int, 4>;

// Entry 0 is (1, 2, 3), entry 1 is (10, 20, 30), stored blue, green, red, unused.
std::array<uint8_t, 1024> testPalette() {
    // All 256 entries are four bytes each, and every entry after the first two stays zero. The
    // fourth byte is 99, and no expected alpha here is 99, so that byte never reaches the output.
    std::array<uint8_t, 1024> palette{};
    palette[0] = 3, palette[1] = 2, palette[2] = 1, palette[3] = 99;
    palette[4] = 30, palette[5] = 20, palette[6] = 10, palette[7] = 99;
    return palette;
}

std::vector<Pixel> decodePalette(const std::vector<uint8_t>& level, int32_t width, int32_t height, uint8_t alphaDepth) {
    const std::array<uint8_t, 1024> palette = testPalette();
    const size_t count = size_t(width) * size_t(height);
    // Eight bytes of 0xAB past the picture must still hold 0xAB after decoding; only the picture
    // part is zeroed first.
    std::vector<uint8_t> rgba(count * 4 + 8, 0xAB);
    std::fill(rgba.begin(), rgba.begin() + long(count * 4), 0);
    BLPLoader::decodePalette(level.data(), level.size(), rgba.data(), palette.data(), width, height, alphaDepth);
    for (size_t i = count * 4; i < rgba.size(); ++i) EXPECT_EQ(rgba[i], 0xAB) << "guard byte";
    std::vector<Pixel> pixels;
    for (size_t i = 0; i < count; ++i) {
        pixels.push_back({rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]});
    }
    return pixels;
}

std::vector<int> alphas(const std::vector<Pixel>& pixels) {
    std::vector<int> result;
    for (const Pixel& p : pixels) result.push_back(p[3]);
    return result;
}

}  // namespace

TEST(BlpPalette, ColoursComeFromTheEntryInRedGreenBlueOrder) {
    // Index 1 maps to entry 1 with its blue-green-red bytes reversed, and depth 0 gives alpha 255
    // whatever the palette's fourth byte holds.
    const std::vector<Pixel> pixels = decodePalette({1, 0}, 2, 1, 0);
    EXPECT_EQ(pixels[0], (Pixel{10, 20, 30, 255}));
    EXPECT_EQ(pixels[1], (Pixel{1, 2, 3, 255}));
}

TEST(BlpPalette, AlphaPlanesByDepth) {
    struct Case {
        const char* name;
        uint8_t alphaDepth;
        std::vector<uint8_t> level;  // 8 index bytes, then the alpha plane
        std::vector<int> expected;
    };
    // Width 4 by height 2 is 8 pixels, all index 1, so the cases differ only in alpha.
    const std::vector<uint8_t> indices(8, 1);
    auto with = [&](std::vector<uint8_t> plane) {
        std::vector<uint8_t> level = indices;
        level.insert(level.end(), plane.begin(), plane.end());
        return level;
    };
    // Depth 4 scales a nibble by 17, so 0x21 gives low 1 as 17, then high 2 as 34. Depth 1 reads
    // bits from the lowest, so 0xA5 (10100101) gives 255, 0, 255, 0, 0, 255, 0, 255. A missing
    // plane byte reads as 0 at depths 8, 4 and 1, while depths 0 and 2 give 255.
    const Case cases[] = {
        {"8 bits", 8, with({0, 1, 2, 3, 4, 5, 6, 255}), {0, 1, 2, 3, 4, 5, 6, 255}},
        {"8 bits, plane cut short", 8, with({7, 8}), {7, 8, 0, 0, 0, 0, 0, 0}},
        {"4 bits, low nibble first", 4, with({0xF0, 0x21, 0x00, 0xFF}), {0, 255, 17, 34, 0, 0, 255, 255}},
        {"1 bit, least significant first", 1, with({0x01}), {255, 0, 0, 0, 0, 0, 0, 0}},
        {"1 bit, every bit", 1, with({0xA5}), {255, 0, 255, 0, 0, 255, 0, 255}},
        {"no plane, depth 8", 8, indices, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no plane, depth 4", 4, indices, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no plane, depth 1", 1, indices, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no plane, depth 0", 0, indices, {255, 255, 255, 255, 255, 255, 255, 255}},
        {"depth 2 reads as opaque", 2, with({0, 0}), {255, 255, 255, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alphas(decodePalette(c.level, 4, 2, c.alphaDepth)), c.expected);
    }
}

TEST(BlpPalette, PixelsPastTheIndicesTakeEntryZero) {
    // Two index bytes cover four pixels; pixels 2 and 3 have no index and take entry 0, (1, 2, 3).
    const std::vector<Pixel> pixels = decodePalette({1, 1}, 2, 2, 0);
    EXPECT_EQ(pixels[1], (Pixel{10, 20, 30, 255}));
    EXPECT_EQ(pixels[2], (Pixel{1, 2, 3, 255}));
    EXPECT_EQ(pixels[3], (Pixel{1, 2, 3, 255}));
}

TEST(BlpPalette, EmptyOrNegativeSidesWriteNothing) {
    EXPECT_TRUE(decodePalette({1, 1, 1, 1}, 0, 4, 8).empty());
    const std::array<uint8_t, 1024> palette = testPalette();
    std::vector<uint8_t> guard(16, 0xAB);
    const std::vector<uint8_t> level(4, 1);
    // Sides of -2 and -2 multiply to a positive 4, which would fill exactly this 16-byte guard, so
    // an unchanged guard shows negative sides stop the decode.
    BLPLoader::decodePalette(level.data(), level.size(), guard.data(), palette.data(), -2, -2, 0);
    EXPECT_EQ(guard, std::vector<uint8_t>(16, 0xAB));
}
