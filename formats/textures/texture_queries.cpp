// Read-only questions about a finished image, answered from its decoded pixels or, when the
// levels are kept compressed, block by block from them (whole blocks inside the level only).

#include <algorithm>
#include <array>

#include "formats/textures/decoded_image.h"
#include "formats/textures/dxt_block.h"
#include "formats/textures/dxt_decoder.h"

namespace varnu {

namespace {

// Sampling of decoded pictures in averageOpaqueColour: up to this many bytes every pixel is
// visited; above it a step keeps the visit under 131,072 pixels.
constexpr size_t kFullScanMaxBytes = 524287;
constexpr size_t kSampleStepDivisor = 262144;
// A compressed chain is measured on its first level of at most this many texels a side.
constexpr int32_t kMeasureSide = 64;
constexpr uint8_t kOpaqueAlpha = 128;      // at or above: counts as opaque when averaging
constexpr uint8_t kTransparentAlpha = 32;  // at or below: counts as transparent for darkness
constexpr uint32_t kMinTransparentTexels = 64;
constexpr uint64_t kDarkLuma = 20;

// True at the first whole block of `level` for which test(block) is true; the blocks after it
// are not visited.
template <typename Test>
bool anyBlock(const std::vector<uint8_t>& level, size_t blockBytes, Test test) {
    for (size_t start = 0; blockBytes <= level.size() - start; start += blockBytes) {
        if (test(level.data() + start)) return true;
    }
    return false;
}

// Calls visit(block) for every whole block of `level`.
template <typename Visit>
void forEachBlock(const std::vector<uint8_t>& level, size_t blockBytes, Visit visit) {
    anyBlock(level, blockBytes, [&](const uint8_t* block) {
        visit(block);
        return false;
    });
}

using BlockAlphas = std::array<uint8_t, kTexelsPerBlock>;

// The sixteen texel alphas of a DXT3 or DXT5 block; 0 for any other format.
BlockAlphas blockAlphas(TextureFormat format, const uint8_t* block) {
    BlockAlphas alphas{};
    if (format == TextureFormat::DXT3) {
        for (int t = 0; t < kTexelsPerBlock; ++t) alphas[size_t(t)] = dxt3Alpha(block, t);
    } else if (format == TextureFormat::DXT5) {
        const std::array<uint8_t, 8> table = dxt5AlphaTable(block[0], block[1]);
        for (int t = 0; t < kTexelsPerBlock; ++t) alphas[size_t(t)] = table[size_t(dxt5AlphaIndex(block, t))];
    }
    return alphas;
}

bool compressedHasAlpha(TextureFormat format, const std::vector<uint8_t>& level) {
    if (format == TextureFormat::DXT1) {
        return anyBlock(level, kDxt1BlockBytes, [](const uint8_t* block) {
            if (!dxt1IsThreeColour(block)) return false;
            for (int t = 0; t < kTexelsPerBlock; ++t) {
                if (dxtColourIndex(block, t) == 3) return true;
            }
            return false;
        });
    }
    if (format != TextureFormat::DXT3 && format != TextureFormat::DXT5) return false;
    return anyBlock(level, kDxt35BlockBytes, [format](const uint8_t* block) {
        // A DXT5 block whose endpoints are both 255 is opaque, whatever its indices say.
        if (format == TextureFormat::DXT5 && block[0] == 255 && block[1] == 255) return false;
        const BlockAlphas alphas = blockAlphas(format, block);
        return std::any_of(alphas.begin(), alphas.end(), [](uint8_t alpha) { return alpha != 255; });
    });
}

// The level averageOpaqueColour measures: the first of at most 64 x 64 texels, else the last.
size_t measuredLevel(const DecodedImage& image) {
    const size_t last = image.mips.size() - 1;
    for (size_t j = 0; j < last; ++j) {
        if ((image.width >> j) <= kMeasureSide && (image.height >> j) <= kMeasureSide) return j;
    }
    return last;
}

struct ColourSums {
    double red = 0, green = 0, blue = 0;
    uint64_t samples = 0;
    uint64_t opaque = 0;
    void add(const uint8_t* colour) {
        red += colour[0];
        green += colour[1];
        blue += colour[2];
        ++opaque;
    }
};

void sumDecoded(const std::vector<uint8_t>& rgba, ColourSums& sums) {
    const size_t pixels = rgba.size() / 4;
    const size_t step = rgba.size() <= kFullScanMaxBytes ? 1 : rgba.size() / kSampleStepDivisor;
    for (size_t p = 0; p < pixels; p += step) {
        ++sums.samples;
        if (rgba[4 * p + 3] >= kOpaqueAlpha) sums.add(&rgba[4 * p]);
    }
}

void sumCompressed(TextureFormat format, const std::vector<uint8_t>& level, ColourSums& sums) {
    if (format == TextureFormat::DXT1) {
        forEachBlock(level, kDxt1BlockBytes, [&](const uint8_t* block) {
            const DxtColourTable table = dxtColourTable(block, true);
            for (int t = 0; t < kTexelsPerBlock; ++t) {
                ++sums.samples;
                const auto& colour = table[size_t(dxtColourIndex(block, t))];
                if (colour[3] != 0) sums.add(colour.data());
            }
        });
        return;
    }
    forEachBlock(level, kDxt35BlockBytes, [&](const uint8_t* block) {
        const DxtColourTable table = dxtColourTable(block + 8, false);
        const BlockAlphas alphas = blockAlphas(format, block);
        for (int t = 0; t < kTexelsPerBlock; ++t) {
            ++sums.samples;
            if (alphas[size_t(t)] >= kOpaqueAlpha) sums.add(table[size_t(dxtColourIndex(block + 8, t))].data());
        }
    });
}

}  // namespace

std::vector<uint8_t> DecodedImage::decompress() const {
    const DxtDecoder decoder = dxtDecoderFor(format);
    if (mips.empty() || width <= 0 || height <= 0 || !decoder) return {};
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0);
    decoder(mips[0].data(), mips[0].size(), pixels.data(), width, height);
    return pixels;
}

