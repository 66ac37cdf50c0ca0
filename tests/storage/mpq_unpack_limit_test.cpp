/*
 * Checks canUnpackTo, which decides whether a member's stored bytes, read under its file flags and
 * method byte, can unpack to the size the archive claims, and gives a reason when they cannot.
 * packedBy makes real packed data with StormLib's own packers. methodAnd builds a bare method byte
 * with filler, for cases that test only a method's bound. Each case checks both the verdict and
 * the exact reason text.
 */
#include "storage/mpq_unpack_limit.h"

#include <string>
#include <vector>

#include <StormLib.h>
#include <gtest/gtest.h>

#include "storage/mpq_sector_unpack.h"

using varnu::canUnpackTo;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPacked = MPQ_FILE_COMPRESS;
constexpr uint8_t kZlib = MPQ_COMPRESSION_ZLIB;
constexpr uint8_t kBzip2 = MPQ_COMPRESSION_BZIP2;

// Repeats the words "word0 " to "word12 " until at least `size` bytes are built, then cuts to
// exactly `size`. So text(3000) gives 3000 bytes that pack well but not to almost nothing.
Bytes text(size_t size) {
    std::string words;
    for (int i = 0; words.size() < size; ++i) words += "word" + std::to_string(i % 13) + " ";
    return Bytes(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(size));
}

// `data` as a sector or a member in one piece stores it: packed by StormLib's own packer with
// `methods`, its method byte first; or, for 0, imploded, which has no method byte.
Bytes packedBy(uint8_t methods, const Bytes& data) {
    Bytes packed(data.size() + 1024);
    int size = static_cast<int>(packed.size());
    // A copy, because the packers take a non-const input pointer.
    Bytes input = data;
    const int done = methods == 0 ? SCompImplode(packed.data(), &size, input.data(), static_cast<int>(input.size()))
                                  : SCompCompress(packed.data(), &size, input.data(), static_cast<int>(input.size()),
                                                  methods, 0, 0);
    EXPECT_NE(done, 0);
    // StormLib wrote the packed length back into `size` through the pointer, so the buffer shrinks
    // to it.
    packed.resize(static_cast<size_t>(size));
    return packed;
}

// A method byte and `size` bytes after it that no one reads: what only the methods bound.
Bytes methodAnd(uint8_t methods, size_t size) {
    // The filler byte is never read: the method byte and the length alone set a case's limit.
    Bytes bytes(1 + size, 0x5A);
    bytes[0] = methods;
    return bytes;
}

}  // namespace

TEST(MpqUnpackLimit, EveryMethodAtItsBestStaysWithinItsBound) {
    // Zeros are what each method packs best: the bounds must still reach them, or real files
    // would be refused.
    const Bytes zeros(1 << 20, 0);
    const uint8_t methodSets[] = {
        MPQ_COMPRESSION_ZLIB,
        MPQ_COMPRESSION_PKWARE,
        MPQ_COMPRESSION_BZIP2,
        MPQ_COMPRESSION_HUFFMANN,
        MPQ_COMPRESSION_ADPCM_MONO,
        MPQ_COMPRESSION_ADPCM_STEREO,
        MPQ_COMPRESSION_ADPCM_MONO | MPQ_COMPRESSION_HUFFMANN,
        MPQ_COMPRESSION_ADPCM_STEREO | MPQ_COMPRESSION_HUFFMANN,
        MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_ZLIB,
        MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_BZIP2,
        0,  // imploded
    };
    for (const uint8_t methods : methodSets) {
        SCOPED_TRACE(static_cast<int>(methods));
        const Bytes packed = packedBy(methods, zeros);
        // The data must really shrink; otherwise the case would test bytes kept as they are rather
        // than a method's best ratio.
        ASSERT_LT(packed.size(), zeros.size());
        std::string reason;
        // Imploded data has no method byte, so it goes with the implode flag. Every other set goes
        // with the compress flag and its method byte first.
        EXPECT_TRUE(canUnpackTo(methods == 0 ? MPQ_FILE_IMPLODE : kPacked, packed.data(),
                                static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(zeros.size()), &reason))
            << reason;
    }
}

