#pragma once

// The two ways crc32Update computes, exposed so the tests can check each against zlib whatever
// the CPU under them picks.

#include <cstddef>
#include <cstdint>

namespace varnu::detail {

/// crc32Update through zlib alone: the path of CPUs without carry-less multiplication, of non-x86
/// builds, and of the pieces too short for folding to pay.
uint32_t crc32UpdatePortable(uint32_t crc, const uint8_t* data, size_t size);

/// Whether this CPU runs the folding path (PCLMULQDQ and SSE4.1 on x86-64); checked once.
bool crc32FoldingSupported();

}  // namespace varnu::detail
