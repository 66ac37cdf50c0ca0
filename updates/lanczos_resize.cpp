#include "updates/lanczos_resize.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace varnu::assets {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kLobes = 3.0f;
constexpr float kNearZero = 0.000001f;

float sinc(float t) {
    const float pt = kPi * t;
    return std::sin(pt) / pt;
}

float lanczosWeight(float x) {
    if (std::fabs(x) < kNearZero) return 1.0f;
    const float third = x / kLobes;
    return sinc(x) * (std::fabs(third) < kNearZero ? 1.0f : sinc(third));
}

void toFloats(const uint8_t* in, float* out, size_t values) { std::copy(in, in + values, out); }

struct Tap {
    int32_t source;
    float weight;
};

// The taps of every destination position along one axis. They depend only on the position, not
// on the line, so they are worked out once per pass instead of once per pixel; each position
// keeps its taps in the order the kernel visits them, so every sum adds the same terms in the
// same order as a per-pixel evaluation.
struct Kernel {
    std::vector<Tap> taps;
    std::vector<std::pair<size_t, size_t>> ranges;  // per position: first tap, tap count
    std::vector<float> weightSums;                   // per position; 0 counts as 1
};

Kernel kernelFor(int32_t sourceLength, int32_t destinationLength) {
    const float ratio = static_cast<float>(sourceLength) / static_cast<float>(destinationLength);
    const float scale = ratio > 1.0f ? ratio : 1.0f;
    const float support = kLobes * scale;
    Kernel kernel;
    kernel.ranges.reserve(size_t(destinationLength));
    kernel.weightSums.reserve(size_t(destinationLength));
    for (int32_t i = 0; i < destinationLength; ++i) {
        const float centre = (static_cast<float>(i) + 0.5f) * ratio - 0.5f;
        const int64_t first = static_cast<int64_t>(std::floor(centre - support));
        const int64_t last = static_cast<int64_t>(std::ceil(centre + support));
        const size_t start = kernel.taps.size();
        float weightSum = 0.0f;
        for (int64_t k = first; k <= last; ++k) {
            const float x = (static_cast<float>(k) - centre) / scale;
            if (std::fabs(x) >= kLobes) continue;
            const float weight = lanczosWeight(x);
            if (weight == 0.0f) continue;
            const int32_t source = static_cast<int32_t>(std::clamp<int64_t>(k, 0, sourceLength - 1));
            kernel.taps.push_back({source, weight});
            weightSum += weight;
        }
        kernel.ranges.emplace_back(start, kernel.taps.size() - start);
        kernel.weightSums.push_back(weightSum == 0.0f ? 1.0f : weightSum);
    }
    return kernel;
}

// Each source row is turned into floats once, into one reused buffer: every source pixel feeds
// several destination pixels.
void horizontalPass(const RGBAImage& source, RGBAImage& destination, const Kernel& kernel) {
    const size_t sourceRow = size_t(source.width) * 4;
    const size_t destinationRow = size_t(destination.width) * 4;
    std::vector<float> row(sourceRow);
    for (int32_t y = 0; y < destination.height; ++y) {
        const uint8_t* bytes = source.rgba.data() + size_t(y) * sourceRow;
        toFloats(bytes, row.data(), sourceRow);
        const float* in = row.data();
        uint8_t* out = destination.rgba.data() + size_t(y) * destinationRow;
        for (int32_t i = 0; i < destination.width; ++i) {
            float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            const auto [start, count] = kernel.ranges[size_t(i)];
            for (size_t t = start; t < start + count; ++t) {
                const float* pixel = in + size_t(kernel.taps[t].source) * 4;
                const float w = kernel.taps[t].weight;
                for (int c = 0; c < 4; ++c) sum[c] += w * pixel[c];
            }
            const float weightSum = kernel.weightSums[size_t(i)];
            for (int c = 0; c < 4; ++c) out[size_t(i) * 4 + c] = toPixelByte(sum[c] / weightSum);
        }
    }
}

