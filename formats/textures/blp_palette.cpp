// The palette form of BLP pictures: one index byte a pixel, then a separate alpha plane.

#include "formats/textures/blp_loader.h"

namespace varnu {

namespace {

uint8_t paletteAlpha(const uint8_t* src, size_t srcSize, uint64_t n, uint64_t i, uint8_t alphaDepth) {
    switch (alphaDepth) {
        case 8: {
            const uint64_t at = n + i;
            return at < srcSize ? src[at] : 0;
        }
        case 4: {
            const uint64_t at = n + i / 2;
            if (at >= srcSize) return 0;
            const uint8_t nibble = (i % 2 == 0) ? (src[at] & 0x0F) : (src[at] >> 4);
            return static_cast<uint8_t>(nibble * 17);
        }
        case 1: {
            const uint64_t at = n + i / 8;
            if (at >= srcSize) return 0;
            return ((src[at] >> (i % 8)) & 1) ? 255 : 0;
        }
        default: return 255;
    }
}

}  // namespace

void BLPLoader::decodePalette(const uint8_t* src, size_t srcSize, uint8_t* dst, const uint8_t* palette, int32_t width,
                              int32_t height, uint8_t alphaDepth) {
    // Negative sides would multiply to a positive count; they describe no picture.
    if (width <= 0 || height <= 0) return;
    const uint64_t n = uint64_t(width) * uint64_t(height);
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* entry = palette + 4 * size_t(i < srcSize ? src[i] : 0);
        uint8_t* pixel = dst + 4 * i;
        pixel[0] = entry[2];
        pixel[1] = entry[1];
        pixel[2] = entry[0];
        pixel[3] = paletteAlpha(src, srcSize, n, i, alphaDepth);
    }
}

}  // namespace varnu
