/*
 * Tests MpqSectorUnpacker::unpack on single sectors built in memory: raw bytes, zlib streams made
 * with compress2 behind a method byte, and hand-built sparse data. Each case passes a sector, the
 * file flags and the exact size the sector must unpack to. The output buffer has 8 guard bytes of
 * 0xEE beyond that size. The test checks the result, the reason text and that the guard bytes stay
 * untouched.
 */
#include "storage/mpq_sector_unpack.h"

#include <string>
#include <vector>

#include <StormLib.h>
#include <gtest/gtest.h>
#include <zlib.h>

using varnu::MpqSectorUnpacker;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPacked = MPQ_FILE_COMPRESS;

Bytes text(size_t size) {
    std::string words;
    for (int i = 0; words.size() < size; ++i) words += "word" + std::to_string(i % 13) + " ";
    return Bytes(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(size));
}

// A sector as the archive stores it: the method byte, then `data` packed by zlib.
Bytes zlibSector(const Bytes& data, uint8_t methods = MPQ_COMPRESSION_ZLIB) {
    uLongf size = compressBound(data.size());
    Bytes sector(1 + size);
    sector[0] = methods;
    EXPECT_EQ(compress2(sector.data() + 1, &size, data.data(), data.size(), 6), Z_OK);
    sector.resize(1 + size);
    return sector;
}

// Sparse data standing for 10 literal bytes "abcdefghij" and then 20 zeros.
Bytes sparseOfThirty() {
    // The first four bytes give the total size, 30, big-endian. A byte 0x80 | n starts n + 1
    // literal bytes, here 10; a byte n below 0x80 stands for n + 3 zeros, here 17 + 3 = 20.
    Bytes sparse = {0, 0, 0, 30, 0x80 | 9};
    for (char c = 'a'; c <= 'j'; ++c) sparse.push_back(static_cast<uint8_t>(c));
    sparse.push_back(20 - 3);
    return sparse;
}

Bytes thirty() {
    Bytes bytes = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    bytes.resize(30, 0);
    return bytes;
}

}  // namespace

TEST(MpqSectorUnpacker, TakesASectorOnlyAtExactlyItsSizeWithItsMethodsCheckPassing) {
    const Bytes content = text(4096);
    Bytes sparseSector = sparseOfThirty();
    sparseSector.insert(sparseSector.begin(), MPQ_COMPRESSION_SPARSE);
    Bytes brokenAdler = zlibSector(content);
    brokenAdler.back() ^= 0xFF;
    Bytes sparseLongRun = sparseSector;
    sparseLongRun.back() = 40;  // 43 zeros where 20 are left: counted for those 20
    Bytes sparseShortLiteral = sparseSector;
    // Eight bytes: the method byte, four size bytes, the run byte and only two of its ten letters.
    sparseShortLiteral.resize(8);  // the literal run ends before its bytes

    struct Case {
        const char* name;
        uint32_t flags;
        Bytes sector;
        Bytes expected;  // the content; its size is what the sector must come out at
        bool ok;
        const char* reason;
    };
    // Zlib content of 5000 or 4000 bytes fails against the 4096 expected, because a sector must
    // come out at exactly its size, never shorter or longer.
    const Case cases[] = {
        {"kept as it is", kPacked, content, content, true, ""},
        {"zlib", kPacked, zlibSector(content), content, true, ""},
        {"zlib whose Adler-32 fails", kPacked, brokenAdler, content, false, "the archive is damaged"},
        {"zlib longer than its sector", kPacked, zlibSector(text(5000)), content, false, "the archive is damaged"},
        {"zlib shorter than its sector", kPacked, zlibSector(text(4000)), content, false, "the archive is damaged"},
        {"sparse", kPacked, sparseSector, thirty(), true, ""},
        {"sparse whose last run claims too much", kPacked, sparseLongRun, thirty(), true, ""},
        {"sparse whose literal run is cut", kPacked, sparseShortLiteral, thirty(), false, "the archive is damaged"},
        {"sparse of another size", kPacked, sparseSector, Bytes(31, 0), false, "the archive is damaged"},
        {"sparse then zlib", kPacked, zlibSector(sparseOfThirty(), MPQ_COMPRESSION_SPARSE | MPQ_COMPRESSION_ZLIB),
         thirty(), true, ""},
        {"LZMA", kPacked, {MPQ_COMPRESSION_LZMA, 1, 2, 3}, content, false,
         "an LZMA sector, which StormLib cannot unpack"},
        {"a method no one knows", kPacked, {0x04, 1, 2, 3}, content, false, "the archive is damaged"},
        {"packed by neither method flag", MPQ_FILE_SECTOR_CRC, zlibSector(content), content, false,
         "the archive is damaged"},
        {"empty", kPacked, {}, content, false, "the archive is damaged"},
    };
    MpqSectorUnpacker unpacker;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 8 guard bytes of 0xEE follow the expected size.
        Bytes out(c.expected.size() + 8, 0xEE);
        std::string reason;
        const bool ok = unpacker.unpack(c.flags, 1, c.sector.data(), static_cast<uint32_t>(c.sector.size()),
                                        out.data(), static_cast<uint32_t>(c.expected.size()), &reason);
        EXPECT_EQ(ok, c.ok) << reason;
        EXPECT_EQ(reason, c.reason);
        if (c.ok) {
            // Only the first expected-size bytes are compared; the guard bytes are checked below
            // for every case.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.expected.size())), c.expected);
        }
        // Never a byte past the size the sector must come out at.
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE));
    }
}
