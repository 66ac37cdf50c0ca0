/*
 * Encodes each 4x4 block in one pass. gatherBlock copies the block's sixteen texels, encodeAlpha
 * fills the first 8 bytes and encodeColour the last 8. encodeDXT5Into zeroes each block before
 * encoding, so index fields that an early return skips stay 0. dxt5Size and encodeDXT5Into use the
 * same ceil-by-four block counts and must agree, because the caller sizes the output buffer from
 * dxt5Size.
 */
#include "updates/dxt5_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "formats/textures/dxt_block.h"

namespace varnu::assets {

namespace {

using Block = std::array<std::array<uint8_t, 4>, kTexelsPerBlock>;

Block gatherBlock(const RGBAImage& image, int32_t bx, int32_t by) {
    Block block;
    for (int i = 0; i < kTexelsPerBlock; ++i) {
        // Edge clamping: with width 5, block bx 1 reads columns 4..7, and every one of them
        // resolves to column 4.
        const int32_t x = std::min(4 * bx + i % 4, image.width - 1);
        const int32_t y = std::min(4 * by + i / 4, image.height - 1);
        const uint8_t* p = image.rgba.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
        block[size_t(i)] = {p[0], p[1], p[2], p[3]};
    }
    return block;
}

// The index of the entry nearest to `value` by `distance`; on a tie the lower index.
template <typename Entries, typename Distance>
int nearestEntry(const Entries& entries, Distance distance) {
    // A later entry replaces the best only when strictly nearer, so ties keep the lower index.
    int best = 0;
    int bestDistance = distance(entries[0]);
    for (int e = 1; e < int(entries.size()); ++e) {
        const int d = distance(entries[size_t(e)]);
        if (d < bestDistance) {
            best = e;
            bestDistance = d;
        }
    }
    return best;
}

// The alpha endpoints are written largest first. Each pixel gets the 3-bit index of the nearest
// table entry, at bits 3i..3i+2 of a 48-bit field.
void encodeAlpha(const Block& block, uint8_t* out) {
    uint8_t high = 0;
    uint8_t low = 255;
    for (const auto& p : block) {
        high = std::max(high, p[3]);
        low = std::min(low, p[3]);
    }
    out[0] = high;
    out[1] = low;
    // With equal endpoints every pixel holds that alpha, and index 0 names it.
    if (low == high) return;
    const std::array<uint8_t, 8> table = dxt5AlphaTable(high, low);
    uint64_t bits = 0;
    for (int i = 0; i < kTexelsPerBlock; ++i) {
        const int alpha = block[size_t(i)][3];
        const int index = nearestEntry(table, [alpha](uint8_t entry) { return std::abs(int(entry) - alpha); });
        bits |= uint64_t(index) << (3 * i);
    }
    // The 48 index bits are stored as 6 bytes, least significant first.
    for (int b = 0; b < 6; ++b) out[2 + b] = static_cast<uint8_t>(bits >> (8 * b));
}

// Packing truncates each channel to 5, 6 and 5 bits: (255, 128, 0) gives (31 << 11) | (32 << 5) |
// 0 = 64512.
uint16_t packRgb565(int red, int green, int blue) {
    return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

// Stores the value little-endian.
void putU16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void encodeColour(const Block& block, uint8_t* out) {
    int endpoint[2][3];  // high, low per channel
    for (int c = 0; c < 3; ++c) {
        int smallest = 255;
        int largest = 0;
        for (const auto& p : block) {
            smallest = std::min(smallest, int(p[size_t(c)]));
            largest = std::max(largest, int(p[size_t(c)]));
        }
        // The inset is a sixteenth of the channel's range: smallest 16 and largest 240 give 224 >>
        // 4 = 14, so the endpoints are 226 and 30.
        const int inset = (largest - smallest) >> 4;
        endpoint[0][c] = std::max(largest - inset, 0);
        endpoint[1][c] = std::min(smallest + inset, 255);
    }
    const uint16_t high = packRgb565(endpoint[0][0], endpoint[0][1], endpoint[0][2]);
    const uint16_t low = packRgb565(endpoint[1][0], endpoint[1][1], endpoint[1][2]);
    // With equal endpoints the indices stay at the prefilled 0, so every pixel takes colour0.
    if (high == low) {
        putU16(out, high);
        putU16(out + 2, low);
        return;
    }
    // Storing the larger value as colour0 keeps the block in four-colour mode. The palette is
    // built from these ordered values, so the indices match.
    const uint16_t colour0 = std::max(high, low);
    const uint16_t colour1 = std::min(high, low);
    putU16(out, colour0);
    putU16(out + 2, colour1);
    const std::array<int, 3> e0 = expandRgb565(colour0);
    const std::array<int, 3> e1 = expandRgb565(colour1);
    std::array<std::array<int, 3>, 4> palette{e0, e1, e0, e0};
    for (int c = 0; c < 3; ++c) {
        // The two middle entries lie one and two thirds of the way from e0 to e1, rounded down by
        // integer division.
        palette[2][size_t(c)] = (2 * e0[size_t(c)] + e1[size_t(c)]) / 3;
        palette[3][size_t(c)] = (e0[size_t(c)] + 2 * e1[size_t(c)]) / 3;
    }
    uint32_t bits = 0;
    for (int i = 0; i < kTexelsPerBlock; ++i) {
        const auto& p = block[size_t(i)];
        // Squared RGB distance is used; alpha plays no part in choosing colour indices.
        const int index = nearestEntry(palette, [&p](const std::array<int, 3>& entry) {
            int sum = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = int(p[size_t(c)]) - entry[size_t(c)];
                sum += d * d;
            }
            return sum;
        });
        // Two bits per pixel fill 32 bits, stored as 4 bytes least significant first.
        bits |= uint32_t(index) << (2 * i);
    }
    for (int b = 0; b < 4; ++b) out[4 + b] = static_cast<uint8_t>(bits >> (8 * b));
}

}  // namespace

uint64_t dxt5Size(const RGBAImage& image) {
    if (!image.valid()) return 0;
    // Block counts round up: a 5 x 3 image takes 2 x 1 blocks, 32 bytes.
    return uint64_t((image.width + 3) / 4) * uint64_t((image.height + 3) / 4) * kDxt35BlockBytes;
}

void encodeDXT5Into(const RGBAImage& image, uint8_t* out) {
    if (!image.valid()) return;
    const int32_t blocksAcross = (image.width + 3) / 4;
    const int32_t blocksDown = (image.height + 3) / 4;
    for (int32_t by = 0; by < blocksDown; ++by) {
        for (int32_t bx = 0; bx < blocksAcross; ++bx) {
            const Block block = gatherBlock(image, bx, by);
            // The zeroing matters where encodeAlpha or encodeColour returns before writing index
            // bits.
            std::fill(out, out + kDxt35BlockBytes, uint8_t(0));
            encodeAlpha(block, out);
            encodeColour(block, out + 8);
            out += kDxt35BlockBytes;
        }
    }
}

std::vector<uint8_t> encodeDXT5(const RGBAImage& image) {
    // For an image that is not valid, the size is 0 and encodeDXT5Into returns without touching
    // the empty buffer.
    std::vector<uint8_t> out(static_cast<size_t>(dxt5Size(image)));
    encodeDXT5Into(image, out.data());
    return out;
}

}  // namespace varnu::assets
