#pragma once

// The earlier copy of a file that the fuzz targets of incremental updates apply updates to, and
// their seeds are made from: an update names the file it expects by its MD5, so only seeds made
// from this very copy lead the fuzzer past that check into the transform.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnu::fuzz {

/// 3,000 bytes of text-like content.
inline std::vector<uint8_t> earlierCopy() {
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('a' + (i * 7 + i / 61) % 26);
    return bytes;
}

}  // namespace varnu::fuzz
