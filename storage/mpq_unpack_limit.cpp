/*
 * Bounds what packed member data can unpack to, before any room is made for it. mostUnpackedBytes
 * multiplies the per-method worst cases in kMethodLimits over the bits of a method byte.
 * packedCanUnpackTo turns that bound into a yes, or a refusal with a reason. bzip2 has no such
 * bound, so countBzip2 unpacks it into a fixed 64 KiB buffer and counts the output.
 */
#include "storage/mpq_unpack_limit.h"

#include <algorithm>
#include <array>

#include <StormLib.h>
#include <bzlib.h>

#include "storage/refuse.h"
#include "storage/storm_error.h"

namespace varnu {

namespace {

// Imploded members take the PKWARE row's bound, so this constant must equal StormLib's PKWARE bit.
static_assert(kImplodedMethods == MPQ_COMPRESSION_PKWARE, "an imploded member is PKWARE DCL");

struct MethodLimit {
    uint8_t method;
    uint64_t mostPerByte;  // bytes out for each byte in, at most
};

constexpr MethodLimit kMethodLimits[] = {
    {MPQ_COMPRESSION_ZLIB, 1032},
    {MPQ_COMPRESSION_PKWARE, 244},
    {MPQ_COMPRESSION_HUFFMANN, 8},
    {MPQ_COMPRESSION_ADPCM_MONO, 2},
    {MPQ_COMPRESSION_ADPCM_STEREO, 2},
    {MPQ_COMPRESSION_SPARSE, 130},
};

constexpr size_t kCountChunk = 64 * 1024;  // what a bzip2 stream is unpacked into, piece by piece

}  // namespace

std::optional<uint64_t> mostUnpackedBytes(uint8_t methods, uint64_t packedBytes) {
    // LZMA is matched as a whole value before any bit is looked at, and is always refused.
    if (methods == MPQ_COMPRESSION_LZMA) return std::nullopt;
    uint64_t most = packedBytes;
    uint8_t unknown = methods;
    // Each method present multiplies the bound: zlib with Huffman on 100 packed bytes gives 100 ×
    // 1,032 × 8 = 825,600.
    for (const MethodLimit& limit : kMethodLimits) {
        if ((methods & limit.method) == 0) continue;
        unknown &= static_cast<uint8_t>(~limit.method);
        // Far beyond any size a member can state (4 GiB) either way: the product only saturates.
        most = most > UINT64_MAX / limit.mostPerByte ? UINT64_MAX : most * limit.mostPerByte;
    }
    // Any bit that no row cleared, bzip2's among them, names no method here.
    if (unknown != 0) return std::nullopt;
    return most;
}

Bzip2Count countBzip2(const uint8_t* data, size_t size, uint64_t limit) {
    Bzip2Count count;
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        count.failed = true;
        return count;
    }
    std::array<char, kCountChunk> out;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
    stream.avail_in = static_cast<unsigned>(size);
    for (;;) {
        // Room shrinks to what the limit leaves. With a limit of 100,000 the passes get 65,536,
        // then 34,464, then 0. The last pass makes nothing, so the count stops at exactly 100,000
        // with ended false.
        const unsigned room = static_cast<unsigned>(std::min<uint64_t>(out.size(), limit - count.bytes));
        stream.next_out = out.data();
        stream.avail_out = room;
        const int result = BZ2_bzDecompress(&stream);
        const unsigned made = room - stream.avail_out;
        count.bytes += made;
        if (result == BZ_STREAM_END || result < BZ_OK) {
            count.ended = result == BZ_STREAM_END;
            count.failed = result < BZ_OK;
            break;
        }
        // Room left over: the input ran out first. No room and nothing made: the limit is reached.
        if (stream.avail_out != 0 || made == 0) break;
    }
    BZ2_bzDecompressEnd(&stream);
    return count;
}

bool packedCanUnpackTo(uint8_t methods, uint64_t packedBytes, uint64_t storedBytes, uint64_t expected,
                       std::string* reason) {
    const std::optional<uint64_t> most = mostUnpackedBytes(methods, packedBytes);
    // Unknown methods are refused in StormLib's words for a damaged archive.
    if (!most) return refuse(reason, stormLibErrorText(ERROR_FILE_CORRUPT));
    return *most >= expected || refuse(reason, claimBeyondStoredBytes(storedBytes, expected));
}

std::string claimBeyondStoredBytes(uint64_t storedBytes, uint64_t claimed) {
    return std::to_string(storedBytes) + " stored bytes that cannot unpack to the " + std::to_string(claimed) +
           " bytes they stand for";
}

}  // namespace varnu
