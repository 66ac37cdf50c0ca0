#pragma once

// Decoders of the block-compressed texture formats DXT1, DXT3 and DXT5 (BC1, BC2, BC3).
//
// A level is a grid of 4 x 4 texel blocks, (width + 3) / 4 across and (height + 3) / 4 down,
// stored row by row from the top; 8 bytes a block for DXT1, 16 for DXT3 and DXT5 (see
// dxt_block.h for a block's layout and arithmetic).
//
// The output is width x height RGBA pixels, row by row from the top, that the caller allocates
// and zero-fills. A decoder writes only what it can decode: a block that does not lie wholly
// inside `srcSize` bytes is skipped, and texels of the edge blocks that fall outside the picture
// are dropped, so every other pixel stays 0, 0, 0, 0. Nothing is read past `srcSize` bytes;
// nothing is allocated or logged.

#include <cstddef>
#include <cstdint>

#include "formats/textures/decoded_image.h"

namespace varnu {

void decompressDXT1(const uint8_t* src, size_t srcSize, uint8_t* dst, int32_t width, int32_t height);
void decompressDXT3(const uint8_t* src, size_t srcSize, uint8_t* dst, int32_t width, int32_t height);
void decompressDXT5(const uint8_t* src, size_t srcSize, uint8_t* dst, int32_t width, int32_t height);

/// One of the three decoders above.
using DxtDecoder = void (*)(const uint8_t* src, size_t srcSize, uint8_t* dst, int32_t width, int32_t height);

/// The decoder of a DXT1, DXT3 or DXT5 level; null for every other format.
DxtDecoder dxtDecoderFor(TextureFormat format);

/// Bytes of one DXT level of width x height: 8 a block for DXT1, 16 for every other format; a
/// side of 4 or less (0 and negative sides included) counts as one block.
uint64_t dxtDataSize(TextureFormat format, int32_t width, int32_t height);

}  // namespace varnu