TEST(MpqUnpackLimit, RefusesASizeBeyondWhatTheStoredBytesCanGive) {
    const Bytes content = text(3000);
    const Bytes bzip2 = packedBy(kBzip2, content);
    Bytes damagedBzip2 = bzip2;
    // Flips one byte in the middle of a real bzip2 stream, so decoding it fails.
    damagedBzip2[damagedBzip2.size() / 2] ^= 0xFF;
    const std::string damaged = "the archive is damaged";
    // The refusal text comes from the code under test, given the whole stored length with the
    // method byte included. methodAnd(kZlib, 100) is 101 bytes, hence beyond(101, ...).
    const auto beyond = [](size_t stored, uint32_t claimed) { return varnu::claimBeyondStoredBytes(stored, claimed); };

    struct Case {
        const char* name;
        uint32_t flags;
        Bytes stored;
        uint32_t claimed;
        std::string reason;  // empty: the stored bytes can give the claim
    };
    // The limits pin a per-method multiple of the bytes after the method byte. For 100 bytes:
    // 103200 for zlib, 24400 for PKWARE and for implode (which has no method byte), and 1600 for
    // Huffman with ADPCM. Sparse before zlib multiplies the zlib bound by 130. Bzip2 is decoded in
    // full, so its claim must match exactly: one byte more is beyond, one byte less leaves the
    // stream unfinished.
    const Case cases[] = {
        {"kept as it is", kPacked, content, 3000, ""},
        {"zlib at its limit", kPacked, methodAnd(kZlib, 100), 103200, ""},
        {"zlib past its limit", kPacked, methodAnd(kZlib, 100), 103201, beyond(101, 103201)},
        {"PKWARE past its limit", kPacked, methodAnd(MPQ_COMPRESSION_PKWARE, 100), 24401, beyond(101, 24401)},
        {"imploded at its limit", MPQ_FILE_IMPLODE, Bytes(100, 0x5A), 24400, ""},
        {"imploded past its limit", MPQ_FILE_IMPLODE, Bytes(100, 0x5A), 24401, beyond(100, 24401)},
        {"Huffman and ADPCM at their limit", kPacked,
         methodAnd(MPQ_COMPRESSION_HUFFMANN | MPQ_COMPRESSION_ADPCM_STEREO, 100), 1600, ""},
        {"Huffman and ADPCM past their limit", kPacked,
         methodAnd(MPQ_COMPRESSION_HUFFMANN | MPQ_COMPRESSION_ADPCM_STEREO, 100), 1601, beyond(101, 1601)},
        {"sparse then zlib past their limit", kPacked, methodAnd(MPQ_COMPRESSION_SPARSE | kZlib, 100),
         130 * 1032 * 100 + 1, beyond(101, 130 * 1032 * 100 + 1)},
        {"bzip2 of exactly its size", kPacked, bzip2, 3000, ""},
        {"bzip2 that gives less", kPacked, bzip2, 3001, beyond(bzip2.size(), 3001)},
        {"bzip2 that gives more", kPacked, bzip2, 2999, "a bzip2 sector that does not end where it should"},
        {"bzip2 damaged", kPacked, damagedBzip2, 3000, damaged},
        {"LZMA", kPacked, methodAnd(MPQ_COMPRESSION_LZMA, 100), 5000, "an LZMA sector, which StormLib cannot unpack"},
        {"a method no one knows", kPacked, methodAnd(0x04, 100), 5000, damaged},
        {"packed by neither method flag", MPQ_FILE_SECTOR_CRC, methodAnd(kZlib, 100), 5000, damaged},
        {"nothing stored", kPacked, {}, 5000, damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const uint32_t size = static_cast<uint32_t>(c.stored.size());
        const bool backed = canUnpackTo(c.flags, c.stored.data(), size, c.claimed, &reason);
        // An accepted case must also leave the reason empty, since both the verdict and the text
        // are checked.
        EXPECT_EQ(backed, c.reason.empty()) << reason;
        EXPECT_EQ(reason, c.reason);
    }
}
