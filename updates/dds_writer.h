#pragma once

// Packs a mip chain into one DXT5 DDS file, built whole in memory.
//
// Layout as written (little-endian u32 fields):
//   0 "DDS " | 4 header size 124 | 8 flags 0x000A1007 (caps, height, width, pixel format,
//   mipmap count, linear size) | 12 height | 16 width | 20 linear size (bytes of the first
//   level) | 24 depth 0 | 28 mipmap count | 32 eleven reserved 0 | 76 pixel format size 32 |
//   80 pixel format flags 4 (FourCC) | 84 "DXT5" | 88 bit count and four masks 0 |
//   108 caps 0x00401008 (complex, texture, mipmap) | 112 caps2..4 and reserved 0 |
//   128 the levels' blocks, largest first.
// The header is the same for any number of levels: one level still says mipmap count 1.

#include <cstdint>
#include <vector>

#include "updates/rgba_image.h"

namespace varnu::assets {

/// The DDS file of `levels` (largest first; expected to be a mip chain, which is not checked):
/// width, height and linear size come from the first level, the mipmap count from the number of
/// levels. Empty when the list is empty or its first level is not valid.
std::vector<uint8_t> buildDDS(const std::vector<RGBAImage>& levels);

}  // namespace varnu::assets
