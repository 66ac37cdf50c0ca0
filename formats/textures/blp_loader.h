#pragma once

// Reader of the game's BLP textures: BLP1 (256-colour palette pictures; JPEG ones are refused)
// and BLP2 (palette, DXT1, DXT3, DXT5 or uncompressed 32-bit pictures). All integers are
// little-endian; the first four bytes are the magic "BLP0", "BLP1" or "BLP2".
//
// BLP1, 1180 bytes of header:
//   0 magic | 4 compression u32 (0 JPEG, 1 palette) | 8 alphaDepth u32 | 12 width u32
//   16 height u32 | 20 (unused) | 24 hasMips u32 | 28 mipOffsets 16 x u32 | 92 mipSizes 16 x u32
//   156 palette 256 x 4 bytes (blue, green, red, unused)
//   A JPEG BLP1 has its own shorter header from 156 on; it is recognised (and refused) from
//   its compression field as soon as the 156 bytes both forms share are there.
// BLP2, 1172 bytes of header:
//   0 magic | 4 (unused) | 8 compression u8 (1 palette, 2 DXT, other: 32-bit BGRA)
//   9 alphaDepth u8 | 10 alphaEncoding u8 (DXT variant) | 11 hasMips u8 | 12 width u32
//   16 height u32 | 20 mipOffsets 16 x u32 | 84 mipSizes 16 x u32 | 148 palette as in BLP1
//
// Mip offsets count from the start of the file. A side must lie in 1..4096 (the largest texture
// the game uses; it bounds the decoded buffer at 64 MiB), and level 0 must hold the pixel data
// its picture needs before that buffer is allocated, so a damaged header cannot make a tiny file
// cost a large allocation.
//
// Every refusal logs one line and returns the empty image; the loader keeps no state and never
// throws on bad input (only a failed allocation escapes).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/textures/decoded_image.h"

namespace varnu {

class BLPLoader {
public:
    /// Reads a whole BLP file. The first level is decoded to `rgba`, except that a BLP2 file in a
    /// DXT format keeps its levels compressed in `mips` when `keepCompressed` is set. Returns the
    /// empty image, after an Error or Warn line, when the file is refused.
    static DecodedImage load(const std::vector<uint8_t>& data, bool keepCompressed = false);

    /// Reads a BLP1 file (palette pictures only). Called by load.
    static DecodedImage loadBLP1(const uint8_t* data, size_t size);

    /// Reads a BLP2 file. Called by load.
    static DecodedImage loadBLP2(const uint8_t* data, size_t size, bool keepCompressed);

    /// Decodes a palette level of `srcSize` bytes: width x height index bytes, then the alpha
    /// plane that `alphaDepth` selects (8: a byte a pixel; 4: a nibble, low one first; 1: a bit,
    /// least significant first; anything else: opaque). `palette` points at 256 entries of
    /// 4 bytes (blue, green, red, unused). Pixels past the indices take entry 0; alpha past the
    /// data is 0. Writes into `dst` (width x height x 4 zeroed bytes); reads nothing past srcSize.
    static void decodePalette(const uint8_t* src, size_t srcSize, uint8_t* dst, const uint8_t* palette, int32_t width,
                              int32_t height, uint8_t alphaDepth);
};

}  // namespace varnu
