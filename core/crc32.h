#pragma once

// The standard CRC-32 (the one zlib and ZIP use: reflected polynomial 0xEDB88320, register
// inverted before and after), computed with carry-less multiplication where the CPU has it. Every
// CRC the tool records or checks goes through here.

#include <cstddef>
#include <cstdint>

namespace varnu {

/// The CRC-32 of the bytes fed so far followed by `size` bytes at `data`, as zlib's
/// crc32(crc, data, size): start from 0 and feed the pieces in order; any split of the same bytes
/// gives the same result. `data` may be null when `size` is 0, which returns `crc` unchanged.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);

/// The CRC-32 of two pieces one after the other, from the CRC-32 of each and the length of the
/// second: for pieces whose CRCs were computed apart (on different threads).
uint32_t crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

/// The CRC-32 of `size` bytes at `data`; 0 for no bytes.
inline uint32_t crc32Of(const uint8_t* data, size_t size) { return crc32Update(0, data, size); }

}  // namespace varnu
