/*
 * Decodes DXT1, DXT3 and DXT5 levels to RGBA pixels and gives the byte size of such a level. Each
 * public decoder hands walkBlocks its block size and a lambda that turns one block into sixteen
 * texels. walkBlocks places the texels in the output. colourTexels serves all three formats, and
 * DXT3 and DXT5 then overwrite alpha from their own alpha part.
 */
#include "formats/textures/dxt_decoder.h"

#include <array>

#include "formats/textures/dxt_block.h"

namespace varnu {

namespace {

using BlockTexels = std::array<std::array<uint8_t, 4>, kTexelsPerBlock>;

// Visits the blocks row by row, decodes each one that lies wholly inside the data with
// `decodeBlock` and writes its texels that fall inside the picture.
template <typename DecodeBlock>
void walkBlocks(const uint8_t* src, size_t srcSize, uint8_t* dst, int32_t width, int32_t height, size_t blockBytes,
                DecodeBlock decodeBlock) {
    if (width <= 0 || height <= 0) return;
    // A partial block counts as a whole one: width 5 gives 2 blocks across, width 4 gives 1.
    const uint64_t blocksAcross = (uint64_t(width) + 3) / 4;
    const uint64_t blocksDown = (uint64_t(height) + 3) / 4;
    for (uint64_t by = 0; by < blocksDown; ++by) {
        for (uint64_t bx = 0; bx < blocksAcross; ++bx) {
            // Blocks are stored row by row, so block (bx, by) starts at (by x blocksAcross + bx) x
            // blockBytes, computed in 64 bits.
            const uint64_t start = (by * blocksAcross + bx) * blockBytes;
            // Every later block starts further on, so the first one cut off ends the walk.
            if (!rangeFits(start, blockBytes, 1, srcSize)) return;
            const BlockTexels texels = decodeBlock(src + start);
            for (int t = 0; t < kTexelsPerBlock; ++t) {
                const uint64_t x = bx * 4 + uint64_t(t % 4);
                const uint64_t y = by * 4 + uint64_t(t / 4);
                // Edge blocks can overhang the picture. With width 5, the second column of blocks
                // covers x 4..7, and only x 4 is written.
                if (x >= uint64_t(width) || y >= uint64_t(height)) continue;
                uint8_t* pixel = dst + 4 * (y * uint64_t(width) + x);
                for (int ch = 0; ch < 4; ++ch) pixel[ch] = texels[size_t(t)][size_t(ch)];
            }
        }
    }
}

// The colour of every texel from a block's colour part; alpha as the table gives it.
BlockTexels colourTexels(const uint8_t* colourBlock, bool dxt1) {
    const DxtColourTable table = dxtColourTable(colourBlock, dxt1);
    BlockTexels texels{};
    // Each texel's 2-bit index picks a whole table row, alpha included, so DXT1 punch-through
    // texels come out 0, 0, 0, 0.
    for (int t = 0; t < kTexelsPerBlock; ++t) texels[size_t(t)] = table[size_t(dxtColourIndex(colourBlock, t))];
    return texels;
}

}  // namespace

void decompressDXT1(const uint8_t* src, size_t srcSize, uint8_t* dst, int32_t width, int32_t height) {
    walkBlocks(src, srcSize, dst, width, height, kDxt1BlockBytes,
               [](const uint8_t* block) { return colourTexels(block, true); });
}

void decompressDXT3(const uint8_t* src, size_t srcSize, uint8_t* dst, int32_t width, int32_t height) {
    walkBlocks(src, srcSize, dst, width, height, kDxt35BlockBytes, [](const uint8_t* block) {
        // The colour part follows the 8-byte alpha part. Passing false keeps the block in
        // four-colour mode whatever c0 and c1 are.
        BlockTexels texels = colourTexels(block + 8, false);
        for (int t = 0; t < kTexelsPerBlock; ++t) texels[size_t(t)][3] = dxt3Alpha(block, t);
        return texels;
    });
}

void decompressDXT5(const uint8_t* src, size_t srcSize, uint8_t* dst, int32_t width, int32_t height) {
    walkBlocks(src, srcSize, dst, width, height, kDxt35BlockBytes, [](const uint8_t* block) {
        BlockTexels texels = colourTexels(block + 8, false);
        const std::array<uint8_t, 8> alpha = dxt5AlphaTable(block[0], block[1]);
        for (int t = 0; t < kTexelsPerBlock; ++t) texels[size_t(t)][3] = alpha[size_t(dxt5AlphaIndex(block, t))];
        return texels;
    });
}

DxtDecoder dxtDecoderFor(TextureFormat format) {
    switch (format) {
        case TextureFormat::DXT1: return decompressDXT1;
        case TextureFormat::DXT3: return decompressDXT3;
        case TextureFormat::DXT5: return decompressDXT5;
        default: return nullptr;
    }
}

uint64_t dxtDataSize(TextureFormat format, int32_t width, int32_t height) {
    // Any side of 4 or less counts as one block, 0 and negatives included. For example, a 10 x 6
    // DXT5 level is 3 x 2 x 16 = 96 bytes.
    const uint64_t across = width <= 4 ? 1 : (uint64_t(width) + 3) / 4;
    const uint64_t down = height <= 4 ? 1 : (uint64_t(height) + 3) / 4;
    const uint64_t blockBytes = format == TextureFormat::DXT1 ? kDxt1BlockBytes : kDxt35BlockBytes;
    return across * down * blockBytes;
}

}  // namespace varnu
