/*
 * Tests RGBAImage's validity rule, its byte rounding and its alpha-coverage, colour-bleed and
 * unsharp-mask filters, along with Lanczos resizing, halving and mip-chain building. Hand-worked
 * cases pin each filter's edges and no-op inputs, and the last test holds the production filters
 * byte for byte to the plain reference versions on foliage-like pictures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/foliage_textures.h"
#include "tests/support/reference_foliage_filters.h"
#include "updates/lanczos_resize.h"
#include "updates/rgba_image.h"

using namespace varnu::assets;
namespace reference = varnu::test::reference;
using varnu::test::foliagePixels;

namespace {

RGBAImage leaves(int32_t width, int32_t height, uint32_t seed = 1) {
    return RGBAImage(width, height, foliagePixels(width, height, seed));
}

// Alphas alone, as pixels of colour 10, 20, 30.
RGBAImage alphas(const std::vector<uint8_t>& values) {
    RGBAImage image(int32_t(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) {
        image.rgba[i * 4] = 10;
        image.rgba[i * 4 + 1] = 20;
        image.rgba[i * 4 + 2] = 30;
        image.rgba[i * 4 + 3] = values[i];
    }
    return image;
}

std::vector<uint8_t> alphaOf(const RGBAImage& image) {
    std::vector<uint8_t> out;
    for (size_t i = 3; i < image.rgba.size(); i += 4) out.push_back(image.rgba[i]);
    return out;
}

}  // namespace

// An image is valid only with positive sides and exactly width x height x 4 bytes; one byte short
// is enough to fail.
TEST(RgbaImage, ValidityAndTheEmptyImage) {
    EXPECT_FALSE(RGBAImage().valid());
    EXPECT_FALSE(RGBAImage(0, 5).valid());
    // A zero side allocates no pixel bytes.
    EXPECT_TRUE(RGBAImage(0, 5).rgba.empty());
    EXPECT_TRUE(RGBAImage(3, 2).valid());
    RGBAImage shortOne(3, 2);
    shortOne.rgba.pop_back();
    EXPECT_FALSE(shortOne.valid());
    // Filters leave an image that is not valid as it is.
    shortOne.unsharpMask(1, 1.0f);
    shortOne.bleedColour(6, 8);
    shortOne.matchAlphaCoverage(0.5f, 0.5f);
    // 23 bytes remain, so no filter resized the buffer, and coverage of a non-valid image is 0.
    EXPECT_EQ(shortOne.rgba.size(), 23u);
    EXPECT_EQ(shortOne.alphaCoverage(0.5f), 0.0f);
}

TEST(RgbaImage, PixelBytesRoundHalvesAwayFromZero) {
    // Includes values below 0, above 255 and NaN, which must match the reference's clamping.
    for (float v : {-3.0f, 0.49999997f, 0.5f, 1.5f, 2.5f, 127.49999f, 127.5f, 254.5f, 255.4f, 300.0f, NAN}) {
        EXPECT_EQ(toPixelByte(v), reference::pixelByte(v)) << v;
    }
    // Steps of 1/512 plus one ulp, so the walk covers the range densely while landing off exact
    // grid points.
    for (float v = -2.0f; v < 258.0f; v = std::nextafter(v + 0.001953125f, 300.0f)) {
        ASSERT_EQ(toPixelByte(v), reference::pixelByte(v)) << v;
    }
    EXPECT_EQ(toPixelByte(2.5f), 3);
    // 0.49999997 is the largest float below 0.5; adding 0.5 in float would round up to 1, yet the
    // result must be 0.
    EXPECT_EQ(toPixelByte(0.49999997f), 0);
}

TEST(RgbaImage, AlphaCoverageCutOff) {
    // The cut-off for 0.5 is 127 and an alpha equal to it counts as covered; 126 does not.
    EXPECT_EQ(alphas({127, 127, 127}).alphaCoverage(0.5f), 1.0f);
    EXPECT_EQ(alphas({126, 126}).alphaCoverage(0.5f), 0.0f);
    EXPECT_EQ(alphas({0, 255, 128, 10}).alphaCoverage(0.5f), 0.5f);
    // Thresholds outside 0 to 1 clamp to cut-offs 0 and 255.
    EXPECT_EQ(alphas({0, 255}).alphaCoverage(-1.0f), 1.0f);   // cut-off 0
    EXPECT_EQ(alphas({254, 255}).alphaCoverage(2.0f), 0.5f);  // cut-off 255
    EXPECT_EQ(coverageCutoff(0.5f), 127);
}

TEST(RgbaImage, MatchAlphaCoverage) {
    RGBAImage two = alphas({255, 0});
    // With two pixels, half coverage is the 255 pixel, which is brought down to the cut-off 127.
    two.matchAlphaCoverage(0.5f, 0.5f);
    EXPECT_EQ(alphaOf(two), (std::vector<uint8_t>{127, 0}));
    RGBAImage four = alphas({255, 200, 100, 0});
    // 200 is the pixel at half coverage and becomes 127; 255 and 100 scale by about the same
    // 127/200 to 161 and 63, and 0 stays 0.
    four.matchAlphaCoverage(0.5f, 0.5f);
    EXPECT_EQ(alphaOf(four), (std::vector<uint8_t>{161, 127, 63, 0}));
    EXPECT_EQ(four.rgba[0], 10);  // colour stays
    // Targets of 0 or 1, or outside that range, leave the alphas as they are.
    for (float target : {0.0f, 1.0f, -0.5f, 2.0f}) {
        RGBAImage same = alphas({255, 200, 100, 0});
        same.matchAlphaCoverage(target, 0.5f);
        EXPECT_EQ(alphaOf(same), (std::vector<uint8_t>{255, 200, 100, 0})) << target;
    }
}

TEST(RgbaImage, BleedColourFillsFromSettledNeighbours) {
    // Red and blue either side of a clear pixel: the mean, rounded down; alpha stays 0.
    RGBAImage row(3, 1);
    row.rgba = {255, 0, 0, 255, 9, 9, 9, 0, 0, 0, 255, 255};
    // At most 6 passes, and alphas up to 8 count as clear.
    row.bleedColour(6, 8);
    EXPECT_EQ(row.rgba, (std::vector<uint8_t>{255, 0, 0, 255, 127, 0, 127, 0, 0, 0, 255, 255}));

    // One pixel further a pass: two passes reach two pixels, the third keeps its colour.
    RGBAImage line(4, 1);
    line.rgba = {200, 100, 50, 9, 1, 1, 1, 8, 2, 2, 2, 0, 3, 3, 3, 0};
    // Pixel 1 (alpha 8) takes pixel 0's colour in the first pass, pixel 2 takes it from pixel 1 in
    // the second, pixel 3 is out of reach; no alpha changes.
    line.bleedColour(2, 8);
    EXPECT_EQ(line.rgba, (std::vector<uint8_t>{200, 100, 50, 9, 200, 100, 50, 8, 200, 100, 50, 0, 3, 3, 3, 0}));

    // With no settled pixel ({0, 8, 3}) or no clear one ({9, 255, 100}) there is nothing to bleed,
    // so even the odd red 99 stays.
    for (const std::vector<uint8_t>& a : {std::vector<uint8_t>{0, 8, 3}, std::vector<uint8_t>{9, 255, 100}}) {
        RGBAImage same = alphas(a);
        same.rgba[0] = 99;
        const std::vector<uint8_t> before = same.rgba;
        same.bleedColour(6, 8);
        EXPECT_EQ(same.rgba, before);
    }
}

TEST(RgbaImage, UnsharpMask) {
    RGBAImage flat = RGBAImage(5, 4, varnu::test::solidPixels(5, 4, 90, 140, 30, 77));
    const std::vector<uint8_t> before = flat.rgba;
    // A flat picture has no detail, so sharpening changes nothing.
    flat.unsharpMask(4, 0.45f);
    EXPECT_EQ(flat.rgba, before);

    RGBAImage row(3, 1);
    row.rgba = {100, 100, 100, 7, 200, 200, 200, 8, 100, 100, 100, 9};
    // Alpha bytes 7, 8 and 9 pass through; only colour is sharpened.
    row.unsharpMask(1, 0.5f);
    // Middle: mean 133.3, 200 + 66.7 x 0.5; edges: mean 133.3 (the edge repeats), 100 - 16.7.
    EXPECT_EQ(row.rgba, (std::vector<uint8_t>{83, 83, 83, 7, 233, 233, 233, 8, 83, 83, 83, 9}));

    RGBAImage untouched = leaves(6, 6);
    const std::vector<uint8_t> original = untouched.rgba;
    // Radius 0 or amount 0 is a no-op.
    untouched.unsharpMask(0, 1.0f);
    untouched.unsharpMask(2, 0.0f);
    EXPECT_EQ(untouched.rgba, original);
}

TEST(LanczosResize, SameSizeKeepsThePixels) {
    const RGBAImage image = leaves(13, 9, 3);
    // Same size returns the exact bytes, with no filter rounding.
    EXPECT_EQ(resizeLanczos(image, 13, 9).rgba, image.rgba);
}

TEST(LanczosResize, OnePixelWideRepeats) {
    const RGBAImage column = RGBAImage(1, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    // From one column, every new column copies it exactly.
    const RGBAImage wide = resizeLanczos(column, 4, 3);
    ASSERT_TRUE(wide.valid());
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            for (int c = 0; c < 4; ++c) EXPECT_EQ(wide.rgba[(y * 4 + x) * 4 + c], column.rgba[y * 4 + c]);
        }
    }
}

TEST(LanczosResize, RefusesWhatItCannotSize) {
    const RGBAImage image = leaves(4, 4);
    EXPECT_FALSE(resizeLanczos(image, 0, 4).valid());
    EXPECT_FALSE(resizeLanczos(image, 4, -1).valid());
    EXPECT_FALSE(resizeLanczos(RGBAImage(), 4, 4).valid());
    EXPECT_FALSE(halveImage(RGBAImage()).valid());
    // Halving rounds down, 5 to 2, and a side of 1 stays 1.
    const RGBAImage half = halveImage(leaves(5, 1));
    EXPECT_EQ(half.width, 2);
    EXPECT_EQ(half.height, 1);
    // A pass between images that do not agree in the other dimension does nothing.
    RGBAImage wrong(8, 5);
    // wrong is 5 high against the source's 4, so the horizontal pass must leave it all zero.
    lanczosPass(image, wrong, true);
    EXPECT_EQ(wrong.rgba, std::vector<uint8_t>(8 * 5 * 4, 0));
}

TEST(LanczosResize, MipChainSizes) {
    struct Case {
        int32_t width, height;
        std::vector<std::pair<int32_t, int32_t>> sizes;
    };
    // Each level halves both sides, rounding down but not below 1, until 1 x 1; 3 x 3 goes
    // straight to 1 x 1.
    const Case cases[] = {
        {1, 1, {{1, 1}}},
        {256, 64, {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {3, 3, {{3, 3}, {1, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int32_t, int32_t>> sizes;
        for (const RGBAImage& level : buildMipChain(leaves(c.width, c.height), 0.5f)) {
            EXPECT_TRUE(level.valid());
            sizes.emplace_back(level.width, level.height);
        }
        EXPECT_EQ(sizes, c.sizes);
    }
    EXPECT_TRUE(buildMipChain(RGBAImage(), 0.5f).empty());
}

TEST(LanczosResize, MipLevelsKeepTheTopCoverage) {
    const std::vector<RGBAImage> chain = buildMipChain(leaves(64, 64, 5), 0.5f);
    const float top = chain.front().alphaCoverage(0.5f);
    ASSERT_GT(top, 0.1f);
    ASSERT_LT(top, 0.9f);
    // 64 x 64 gives seven levels; the last three (4, 2 and 1 pixels) are left out, as too few
    // pixels to hold coverage within 0.08.
    for (size_t i = 1; i + 3 < chain.size(); ++i) EXPECT_NEAR(chain[i].alphaCoverage(0.5f), top, 0.08f) << i;
}

// The product filters take short cuts; these cases hold them to the plain definitions, byte for
// byte, on foliage-like pictures of awkward sizes.
TEST(FoliageFilterShortCuts, GiveTheBytesOfThePlainFilters) {
    struct Size {
        int32_t width, height, toWidth, toHeight;
    };
    // The sizes enlarge, shrink, have a side of 1, or keep one side.
    for (const Size& s : {Size{37, 23, 148, 92}, Size{64, 64, 21, 13}, Size{5, 1, 1, 7}, Size{1, 1, 4, 4},
                          Size{31, 17, 31, 70}}) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " to " << s.toWidth << "x" << s.toHeight);
        const RGBAImage image = leaves(s.width, s.height, uint32_t(s.width));
        EXPECT_EQ(resizeLanczos(image, s.toWidth, s.toHeight).rgba,
                  reference::resizeLanczos(image, s.toWidth, s.toHeight).rgba);
        for (int32_t radius : {1, 4, 40}) {
            RGBAImage fast = image;
            RGBAImage plain = image;
            fast.unsharpMask(radius, 0.45f);
            reference::unsharpMask(plain, radius, 0.45f);
            EXPECT_EQ(fast.rgba, plain.rgba) << "radius " << radius;
        }
        for (float target : {0.2f, 0.5f, 0.77f}) {
            RGBAImage fast = image;
            RGBAImage plain = image;
            fast.matchAlphaCoverage(target, 0.5f);
            reference::matchAlphaCoverage(plain, target, 0.5f);
            EXPECT_EQ(fast.rgba, plain.rgba) << "target " << target;
        }
        // Coverage at 0.3 must match exactly, not approximately.
        EXPECT_EQ(image.alphaCoverage(0.3f), reference::alphaCoverage(image, 0.3f));
    }
}
