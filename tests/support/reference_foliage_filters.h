/*
 * sharpenedDDS chains the steps: bleedColour, measuring alpha coverage at threshold 0.5, enlarging
 * by factor, sharpening, restoring that coverage, then a mip chain whose halved levels are each
 * matched back to the top level's coverage before assets::buildDDS packs them. resizeLanczos is
 * two one-axis passes, across then down, through an intermediate image. Every filter writes bytes
 * through pixelByte.
 */
#pragma once

// Plain, per-pixel forms of the foliage filters whose product versions take short cuts (weights
// worked out once per position, running window sums, a histogram for the coverage trials, a
// rounding without a library call). The tests check that both give the same bytes; the benchmark
// times both. Header-only, so only the programs that link the updates layer need it.
//
// Each follows the filter's definition literally: a Lanczos pass computes its weights for every
// pixel, the unsharp mask sums its whole window in float, the coverage match scales a trial copy
// of the image at every step.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "updates/dds_writer.h"
#include "updates/rgba_image.h"

namespace varnu::test::reference {

using assets::RGBAImage;

// Clamps to 0..255 then rounds halfway away from zero: 127.5 gives 128, -3 gives 0.
inline uint8_t pixelByte(float value) { return static_cast<uint8_t>(std::round(std::min(255.0f, std::max(0.0f, value)))); }

// Callers handle t near 0 themselves, where this would divide zero by zero.
inline float sinc(float t) {
    const float pt = 3.14159265358979323846f * t;
    return std::sin(pt) / pt;
}

// When shrinking, ratio above 1 widens the kernel by that ratio so each output covers all its
// source pixels; when enlarging, scale stays 1 and the support is 3 source pixels each side.
// Example: 8 to 4 gives ratio 2, support 6, and output 0 centred at source 0.5.
inline void lanczosPass(const RGBAImage& src, RGBAImage& dst, bool horizontal) {
    const int32_t s = horizontal ? src.width : src.height;
    const int32_t d = horizontal ? dst.width : dst.height;
    const int32_t lines = horizontal ? dst.height : dst.width;
    if (d < 1 || lines < 1) return;
    const float ratio = static_cast<float>(s) / static_cast<float>(d);
    const float scale = ratio > 1.0f ? ratio : 1.0f;
    const float support = 3.0f * scale;
    for (int32_t line = 0; line < lines; ++line) {
        for (int32_t i = 0; i < d; ++i) {
            const float centre = (static_cast<float>(i) + 0.5f) * ratio - 0.5f;
            float sum[4] = {0, 0, 0, 0};
            float weightSum = 0.0f;
            for (int64_t k = int64_t(std::floor(centre - support)); k <= int64_t(std::ceil(centre + support)); ++k) {
                const float x = (static_cast<float>(k) - centre) / scale;
                if (std::fabs(x) >= 3.0f) continue;
                // Weight is sinc(x)·sinc(x/3), taken as 1 near x = 0 to avoid 0/0.
                const float w = std::fabs(x) < 0.000001f
                                    ? 1.0f
                                    : sinc(x) * (std::fabs(x / 3.0f) < 0.000001f ? 1.0f : sinc(x / 3.0f));
                if (w == 0.0f) continue;
                // Taps past the edges read the border pixel, so edges repeat.
                const int32_t at = int32_t(std::min<int64_t>(std::max<int64_t>(k, 0), s - 1));
                const int32_t sx = horizontal ? at : line;
                const int32_t sy = horizontal ? line : at;
                const uint8_t* p = &src.rgba[(size_t(sy) * size_t(src.width) + size_t(sx)) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += w * static_cast<float>(p[c]);
                weightSum += w;
            }
            // An all-zero weight sum is taken as 1 to avoid dividing by zero.
            if (weightSum == 0.0f) weightSum = 1.0f;
            const int32_t dx = horizontal ? i : line;
            const int32_t dy = horizontal ? line : i;
            uint8_t* out = &dst.rgba[(size_t(dy) * size_t(dst.width) + size_t(dx)) * 4];
            for (int c = 0; c < 4; ++c) out[c] = pixelByte(sum[c] / weightSum);
        }
    }
}

inline RGBAImage resizeLanczos(const RGBAImage& src, int32_t width, int32_t height) {
    if (!src.valid() || width < 1 || height < 1) return {};
    RGBAImage across(width, src.height);
    lanczosPass(src, across, true);
    RGBAImage result(width, height);
    lanczosPass(across, result, false);
    return result;
}

// Means each colour channel over a (2r+1)² window read from an unchanged copy, so sharpened pixels
// never feed their neighbours, and stores value + (value − mean)·amount; alpha is untouched.
// Example: value 100, mean 90, amount 0.45 gives 104.5, stored as 105.
inline void unsharpMask(RGBAImage& image, int32_t r, float amount) {
    if (!image.valid() || amount <= 0.0f || r <= 0) return;
    const std::vector<uint8_t> copy = image.rgba;
    const float samples = static_cast<float>((2 * r + 1) * (2 * r + 1));
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                float sum = 0.0f;
                for (int32_t dy = -r; dy <= r; ++dy) {
                    for (int32_t dx = -r; dx <= r; ++dx) {
                        const int32_t sx = std::clamp(x + dx, 0, image.width - 1);
                        const int32_t sy = std::clamp(y + dy, 0, image.height - 1);
                        sum += static_cast<float>(copy[(size_t(sy) * size_t(image.width) + size_t(sx)) * 4 + c]);
                    }
                }
                const float mean = sum / samples;
                const float value = static_cast<float>(copy[(size_t(y) * size_t(image.width) + size_t(x)) * 4 + c]);
                image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4 + c] =
                    pixelByte((value - mean) * amount + value);
            }
        }
    }
}

