#pragma once

// The working image of the foliage sharpening, with the filters that change it in place: colour
// bleeding into nearly transparent pixels, alpha coverage measurement and matching, and an
// unsharp mask.
//
// Layout: 4 bytes a pixel (red, green, blue, alpha), rows from the top, no padding. An image is
// valid when width and height are at least 1 and `rgba` holds exactly width x height x 4 bytes;
// the empty image is 0 x 0 with no bytes. A filter given an image that is not valid changes
// nothing (or measures 0).
//
// Pixel arithmetic is single-precision floating point unless said otherwise. Every value written
// into a byte is clamped to 0..255 and rounded to nearest, halves away from zero.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace varnu::assets {

struct RGBAImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;

    RGBAImage() = default;
    /// A zero-filled image of the given size; the empty image when a side is below 1.
    RGBAImage(int32_t width, int32_t height);
    /// An image of the given pixels, taken as they are (valid() tells whether they fit).
    RGBAImage(int32_t width, int32_t height, std::vector<uint8_t> pixels)
        : width(width), height(height), rgba(std::move(pixels)) {}

    bool valid() const;
    uint64_t pixelCount() const { return uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0); }

    /// Sharpens red, green and blue: value + (value - mean) x amount, where mean is the average
    /// over the (2 radius + 1)^2 window around the pixel with edge pixels repeated. Alpha stays.
    /// Nothing happens when radius or amount is not above 0.
    void unsharpMask(int32_t radius, float amount);

    /// The share (0..1) of pixels whose alpha is at least threshold x 255, the cut-off clamped to
    /// 0..255 and truncated (0.5 gives 127).
    float alphaCoverage(float threshold) const;

    /// Scales alpha so that the coverage at `threshold` comes close to `target`: sixteen steps of
    /// bisection over a scale in 0.25..4, then alpha x the last middle. Nothing happens when the
    /// target is not strictly between 0 and 1. Colour stays.
    void matchAlphaCoverage(float target, float threshold);

    /// Gives pixels whose alpha is at or below `alphaThreshold` the mean colour of their settled
    /// neighbours (of eight), pass by pass, for up to `passes` passes; a pixel filled in one pass
    /// serves as a neighbour from the next. Stops early when a pass fills nothing. Alpha stays.
    void bleedColour(int32_t passes, int32_t alphaThreshold);
};

/// A byte from a computed value: clamped to 0..255, then rounded half away from zero. For a value
/// in 0..255, adding one half in double is exact (a float has 24 significant bits), so truncating
/// the sum rounds exactly as std::round does, without a library call in the filters' inner loops.
inline uint8_t toPixelByte(float value) {
    const float clamped = std::min(255.0f, std::max(0.0f, value));
    return static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(clamped) + 0.5));
}

/// The cut-off of a coverage threshold: threshold x 255, 0 when negative, 255 above 255, else
/// truncated toward zero.
int32_t coverageCutoff(float threshold);

}  // namespace varnu::assets
