#pragma once

// How many bytes a member's packed data can unpack to at most. A member states its size, and a
// reader makes room for it before unpacking; a size beyond what the stored bytes can unpack to is
// not in them, and no room is made for it. Each method has a worst case of its own, a most bytes
// out for each byte in:
//   zlib         1,032: deflate's own limit (a match of 258 bytes in 2 bits)
//   PKWARE DCL   244: a copy of at most 518 bytes takes at least 17 bits (its flag bit, a length
//                code of 2 bits or more and 8 more bits, a distance code of 2 bits or more and 4
//                low bits)
//   Huffman      8: every byte takes at least one bit
//   ADPCM        2: a stored byte gives at most one 16-bit sample
//   sparse       130: a byte stands for at most 130 zeros
// Methods applied one after another multiply theirs. bzip2 has no such bound (a few hundred bytes
// can stand for megabytes): its stream is unpacked into a small buffer and what it gives counted.
// LZMA is refused wherever it is met, so it has none either.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace varnu {

/// The method byte that stands for an imploded member (MPQ_FILE_IMPLODE), which has none of its
/// own: PKWARE DCL.
constexpr uint8_t kImplodedMethods = 0x08;

/// The most bytes `packedBytes` bytes packed by `methods` (a method byte without bzip2, whose
/// stream is counted instead: countBzip2) can unpack to. Nullopt when a bit of `methods` names no
/// method, or they are LZMA's value: nothing unpacks them.
std::optional<uint64_t> mostUnpackedBytes(uint8_t methods, uint64_t packedBytes);

/// What a bzip2 stream gave, unpacked into a small buffer and counted.
struct Bzip2Count {
    uint64_t bytes = 0;   // unpacked before it ended, failed or reached the limit
    bool ended = false;   // it reached its end within the limit, its CRCs passed
    bool failed = false;  // it is damaged: its data or a CRC is wrong
};

/// Unpacks the bzip2 stream of `size` bytes at `data` until it ends, fails, runs out of input or
/// has given `limit` bytes, counting what it gives. Memory: a small buffer, whatever it claims.
Bzip2Count countBzip2(const uint8_t* data, size_t size, uint64_t limit);

/// Whether `packedBytes` bytes packed by `methods` (bzip2 aside), the data of a unit of
/// `storedBytes` stored bytes, can unpack to `expected` bytes. False, with the reason in words in
/// `*reason`, when they cannot, or when a bit of `methods` names no method.
bool packedCanUnpackTo(uint8_t methods, uint64_t packedBytes, uint64_t storedBytes, uint64_t expected,
                       std::string* reason);

/// The reason for a unit of `storedBytes` stored bytes that claims `claimed` bytes, more than
/// they can unpack to.
std::string claimBeyondStoredBytes(uint64_t storedBytes, uint64_t claimed);

}  // namespace varnu
