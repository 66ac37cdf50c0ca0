#include "updates/rgba_image.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace varnu::assets {

namespace {

constexpr int kColourChannels = 3;  // red, green, blue: the filters that sharpen leave alpha alone
constexpr float kCoverageLow = 0.25f;
constexpr float kCoverageHigh = 4.0f;
constexpr int kCoverageSteps = 16;

int32_t clampIndex(int64_t i, int32_t size) { return static_cast<int32_t>(std::clamp<int64_t>(i, 0, size - 1)); }

// How many pixels have each alpha value: every coverage question is answered from it.
std::array<uint64_t, 256> alphaHistogram(const RGBAImage& image) {
    std::array<uint64_t, 256> counts{};
    for (size_t i = 3; i < image.rgba.size(); i += 4) ++counts[image.rgba[i]];
    return counts;
}

// The share of pixels whose alpha, mapped through `alphaOf`, is at least the cut-off.
template <typename Map>
float coverageOf(const std::array<uint64_t, 256>& counts, uint64_t total, int32_t cutoff, Map alphaOf) {
    uint64_t covered = 0;
    for (int a = 0; a < 256; ++a) {
        if (alphaOf(a) >= cutoff) covered += counts[a];
    }
    return static_cast<float>(static_cast<double>(covered) / static_cast<double>(total));
}

// Sum of `get(clamp(i))` for i in start..start + length - 1, without walking a window that
// reaches far past the edges: the repeated edge values are counted, not visited.
template <typename Get>
int64_t clampedRunSum(int64_t start, int64_t length, int32_t size, Get get) {
    int64_t sum = 0;
    const int64_t end = start + length;  // one past
    const int64_t before = std::clamp<int64_t>(0 - start, 0, length);
    const int64_t after = std::clamp<int64_t>(end - size, 0, length);
    sum += before * get(0) + after * get(size - 1);
    for (int64_t i = std::max<int64_t>(start, 0); i < std::min<int64_t>(end, size); ++i) sum += get(static_cast<int32_t>(i));
    return sum;
}

}  // namespace

int32_t coverageCutoff(float threshold) {
    const float cut = threshold * 255.0f;
    if (cut < 0.0f) return 0;
    if (cut > 255.0f) return 255;
    return static_cast<int32_t>(cut);
}

RGBAImage::RGBAImage(int32_t w, int32_t h) {
    if (w < 1 || h < 1) return;
    width = w;
    height = h;
    rgba.assign(static_cast<size_t>(pixelCount()) * 4, 0);
}

bool RGBAImage::valid() const { return width >= 1 && height >= 1 && rgba.size() == pixelCount() * 4; }

// The window sum of every pixel is exact integer arithmetic: a running sum down each column,
// then a running sum along the row of column sums. Each window holds at most 255 x (2r + 1)^2,
// below 2^24 for any radius up to 127, so it is the same number a float sum of the samples gives.
void RGBAImage::unsharpMask(int32_t radius, float amount) {
    if (!valid() || !(amount > 0.0f) || radius <= 0) return;
    const std::vector<uint8_t> source = rgba;
    const int64_t span = 2 * int64_t(radius) + 1;
    const float samples = static_cast<float>(span * span);
    const size_t rowBytes = size_t(width) * 4;
    auto at = [&](int32_t x, int32_t y, int c) -> int64_t { return source[y * rowBytes + size_t(x) * 4 + c]; };

    std::vector<int64_t> column(size_t(width) * kColourChannels);
    for (int32_t x = 0; x < width; ++x) {
        for (int c = 0; c < kColourChannels; ++c) {
            column[size_t(x) * kColourChannels + c] =
                clampedRunSum(-radius, span, height, [&](int32_t y) { return at(x, y, c); });
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        if (y > 0) {
            const int32_t leaving = clampIndex(int64_t(y) - 1 - radius, height);
            const int32_t entering = clampIndex(int64_t(y) + radius, height);
            for (int32_t x = 0; x < width; ++x) {
                for (int c = 0; c < kColourChannels; ++c) {
                    column[size_t(x) * kColourChannels + c] += at(x, entering, c) - at(x, leaving, c);
                }
            }
        }
        for (int c = 0; c < kColourChannels; ++c) {
            auto columnAt = [&](int32_t x) { return column[size_t(x) * kColourChannels + c]; };
            int64_t window = clampedRunSum(-radius, span, width, columnAt);
            for (int32_t x = 0; x < width; ++x) {
                if (x > 0) window += columnAt(clampIndex(int64_t(x) + radius, width)) -
                                     columnAt(clampIndex(int64_t(x) - 1 - radius, width));
                const float mean = static_cast<float>(window) / samples;
                const float value = static_cast<float>(at(x, y, c));
                rgba[y * rowBytes + size_t(x) * 4 + c] = toPixelByte((value - mean) * amount + value);
            }
        }
    }
}

float RGBAImage::alphaCoverage(float threshold) const {
    if (!valid()) return 0.0f;
    return coverageOf(alphaHistogram(*this), pixelCount(), coverageCutoff(threshold), [](int a) { return a; });
}

// Every trial of the bisection asks only how many pixels a scaled alpha keeps above the
// cut-off, so the trials count through the histogram instead of scaling a copy of the image.
void RGBAImage::matchAlphaCoverage(float target, float threshold) {
    if (!valid() || !(target > 0.0f) || !(target < 1.0f)) return;
    const std::array<uint64_t, 256> counts = alphaHistogram(*this);
    const int32_t cutoff = coverageCutoff(threshold);
    float low = kCoverageLow;
    float high = kCoverageHigh;
    float mid = low;
    for (int step = 0; step < kCoverageSteps; ++step) {
        mid = (high + low) * 0.5f;
        const auto scaledBy = [mid](int a) { return int(toPixelByte(static_cast<float>(a) * mid)); };
        if (coverageOf(counts, pixelCount(), cutoff, scaledBy) < target) {
            low = mid;
        } else {
            high = mid;
        }
    }
    std::array<uint8_t, 256> scaled{};
    for (int a = 0; a < 256; ++a) scaled[a] = toPixelByte(static_cast<float>(a) * mid);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = scaled[rgba[i]];
}

void RGBAImage::bleedColour(int32_t passes, int32_t alphaThreshold) {
    if (!valid() || passes <= 0) return;
    const size_t count = static_cast<size_t>(pixelCount());
    std::vector<uint8_t> settled(count);
    for (size_t i = 0; i < count; ++i) settled[i] = rgba[i * 4 + 3] > alphaThreshold;

    for (int32_t pass = 0; pass < passes; ++pass) {
        // Every test and read of a pass sees the image as the pass found it.
        const std::vector<uint8_t> before = rgba;
        const std::vector<uint8_t> settledBefore = settled;
        bool filled = false;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const size_t index = size_t(y) * size_t(width) + size_t(x);
                if (settledBefore[index]) continue;
                uint32_t sum[kColourChannels] = {0, 0, 0};
                uint32_t neighbours = 0;
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int32_t nx = x + dx;
                        const int32_t ny = y + dy;
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                        const size_t n = size_t(ny) * size_t(width) + size_t(nx);
                        if (!settledBefore[n]) continue;
                        for (int c = 0; c < kColourChannels; ++c) sum[c] += before[n * 4 + c];
                        ++neighbours;
                    }
                }
                if (neighbours == 0) continue;
                for (int c = 0; c < kColourChannels; ++c) rgba[index * 4 + c] = static_cast<uint8_t>(sum[c] / neighbours);
                settled[index] = 1;
                filled = true;
            }
        }
        if (!filled) break;
    }
}

}  // namespace varnu::assets