bool DecodedImage::hasAlpha() const {
    if (!mips.empty()) return compressedHasAlpha(format, mips[0]);
    for (size_t i = 3; i < rgba.size(); i += 4) {
        if (rgba[i] != 255) return true;
    }
    return false;
}

bool DecodedImage::transparentTexelsAreDark() const {
    if (!hasAlpha()) return false;
    uint64_t sum = 0;
    uint64_t count = 0;
    if (mips.empty()) {
        for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
            if (rgba[i + 3] > kTransparentAlpha) continue;
            sum += uint64_t(lumaOf(rgba[i], rgba[i + 1], rgba[i + 2]));
            ++count;
        }
    } else {
        // DXT1 punch-through texels decode to black.
        if (format != TextureFormat::DXT3 && format != TextureFormat::DXT5) return true;
        forEachBlock(mips[0], kDxt35BlockBytes, [&](const uint8_t* block) {
            const DxtColourTable table = dxtColourTable(block + 8, false);
            const BlockAlphas alphas = blockAlphas(format, block);
            for (int t = 0; t < kTexelsPerBlock; ++t) {
                if (alphas[size_t(t)] > kTransparentAlpha) continue;
                const auto& colour = table[size_t(dxtColourIndex(block + 8, t))];
                sum += uint64_t(lumaOf(colour[0], colour[1], colour[2]));
                ++count;
            }
        });
    }
    return count >= kMinTransparentTexels && sum / count < kDarkLuma;
}

void DecodedImage::averageOpaqueColour(float& red, float& green, float& blue, float& coverage) const {
    red = green = blue = 1.0f;
    coverage = 0.0f;
    ColourSums sums;
    if (mips.empty()) {
        sumDecoded(rgba, sums);
    } else {
        sumCompressed(format, mips[measuredLevel(*this)], sums);
    }
    if (sums.samples == 0 || sums.opaque == 0) return;
    const double scale = 255.0 * double(sums.opaque);
    red = float(sums.red / scale);
    green = float(sums.green / scale);
    blue = float(sums.blue / scale);
    coverage = float(double(sums.opaque) / double(sums.samples));
}

}  // namespace varnu
