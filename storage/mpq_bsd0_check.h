#pragma once

// The "BSD0" transform of an incremental update (mpq_patch_check.h), checked before StormLib
// applies it. StormLib follows the transform's own counts through its buffers without bounds: a
// control record past the control block, an addition or a copy longer than its block, or a
// length that wraps its 32-bit arithmetic make it read or write past the ends of its buffers.
//
// The transform's data (after the patch's 68-byte header), all numbers little-endian:
//   packed, when the data is shorter than the patch's unpacked size: a u32 (skipped), then
//   codes: a byte 0x80 | (n - 1) is followed by n bytes taken as they are; a smaller byte k
//   stands for k + 1 zero bytes. Output beyond the codes stays zero.
//   unpacked, a bsdiff stream: "BSDIFF40", u64 control block size, u64 diff block size, u64 size
//   of the new file; then the control block, the diff block and the extra block (the rest).
//   Control records are three u32s: bytes to add from the diff block to the old file, bytes to
//   copy from the extra block, and how far the old position moves (sign and magnitude).

#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

/// Unpacks the packed form above exactly as StormLib does, into `unpacked` bytes.
std::vector<uint8_t> unpackBsd0Data(const uint8_t* packed, size_t size, size_t unpacked);

/// True when the bsdiff stream `stream` builds a file of exactly `newSize` bytes with every
/// control record, addition and copy inside its block; false with the reason in `*reason`.
bool checkBsdiffStream(const std::vector<uint8_t>& stream, uint32_t newSize, std::string* reason);

}  // namespace varnu
