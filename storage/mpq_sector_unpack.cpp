#include "storage/mpq_sector_unpack.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <StormLib.h>
#include <bzlib.h>
#include <libdeflate.h>

#include "core/byte_reader.h"
#include "storage/mpq_unpack_limit.h"
#include "storage/refuse.h"
#include "storage/storm_error.h"

namespace varnu {

namespace {

constexpr uint8_t kZlib = MPQ_COMPRESSION_ZLIB;
constexpr uint8_t kBzip2 = MPQ_COMPRESSION_BZIP2;
constexpr uint8_t kSparse = MPQ_COMPRESSION_SPARSE;
constexpr uint8_t kLzma = MPQ_COMPRESSION_LZMA;  // a value of its own, not a set of bits
constexpr uint16_t kFirstFormatWithNewerMethods = MPQ_FORMAT_VERSION_2;
// Sparse data: a big-endian u32 of the unpacked size, then runs. A byte with the high bit set is
// followed by (its low 7 bits + 1) literal bytes; any other byte stands for (its value + 3) zeros.
constexpr uint32_t kSparseHeaderBytes = 4;
constexpr uint8_t kSparseLiteralRun = 0x80;
constexpr uint32_t kSparseShortestZeros = 3;

bool damaged(std::string* reason) { return refuse(reason, stormLibErrorText(ERROR_FILE_CORRUPT)); }

bool bzip2Ends(std::string* reason) { return refuse(reason, "a bzip2 sector that does not end where it should"); }

bool lzma(std::string* reason) { return refuse(reason, "an LZMA sector, which StormLib cannot unpack"); }

// bzip2 into at most `capacity` bytes; BZ_OK only for a whole stream that passed its CRCs and fit.
int bunzip(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t capacity, uint32_t* produced) {
    unsigned int length = capacity;
    const int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &length,
                                                  const_cast<char*>(reinterpret_cast<const char*>(in)), size, 0, 0);
    *produced = length;
    return result;
}

// A run may claim more bytes than are left to fill (the packer ends a file's last literal run so),
// and counts only for those; the unpacking ends when the content is whole.
bool unsparse(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t expected) {
    if (size < kSparseHeaderBytes || loadU32BE(in) != expected) return false;
    uint32_t at = kSparseHeaderBytes;
    uint32_t filled = 0;
    while (at < size && filled < expected) {
        const uint8_t run = in[at++];
        if ((run & kSparseLiteralRun) != 0) {
            const uint32_t count = std::min<uint32_t>((run & ~kSparseLiteralRun) + 1u, expected - filled);
            if (count > size - at) return false;
            std::memcpy(out + filled, in + at, count);
            at += count;
            filled += count;
        } else {
            const uint32_t count = std::min<uint32_t>(run + kSparseShortestZeros, expected - filled);
            std::memset(out + filled, 0, count);
            filled += count;
        }
    }
    return filled == expected;
}

}  // namespace

bool canUnpackTo(uint32_t flags, const uint8_t* in, uint32_t size, uint32_t expected, std::string* reason) {
    if (size >= expected) return true;  // kept as it is
    if (size == 0) return damaged(reason);
    uint8_t methods = kImplodedMethods;
    const uint8_t* data = in;
    uint32_t dataSize = size;
    if ((flags & MPQ_FILE_COMPRESS) != 0) {
        methods = in[0];
        ++data;
        --dataSize;
    } else if ((flags & MPQ_FILE_IMPLODE) == 0) {
        return damaged(reason);  // packed, but by no method this reader knows
    }
    if (methods == kLzma) return lzma(reason);
    uint64_t packed = dataSize;
    if ((methods & kBzip2) != 0) {
        // Undone first; what it gives is what the other methods, if any, start from.
        const Bzip2Count count = countBzip2(data, dataSize, expected);
        if (count.failed) return damaged(reason);
        if (!count.ended) return bzip2Ends(reason);
        methods &= static_cast<uint8_t>(~kBzip2);
        packed = count.bytes;
    }
    return packedCanUnpackTo(methods, packed, size, expected, reason);
}