// Fraction of pixels whose alpha reaches the cutoff assets::coverageCutoff derives from threshold.
inline float alphaCoverage(const RGBAImage& image, float threshold) {
    if (!image.valid()) return 0.0f;
    const int32_t cutoff = assets::coverageCutoff(threshold);
    uint64_t covered = 0;
    for (size_t i = 3; i < image.rgba.size(); i += 4) covered += image.rgba[i] >= cutoff;
    return static_cast<float>(static_cast<double>(covered) / static_cast<double>(image.pixelCount()));
}

// Bisects an alpha scale in [0.25, 4] for 16 steps, the first trial being 2.125: too little
// coverage raises the lower bound, otherwise the upper. The last midpoint tried is what scales the
// image; targets at or outside 0 and 1 leave it unchanged.
inline void matchAlphaCoverage(RGBAImage& image, float target, float threshold) {
    if (!image.valid() || target <= 0.0f || target >= 1.0f) return;
    float low = 0.25f, high = 4.0f, mid = 0.0f;
    for (int step = 0; step < 16; ++step) {
        mid = (high + low) * 0.5f;
        RGBAImage trial = image;
        for (size_t i = 3; i < trial.rgba.size(); i += 4) trial.rgba[i] = pixelByte(trial.rgba[i] * mid);
        if (alphaCoverage(trial, threshold) < target) {
            low = mid;
        } else {
            high = mid;
        }
    }
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = pixelByte(image.rgba[i] * mid);
}

// Halves each side, keeping at least 1, until 1×1: 5×3 gives 2×1 then 1×1. Each level is resized
// from the previous one.
inline std::vector<RGBAImage> buildMipChain(const RGBAImage& top, float threshold) {
    if (!top.valid()) return {};
    std::vector<RGBAImage> levels{top};
    const float target = alphaCoverage(top, threshold);
    while (levels.back().width > 1 || levels.back().height > 1) {
        RGBAImage next =
            resizeLanczos(levels.back(), std::max(1, levels.back().width / 2), std::max(1, levels.back().height / 2));
        if (!next.valid()) break;
        if (target > 0.0f && target < 1.0f) matchAlphaCoverage(next, target, threshold);
        levels.push_back(std::move(next));
    }
    return levels;
}

/// The DDS file the sharpening writes for a decoded texture, made with the plain filters.
inline std::vector<uint8_t> sharpenedDDS(RGBAImage image, int32_t factor) {
    image.bleedColour(6, 8);
    const float coverage = alphaCoverage(image, 0.5f);
    // A factor below 1 gives a side below 1, so resizeLanczos returns an invalid image and the
    // result is empty.
    RGBAImage enlarged = resizeLanczos(image, factor * image.width, factor * image.height);
    if (!enlarged.valid()) return {};
    unsharpMask(enlarged, std::max(1, factor), 0.45f);
    if (coverage > 0.0f && coverage < 1.0f) matchAlphaCoverage(enlarged, coverage, 0.5f);
    return assets::buildDDS(buildMipChain(enlarged, 0.5f));
}

}  // namespace varnu::test::reference
