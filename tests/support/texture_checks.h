#pragma once

// Checks shared by the tests of the texture readers (BLP and DDS), which refuse a file the same
// way: the empty image.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "formats/textures/decoded_image.h"

namespace varnu::test {

/// Expects the empty image that every refusal returns: no sides, no pixels, no levels, the
/// record's defaults everywhere else.
inline void expectEmptyImage(const DecodedImage& image) {
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.channels, 4u);
    EXPECT_EQ(image.mipCount, 1u);
    EXPECT_EQ(image.version, BLPVersion::Unknown);
    EXPECT_EQ(image.format, TextureFormat::None);
    EXPECT_TRUE(image.rgba.empty());
    EXPECT_TRUE(image.mips.empty());
}

/// The first `length` bytes of a file, for truncated-file cases.
inline std::vector<uint8_t> prefixOf(std::vector<uint8_t> bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

}  // namespace varnu::test