// Source rows turned into floats, each kept while the destination rows near it still read it:
// an enlargement reads every source row for several destination rows in a row. A row is looked
// up by its number modulo the slot count; a row pushed out early is simply converted again.
class FloatRowCache {
public:
    FloatRowCache(const RGBAImage& source, size_t slots)
        : source_(source), rowValues_(size_t(source.width) * 4), rows_(slots * rowValues_), held_(slots, -1) {}

    const float* row(int32_t index) {
        const size_t slot = size_t(index) % held_.size();
        float* values = rows_.data() + slot * rowValues_;
        if (held_[slot] != index) {
            toFloats(source_.rgba.data() + size_t(index) * rowValues_, values, rowValues_);
            held_[slot] = index;
        }
        return values;
    }

private:
    const RGBAImage& source_;
    size_t rowValues_;
    std::vector<float> rows_;
    std::vector<int32_t> held_;
};

// The most source rows kept as floats at once: enough for the taps of one destination row of an
// enlargement or a halving, small enough to stay in the cache of the processor.
constexpr size_t kMaxCachedRows = 16;

// Whole rows at a time: every pixel of a destination row shares the taps, so the row's sums
// build up tap by tap over contiguous memory.
void verticalPass(const RGBAImage& source, RGBAImage& destination, const Kernel& kernel) {
    const size_t rowValues = size_t(destination.width) * 4;
    FloatRowCache rows(source, std::min<size_t>(kMaxCachedRows, size_t(source.height)));
    std::vector<float> sums(rowValues);
    for (int32_t i = 0; i < destination.height; ++i) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        const auto [start, count] = kernel.ranges[size_t(i)];
        for (size_t t = start; t < start + count; ++t) {
            const float* in = rows.row(kernel.taps[t].source);
            const float w = kernel.taps[t].weight;
            for (size_t j = 0; j < rowValues; ++j) sums[j] += w * in[j];
        }
        const float weightSum = kernel.weightSums[size_t(i)];
        uint8_t* out = destination.rgba.data() + size_t(i) * rowValues;
        for (size_t j = 0; j < rowValues; ++j) out[j] = toPixelByte(sums[j] / weightSum);
    }
}

}  // namespace

void lanczosPass(const RGBAImage& source, RGBAImage& destination, bool horizontal) {
    if (!source.valid() || !destination.valid()) return;
    if (horizontal) {
        if (source.height != destination.height) return;
        horizontalPass(source, destination, kernelFor(source.width, destination.width));
    } else {
        if (source.width != destination.width) return;
        verticalPass(source, destination, kernelFor(source.height, destination.height));
    }
}

RGBAImage resizeLanczos(const RGBAImage& source, int32_t width, int32_t height) {
    if (!source.valid() || width < 1 || height < 1) return {};
    RGBAImage across(width, source.height);
    lanczosPass(source, across, true);
    RGBAImage result(width, height);
    lanczosPass(across, result, false);
    return result;
}

RGBAImage halveImage(const RGBAImage& source) {
    if (!source.valid()) return {};
    return resizeLanczos(source, std::max(1, source.width / 2), std::max(1, source.height / 2));
}

std::vector<RGBAImage> buildMipChain(RGBAImage top, float threshold) {
    if (!top.valid()) return {};
    const float target = top.alphaCoverage(threshold);
    const bool match = target > 0.0f && target < 1.0f;
    std::vector<RGBAImage> levels;
    levels.push_back(std::move(top));
    while (levels.back().width > 1 || levels.back().height > 1) {
        const RGBAImage& last = levels.back();
        RGBAImage next = resizeLanczos(last, std::max(1, last.width / 2), std::max(1, last.height / 2));
        if (!next.valid()) break;
        if (match) next.matchAlphaCoverage(target, threshold);
        levels.push_back(std::move(next));
    }
    return levels;
}

}  // namespace varnu::assets
