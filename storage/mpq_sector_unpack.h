#pragma once

// Unpacking one sector of an archive member (or the whole of a member stored in one unit), with
// every method checked. A packed sector must come out at exactly the size the member's layout
// gives it, and a method that carries a check of its own must pass it: a zlib stream its
// Adler-32, a bzip2 stream its CRCs and its end mark. Anything else fails the sector, so damaged
// data never passes as a file.
//
// A sector of a member packed by method byte (MPQ_FILE_COMPRESS) begins with a byte naming the
// methods, undone in this order: bzip2, PKWARE DCL or zlib first, then Huffman, ADPCM and sparse
// last. LZMA (0x12) is a value of its own. An imploded member (MPQ_FILE_IMPLODE) has no method
// byte. A sector stored at least as long as it unpacks was kept as it is.
//
// zlib (the method of nearly every game file) is inflated with libdeflate, whole sectors into their
// known size; bzip2 with libbz2 and sparse here. What is left (PKWARE DCL, the oldest imploded
// form, Huffman and ADPCM) goes through StormLib's exported decompression, whose only check that
// can be seen from outside is the size that comes out.

#include <cstdint>
#include <string>
#include <vector>

struct libdeflate_decompressor;

namespace varnu {

/// Whether the `size` stored bytes at `in` (decrypted) of a member with the MPQ_FILE_* `flags` can
/// unpack to `expected` bytes, told before any room is made for them: kept as they are, they must
/// hold them all; packed, their methods' worst case must reach that many (mpq_unpack_limit.h), and
/// a bzip2 stream is unpacked into a small buffer, counting, and must give them. A reader that sizes
/// its room from a member's stated size asks this first. False, with the reason in words in
/// `*reason`, when they cannot.
bool canUnpackTo(uint32_t flags, const uint8_t* in, uint32_t size, uint32_t expected, std::string* reason);

class MpqSectorUnpacker {
public:
    MpqSectorUnpacker();
    ~MpqSectorUnpacker();
    MpqSectorUnpacker(const MpqSectorUnpacker&) = delete;
    MpqSectorUnpacker& operator=(const MpqSectorUnpacker&) = delete;

    /// Unpacks `size` stored bytes at `in` (decrypted) of a member with the MPQ_FILE_* `flags`, in
    /// an archive of `formatVersion` (0 for version 1), into exactly `expected` bytes at `out`.
    /// False, with the reason in words in `*reason`, when they do not unpack to exactly that.
    bool unpack(uint32_t flags, uint16_t formatVersion, const uint8_t* in, uint32_t size, uint8_t* out,
                uint32_t expected, std::string* reason);

private:
    bool unpackByMethods(uint8_t methods, uint16_t formatVersion, const uint8_t* in, uint32_t size, uint8_t* out,
                         uint32_t expected, std::string* reason);
    bool inflate(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t capacity, uint32_t* produced);

    libdeflate_decompressor* inflater_;  // one per unpacker: its tables are reused for every stream
    std::vector<uint8_t> between_;       // the result of the first of two methods
};

}  // namespace varnu
