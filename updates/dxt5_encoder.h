#pragma once

// Compresses an RGBAImage into DXT5 (BC3) blocks in one pass per block: the alpha endpoints are
// the block's largest and smallest alpha, the colour endpoints its per-channel bounding box inset
// by a sixteenth from each side. Nothing is searched or refined; the same image always gives the
// same bytes.
//
// Block layout (16 bytes, see formats/textures/dxt_block.h): alpha0 (largest), alpha1
// (smallest), 48-bit field of sixteen 3-bit alpha indices, colour0 and colour1 as RGB565 with
// colour0 > colour1 (the four-colour mode) unless both are equal, then sixteen 2-bit colour
// indices. Pixel i of a block is block row i / 4, column i % 4. Blocks run row by row from the
// top; edge blocks repeat the image's last column and row.

#include <cstdint>
#include <vector>

#include "updates/rgba_image.h"

namespace varnu::assets {

/// The image's DXT5 blocks, ceil(width / 4) x ceil(height / 4) of 16 bytes; empty when the image
/// is not valid.
std::vector<uint8_t> encodeDXT5(const RGBAImage& image);

/// Bytes of the image's DXT5 blocks; 0 when the image is not valid.
uint64_t dxt5Size(const RGBAImage& image);

/// Writes the image's blocks to `out`, which holds dxt5Size(image) bytes: the same bytes
/// encodeDXT5 returns, without a buffer of their own (a DDS file is built in one piece).
void encodeDXT5Into(const RGBAImage& image, uint8_t* out);

}  // namespace varnu::assets