MpqSectorUnpacker::MpqSectorUnpacker() : inflater_(libdeflate_alloc_decompressor()) {
    if (!inflater_) throw std::bad_alloc();
}

MpqSectorUnpacker::~MpqSectorUnpacker() { libdeflate_free_decompressor(inflater_); }

bool MpqSectorUnpacker::unpack(uint32_t flags, uint16_t formatVersion, const uint8_t* in, uint32_t size, uint8_t* out,
                               uint32_t expected, std::string* reason) {
    if (size >= expected) {
        std::memcpy(out, in, expected);
        return true;
    }
    if (size == 0) return damaged(reason);
    if ((flags & MPQ_FILE_COMPRESS) != 0) return unpackByMethods(in[0], formatVersion, in, size, out, expected, reason);
    if ((flags & MPQ_FILE_IMPLODE) != 0) {
        int outSize = static_cast<int>(expected);
        const bool ok = SCompExplode(out, &outSize, const_cast<uint8_t*>(in), static_cast<int>(size)) != 0;
        return (ok && outSize == static_cast<int>(expected)) || damaged(reason);
    }
    return damaged(reason);  // packed, but by no method this reader knows
}

// `in` is the whole sector, its method byte first.
bool MpqSectorUnpacker::unpackByMethods(uint8_t methods, uint16_t formatVersion, const uint8_t* in, uint32_t size,
                                        uint8_t* out, uint32_t expected, std::string* reason) {
    const uint8_t* data = in + 1;
    const uint32_t dataSize = size - 1;
    uint32_t produced = 0;
    switch (methods) {
    case kLzma: return lzma(reason);
    case kZlib: return inflate(data, dataSize, out, expected, nullptr) || damaged(reason);
    case kBzip2: {
        const int result = bunzip(data, dataSize, out, expected, &produced);
        if (result == BZ_OK && produced == expected) return true;
        return result == BZ_OUTBUFF_FULL || result == BZ_UNEXPECTED_EOF || result == BZ_OK ? bzip2Ends(reason)
                                                                                            : damaged(reason);
    }
    case kSparse: return unsparse(data, dataSize, out, expected) || damaged(reason);
    case kSparse | kZlib:
    case kSparse | kBzip2: {
        // The sparse form comes out first, never longer than what it stands for.
        if (between_.size() < expected) between_.resize(expected);
        const bool first = methods == (kSparse | kZlib)
                               ? inflate(data, dataSize, between_.data(), expected, &produced)
                               : bunzip(data, dataSize, between_.data(), expected, &produced) == BZ_OK;
        return (first && unsparse(between_.data(), produced, out, expected)) || damaged(reason);
    }
    default: {
        // StormLib's own read picks the same of its two decompressions by the archive's version.
        int outSize = static_cast<int>(expected);
        void* sector = const_cast<uint8_t*>(in);
        const int result = formatVersion >= kFirstFormatWithNewerMethods
                               ? SCompDecompress2(out, &outSize, sector, static_cast<int>(size))
                               : SCompDecompress(out, &outSize, sector, static_cast<int>(size));
        return (result != 0 && outSize == static_cast<int>(expected)) || damaged(reason);
    }
    }
}

// A whole zlib stream into `capacity` bytes at `out`: exactly that many when `produced` is null,
// else at most that many, their count in `*produced`. The stream's Adler-32 is checked.
bool MpqSectorUnpacker::inflate(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t capacity, uint32_t* produced) {
    size_t actual = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress(inflater_, in, size, out, capacity, produced ? &actual : nullptr);
    if (produced) *produced = static_cast<uint32_t>(actual);
    return result == LIBDEFLATE_SUCCESS;
}

}  // namespace varnu
