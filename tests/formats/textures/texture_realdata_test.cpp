// The texture readers against real files: every decodable one must match the PNG decoded
// independently beside it, pixel by pixel, within the rounding of interpolated DXT colours.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "core/file_bytes.h"
#include "formats/textures/blp_loader.h"
#include "formats/textures/dds_loader.h"
#include "tests/support/capture.h"
#include "tests/support/realdata.h"

using varnu::BLPLoader;
using varnu::BLPVersion;
using varnu::DDSLoader;
using varnu::DecodedImage;
using varnu::TextureFormat;
using varnu::test::LogCapture;

namespace {

// Independent DXT decoders expand 5-6-5 endpoints by bit replication where ours rounds down,
// which moves an interpolated channel by at most this much.
constexpr int kDxtRounding = 2;
// The reference of pillow_blp2_dxt1a was decoded expanding endpoints by a plain shift (red 31
// gives 248, not 255), which leaves a channel up to 7 below ours.
constexpr int kShiftedEndpointRounding = 7;

std::vector<uint8_t> readBytes(const std::string& path) {
    std::vector<uint8_t> bytes = varnu::readFileBytes(path);
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

struct Png {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgba;
};

Png readPng(const std::string& path) {
    Png png;
    stbi_uc* pixels = stbi_load(path.c_str(), &png.width, &png.height, &png.channels, 4);
    EXPECT_NE(pixels, nullptr) << path;
    if (pixels) {
        png.rgba.assign(pixels, pixels + size_t(png.width) * size_t(png.height) * 4);
        stbi_image_free(pixels);
    }
    return png;
}

// The largest difference of any channel, or -1 when the sizes differ. A PNG without alpha is
// read as opaque, so its alpha is compared as 255.
int largestDifference(const std::vector<uint8_t>& rgba, int32_t width, int32_t height, const Png& png) {
    if (width != png.width || height != png.height || rgba.size() != png.rgba.size()) return -1;
    int largest = 0;
    for (size_t i = 0; i < rgba.size(); ++i) largest = std::max(largest, std::abs(int(rgba[i]) - int(png.rgba[i])));
    return largest;
}

void expectMatches(const std::string& name, const DecodedImage& image, const std::vector<uint8_t>& rgba,
                   const std::string& pngPath, int tolerance) {
    const Png png = readPng(pngPath);
    const int difference = largestDifference(rgba, image.width, image.height, png);
    std::cout << "[realdata] " << name << ": " << image.width << "x" << image.height << " largest channel difference "
              << difference << "\n";
    EXPECT_GE(difference, 0) << "size differs from " << pngPath;
    EXPECT_LE(difference, tolerance);
}

}  // namespace

TEST(TextureRealData, BlpFilesMatchTheirReferencePngs) {
    struct Case {
        const char* blp;
        const char* png;
        TextureFormat format;
        int tolerance;
    };
    const Case cases[] = {
        {"blp/pillow_blp2_dxt1.blp", "blp/pillow_blp2_dxt1.ref.png", TextureFormat::DXT1, kDxtRounding},
        {"blp/pillow_blp2_dxt1a.blp", "blp/pillow_blp2_dxt1a.ref.png", TextureFormat::DXT1, kShiftedEndpointRounding},
        {"blp/pillow_blp2_raw.blp", "blp/pillow_blp2_raw.ref.png", TextureFormat::Palette, 0},
        {"blp/warcraftrs_test_simple_with_alpha.blp", "blp/warcraftrs_test_image_source.src.png",
         TextureFormat::Palette, 0},
        {"blp/warcraftrs_test_rect_with_alpha.blp", "blp/warcraftrs_test_image_source_rect.src.png",
         TextureFormat::Palette, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blp);
        VARNU_REQUIRE_REALDATA(blpPath, c.blp);
        VARNU_REQUIRE_REALDATA(pngPath, c.png);
        const DecodedImage image = BLPLoader::load(readBytes(blpPath), false);
        EXPECT_EQ(image.format, c.format);
        expectMatches(c.blp, image, image.rgba, pngPath, c.tolerance);

        // Kept compressed and decoded afterwards, a DXT picture gives the very same pixels.
        if (c.format == TextureFormat::DXT1) {
            const DecodedImage kept = BLPLoader::load(readBytes(blpPath), true);
            EXPECT_EQ(kept.decompress(), image.rgba);
        }
    }
}

TEST(TextureRealData, Blp1WithoutAlphaMatchesItsSourceColours) {
    VARNU_REQUIRE_REALDATA(blpPath, "blp/warcraftrs_test_simple_without_alpha.blp");
    VARNU_REQUIRE_REALDATA(pngPath, "blp/warcraftrs_test_image_source.src.png");
    const DecodedImage image = BLPLoader::load(readBytes(blpPath));
    EXPECT_EQ(image.version, BLPVersion::BLP1);
    EXPECT_FALSE(image.hasAlpha());
    // The picture was made from a source with alpha: compare its colours alone.
    Png png = readPng(pngPath);
    for (size_t i = 3; i < png.rgba.size(); i += 4) png.rgba[i] = 255;
    const int difference = largestDifference(image.rgba, image.width, image.height, png);
    std::cout << "[realdata] warcraftrs_test_simple_without_alpha.blp: largest channel difference " << difference
              << "\n";
    EXPECT_EQ(difference, 0);
}

TEST(TextureRealData, RabbitSkinIsDxt3WithEightLevels) {
    VARNU_REQUIRE_REALDATA(path, "blp/blizzardry_RabbitSkin.blp");
    const std::vector<uint8_t> bytes = readBytes(path);
    const DecodedImage kept = BLPLoader::load(bytes, true);
    EXPECT_EQ(kept.format, TextureFormat::DXT3);
    EXPECT_EQ(kept.width, 128);
    EXPECT_EQ(kept.height, 128);
    EXPECT_EQ(kept.mipCount, 8u);
    ASSERT_EQ(kept.mips.size(), 8u);
    EXPECT_EQ(kept.mips[0].size(), 16384u);

    const DecodedImage decoded = BLPLoader::load(bytes, false);
    EXPECT_EQ(decoded.mipCount, 16u);
    EXPECT_EQ(decoded.rgba, kept.decompress());
}

TEST(TextureRealData, JpegBlp1FilesAreRefusedWithTheirLine) {
    for (const char* file : {"blp/pillow_blp1_jpeg.blp", "blp/pillow_blp1_jpeg2.blp",
                             "blp/warcraftrs_test_simple_jpg.blp", "blp/warcraftrs_test_rect_without_alpha.blp"}) {
        SCOPED_TRACE(file);
        VARNU_REQUIRE_REALDATA(path, file);
        LogCapture log;
        const DecodedImage image = BLPLoader::load(readBytes(path));
        EXPECT_EQ(image.width, 0);
        EXPECT_TRUE(image.rgba.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.has("WARN", "BLP1 JPEG compression not supported"));
    }
}

// Damaged files found by a fuzzer claim sides of up to 83 million pixels. Each is refused by
// its header checks, which every allocation of the reader comes after.
TEST(TextureRealData, MalformedBlpFilesAreRefusedAtTheHeader) {
    VARNU_REQUIRE_REALDATA(folder, "blp/malformed");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const std::vector<uint8_t> bytes = readBytes(entry.path().string());
        for (bool keep : {false, true}) {
            std::vector<varnu::test::LogLine> lines;
            {
                LogCapture log;
                const DecodedImage image = BLPLoader::load(bytes, keep);
                EXPECT_EQ(image.width, 0);
                EXPECT_TRUE(image.rgba.empty() && image.mips.empty());
                lines = log.lines();
            }
            ASSERT_FALSE(lines.empty());
            const varnu::test::LogLine& refusal = lines.back();
            EXPECT_EQ(refusal.level, "ERROR");
            EXPECT_TRUE(refusal.message == "BLP2 data too small for header" ||
                        refusal.message == "BLP2 mipmap data out of bounds" ||
                        refusal.message.rfind("BLP2 dimensions out of range: ", 0) == 0)
                << refusal.message;
            if (!keep) {
                std::cout << "[realdata] " << entry.path().filename().string() << ": " << refusal.message << "\n";
            }
        }
    }
    EXPECT_EQ(files, 7u);
}

