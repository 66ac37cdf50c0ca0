#pragma once

// The CRC-32 that manifest.json records for each extracted file: the standard CRC-32 (the one
// zlib and ZIP use), computed by core/crc32.h.

#include <cstdint>

namespace varnu::tools {

/// The CRC-32 of `length` bytes at `data`; 0 for no bytes. Archive files are below 4 GiB, so a
/// 32-bit length always covers a whole file.
uint32_t crc32Of(const uint8_t* data, uint32_t length);

}  // namespace varnu::tools
