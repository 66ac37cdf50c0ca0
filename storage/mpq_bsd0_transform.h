#pragma once

// The "BSD0" transform of an incremental update (mpq_patch_check.h): a bsdiff stream that turns
// the file before the update into the file after it, maybe run-length packed. Both steps are
// bounded by construction: every count the transform states is checked, in 64-bit arithmetic,
// against the bytes it would take from and the room it would fill before a byte moves, and no
// buffer is sized from a count that the transform's own bytes cannot back.
//
// The transform's data (after the patch's 68-byte header), all numbers little-endian:
//   packed: a u32 (not needed), then codes: a byte 0x80 | (n - 1) is followed by n bytes taken
//   as they are; a smaller byte k stands for k + 1 zero bytes. Where the codes end before the
//   unpacked size, the rest is zeros. A code stands for at most 128 bytes.
//   unpacked, a bsdiff stream: "BSDIFF40", u64 control block size, u64 diff block size, u64 size
//   of the new file; then the control block, the diff block and the extra block (the rest).
//   Control records are three u32s: bytes to add from the diff block to the old file at the old
//   position (byte by byte, wrapping), bytes to copy from the extra block, and how far the old
//   position then moves (sign and magnitude: bit 31 set moves it back by the low 31 bits).
// Every new byte comes from the diff or the extra block, so a stream whose two blocks together
// hold fewer bytes than the new file cannot build it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

/// A bsdiff stream's header: its signature and three u64s. The least a stream holds.
constexpr uint32_t kBsdiffHeaderBytes = 32;

/// Unpacks the packed form above (`size` bytes at `packed`) into `out`, exactly `unpackedSize`
/// bytes. False, with the reason in `*reason` when given, when the codes cannot stand for that
/// many bytes, run past them, or a literal run ends past the packed data.
bool unpackMpqBsd0(const uint8_t* packed, size_t size, uint32_t unpackedSize, std::vector<uint8_t>& out,
                   std::string* reason = nullptr);

/// Applies the bsdiff stream (`size` bytes at `stream`) to `old`, building exactly `newSize`
/// bytes into `out`. False, with the reason in `*reason` when given, when the stream is damaged
/// or would read or write outside the old file, the new file or one of its blocks; `out` is
/// then of no use.
bool applyBsdiff(const std::vector<uint8_t>& old, const uint8_t* stream, size_t size, uint32_t newSize,
                 std::vector<uint8_t>& out, std::string* reason = nullptr);

}  // namespace varnu
