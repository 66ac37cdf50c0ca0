#pragma once

// Reader of DDS (DirectDraw Surface) files that hold a block-compressed picture: DXT1, DXT3 or
// DXT5, named by the FourCC or by a DX10 extension header with a BC1, BC2 or BC3 DXGI format.
// The levels stay compressed; DecodedImage::decompress decodes the first one.
//
// Header fields read (little-endian u32 at these offsets; the rest of the published layout is
// not used):
//   0 magic "DDS " | 4 header size, 124 | 12 height | 16 width | 28 mip map count (0 means 1)
//   80 pixel format flags, bit 0x4 = FourCC present | 84 FourCC
//   128 DXGI format, only with FourCC "DX10" (the 20-byte extension header ends at 148)
// Level data starts at 128, or at 148 after a DX10 header; the levels follow each other without
// gaps, largest first, each of the size dxtDataSize gives.
//
// Sides must lie in 1..8192. Every level is checked against the bytes actually there before it
// is copied, and nothing is sized from the mip map count, so a damaged count costs nothing.
// Every refusal logs one Warn line and returns the empty image.

#include <cstdint>
#include <vector>

#include "formats/textures/decoded_image.h"

namespace varnu {

class DDSLoader {
public:
    /// The largest width or height accepted; writers of DDS files for this tool keep to it.
    static constexpr uint32_t kMaxSide = 8192;

    /// Reads a whole DDS file into an image whose levels stay compressed in `mips`, with
    /// `version` BLP2. Returns the empty image, after a Warn line, when the file is refused; a
    /// chain cut short after level 0 keeps the levels before the cut.
    static DecodedImage load(const std::vector<uint8_t>& data);
};

}  // namespace varnu