TEST(TextureRealData, DdsFilesMatchTheirReferencePngs) {
    struct Case {
        const char* dds;
        TextureFormat format;
    };
    const Case cases[] = {
        {"dds/pillow_dxt1-rgb-4bbp-noalpha_MipMaps-1", TextureFormat::DXT1},
        {"dds/pillow_dxt3-argb-8bbp-explicitalpha_MipMaps-1", TextureFormat::DXT3},
        {"dds/pillow_dxt5-argb-8bbp-interpolatedalpha_MipMaps-1", TextureFormat::DXT5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dds);
        VARNU_REQUIRE_REALDATA(ddsPath, std::string(c.dds) + ".dds");
        VARNU_REQUIRE_REALDATA(pngPath, std::string(c.dds) + ".ref.png");
        const DecodedImage image = DDSLoader::load(readBytes(ddsPath));
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.version, BLPVersion::BLP2);
        ASSERT_EQ(image.mips.size(), 1u);
        expectMatches(c.dds, image, image.decompress(), pngPath, kDxtRounding);
    }
}

// The colour block of a DXT5 block always holds four colours, even when c0 <= c1 (here
// 0xC421 < 0xC441): texel 0 takes colour 3, not transparent black.
TEST(TextureRealData, Dxt5ColourBlockIgnoresEndpointOrder) {
    VARNU_REQUIRE_REALDATA(path, "dds/pillow_dxt5-colorblock-alpha-issue-4142.dds");
    const DecodedImage image = DDSLoader::load(readBytes(path));
    ASSERT_EQ(image.mips.size(), 1u);
    const std::vector<uint8_t> rgba = image.decompress();
    ASSERT_EQ(rgba.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{197, 135, 8, 93}));
    for (size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(rgba[i], 197) << "pixel " << i / 4;
        EXPECT_EQ(rgba[i + 2], 8) << "pixel " << i / 4;
    }
}
