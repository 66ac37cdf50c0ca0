/*
 * Helpers for checking rendered RGBA images in tests: unpacking colours, reading pixels, scanning
 * regions for the darkest or nearby colours, gtest checks per channel, loading PNGs and placing
 * kept images.
 */
#include "tests/support/ui/pixel_checks.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <stb_image.h>

namespace varnu::test {

// The low byte is red, then green, then blue; alpha is dropped.
Rgb rgbOf(ImU32 colour) { return {int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)}; }

Rgb pixelAt(const ui::platform::RgbaImage& image, int x, int y) {
    // Rows are stored one after another, four bytes a pixel: in a 10-wide image, (2, 1) starts at
    // byte 48.
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2]};
}

Rgb darkestIn(const ui::platform::RgbaImage& image, int x0, int y0, int x1, int y1) {
    // Darkest means the lowest channel sum; ties keep the first found, and a region clipped to
    // nothing returns white.
    Rgb darkest{255, 255, 255};
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
            const Rgb p = pixelAt(image, x, y);
            if (p.r + p.g + p.b < darkest.r + darkest.g + darkest.b) darkest = p;
        }
    }
    return darkest;
}

int countNear(const ui::platform::RgbaImage& image, int x0, int y0, int x1, int y1, Rgb colour, int tolerance) {
    int count = 0;
    // The box is half-open and clipped to the image; a pixel counts only when all three channels
    // are within the tolerance.
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
            const Rgb p = pixelAt(image, x, y);
            if (std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
                std::abs(p.b - colour.b) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

void expectNear(Rgb actual, Rgb expected, int tolerance, const char* what) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << what;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << what;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << what;
}

bool readPng(const std::string& path, ui::platform::RgbaImage& image) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for 4 channels gives RGBA whatever the file holds.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr) return false;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    stbi_image_free(pixels);
    return true;
}

std::string keptImagePath(const std::string& name) {
    // Next to the running test executable, found through /proc/self/exe.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace varnu::test
