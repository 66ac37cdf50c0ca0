#pragma once

// MD5 (RFC 1321): the incremental updates of the game's update archives name the file before and
// after them by its MD5, and a file an update makes is only taken when its MD5 is the one named.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnu {

using Md5Digest = std::array<uint8_t, 16>;

/// The MD5 digest of `size` bytes at `data`.
Md5Digest md5Of(const uint8_t* data, size_t size);
inline Md5Digest md5Of(const std::vector<uint8_t>& bytes) { return md5Of(bytes.data(), bytes.size()); }

}  // namespace varnu
