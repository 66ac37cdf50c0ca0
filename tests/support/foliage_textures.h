#pragma once

// Textures that look like foliage to the sharpening: leaf-shaped opaque blobs with soft edges on
// a clear background, in greens and browns, the same for the same seed. Made as RGBA pixels
// (4 bytes a pixel, rows from the top) and as uncompressed BLP2 files holding them.

#include <cstdint>
#include <vector>

namespace varnu::test {

/// width x height RGBA pixels of leaves: about half the area opaque, edges fading through the
/// alphas in between, colour under the clear parts left black as the game's textures have it.
std::vector<uint8_t> foliagePixels(int32_t width, int32_t height, uint32_t seed);

/// An uncompressed (32-bit) BLP2 file of `rgba`, width x height pixels.
std::vector<uint8_t> rgbaBlp(int32_t width, int32_t height, const std::vector<uint8_t>& rgba);

/// width x height pixels, all of one colour.
std::vector<uint8_t> solidPixels(int32_t width, int32_t height, uint8_t red, uint8_t green, uint8_t blue,
                                 uint8_t alpha);

}  // namespace varnu::test
