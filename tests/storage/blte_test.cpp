/*
 * Tests decodeBLTE and decodeBLTEChunk on containers built byte by byte in memory, checking the
 * decoded output and the error text together. chunk makes a mode byte plus payload. container adds
 * a chunk table in front of the chunks, and tableless adds a header whose size is 0. decode wraps
 * one call so that each case yields both results at once. The cases cover each chunk mode, each
 * failure message with the bytes kept before it, the maxBytes early stop, the output and nesting
 * caps, every truncated prefix, overflowing header fields, and a real container compared with its
 * decoded copy.
 */
#include "storage/blte.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/casc_builder.h"
#include "tests/support/realdata.h"

using namespace varnu;
using varnu::test::ByteWriter;
using varnu::test::CascFileStyle;
using varnu::test::makeBLTE;
using varnu::test::patternBytes;
using varnu::test::zlibBytes;

namespace {

// Copies the characters with no terminating zero, so text can stand for a payload.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A chunk is one mode byte followed by its payload; the cases use 'N' plain, 'Z' zlib, 'F' nested
// container and 'E' encrypted.
std::vector<uint8_t> chunk(char mode, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> c(1, static_cast<uint8_t>(mode));
    c.insert(c.end(), payload.begin(), payload.end());
    return c;
}

/// A container with a chunk table over `chunks` (stored sizes as given unless overridden).
std::vector<uint8_t> container(const std::vector<std::vector<uint8_t>>& chunks, int64_t statedCount = -1) {
    ByteWriter w;
    // A non-negative statedCount replaces only the count field; the table still gets one entry per
    // real chunk, so a larger count claims entries that run into the chunk data.
    const uint32_t count = statedCount < 0 ? static_cast<uint32_t>(chunks.size()) : static_cast<uint32_t>(statedCount);
    // The header size covers the 4-byte magic, this 4-byte size, the 4-byte flag-and-count word
    // and 24 bytes per entry: three chunks give 12 + 72 = 84.
    w.str("BLTE").u32be(static_cast<uint32_t>(12 + 24 * chunks.size()));
    // The count is 24 bits big-endian, split into its top byte and its low 16 bits; 0xFFFFFF is
    // written as FF FF FF.
    w.u8(0x0F).u8(static_cast<uint8_t>(count >> 16)).u16be(static_cast<uint16_t>(count));
    // Each 24-byte entry holds the stored size (mode byte included), then a zero word and 16 zero
    // bytes.
    for (const auto& c : chunks) w.u32be(static_cast<uint32_t>(c.size())).u32be(0).zeros(16);
    for (const auto& c : chunks) w.bytes(c);
    return w.take();
}

// A header size of 0 means no table: everything after the 8-byte header is one chunk, so
// tableless({}) is exactly 8 bytes.
std::vector<uint8_t> tableless(const std::vector<uint8_t>& chunkBytes) {
    ByteWriter w;
    w.str("BLTE").u32be(0).bytes(chunkBytes);
    return w.take();
}

struct Result {
    std::vector<uint8_t> out;
    std::string error;
};

// maxBytes 0 asks for the whole file; the error string starts empty, so an empty error after the
// call means success in every check below.
Result decode(const std::vector<uint8_t>& data, size_t maxBytes = 0, const BLTELimits& limits = BLTELimits()) {
    Result r;
    r.out = decodeBLTE(data.data(), data.size(), maxBytes, &r.error, limits);
    return r;
}

// Distinct texts, so a chunk that is lost, repeated or out of order shows in the joined output.
const std::vector<uint8_t> kFirst = bytesOf("first chunk ");
const std::vector<uint8_t> kSecond = bytesOf("second chunk ");
const std::vector<uint8_t> kThird = bytesOf("third");

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(BLTE, DecodesEachChunkMode) {
    // A whole container used as the payload of an 'F' chunk; its plain chunk must appear in the
    // outer output.
    const std::vector<uint8_t> nested = container({chunk('N', kSecond)});
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"exactly 8 bytes, no table: an empty chunk", tableless({}), {}},
        {"no table, plain: all after the mode byte", tableless(chunk('N', kFirst)), kFirst},
        {"no table, zlib", tableless(chunk('Z', zlibBytes(kFirst))), kFirst},
        {"plain chunk of 0 bytes then a plain chunk", container({chunk('N', {}), chunk('N', kFirst)}), kFirst},
        {"plain, zlib and nested chunks",
         container({chunk('N', kFirst), chunk('F', nested), chunk('Z', zlibBytes(kThird))}),
         joined({kFirst, kSecond, kThird})},
        {"bytes after the zlib stream's end are ignored",
         container({chunk('Z', joined({zlibBytes(kFirst), bytesOf("junk")}))}), kFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = decode(c.data);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.error, "");
    }
}

TEST(BLTE, EveryFailureSaysWhyAndKeepsWhatDecodedBefore) {
    // Patterned bytes give a zlib stream long enough that its first half still inflates to some
    // output, which the final checks require.
    const std::vector<uint8_t> noisy = patternBytes(5000, 1);
    std::vector<uint8_t> zlibCut = zlibBytes(noisy);
    zlibCut.resize(zlibCut.size() / 2);
    const std::vector<uint8_t> threeChunks = container({chunk('N', kFirst), chunk('N', kSecond), chunk('N', kThird)});
    // Drops the third chunk (5 bytes plus mode) and 3 more bytes, so only 11 of the second chunk's
    // 14 bytes remain and only kFirst is whole.
    const std::vector<uint8_t> endsInSecond(threeChunks.begin(), threeChunks.end() - kThird.size() - 1 - 3);
    // A wrong check value is found only after the whole stream has inflated.
    std::vector<uint8_t> badCheck = zlibBytes(kSecond);
    // The last byte of a zlib stream is part of its Adler-32 trailer, so all of kSecond inflates
    // before the check fails and is still kept.
    badCheck.back() ^= 0xFF;

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<uint8_t> expected;
        std::string error;
    };
    // In the third case the header size 0x24 = 12 + 24 promises a one-entry table, but the data
    // stops after the 0x0F byte, before the count. A stated count of 3 needs a 72-byte table where
    // only 37 bytes follow the header. Nested failures keep what the inner container decoded
    // first.
    const Case cases[] = {
        {"too short for the magic", bytesOf("BLTE"), {}, "not a BLTE container"},
        {"wrong magic", bytesOf("BLTF\0\0\0\0"), {}, "not a BLTE container"},
        {"header without room for the count", bytesOf(std::string("BLTE\0\0\0\x24\x0f", 9)), {},
         "the BLTE chunk table is cut short"},
        {"chunk count 0", container({}), {}, "the BLTE container has no chunks"},
        {"table stated larger than the data", container({chunk('N', kFirst)}, 3), {},
         "the BLTE chunk table is cut short"},
        {"data ends inside the second of three chunks", endsInSecond, kFirst, "the BLTE container is cut short"},
        {"zlib garbage after a good chunk", container({chunk('N', kFirst), chunk('Z', bytesOf("garbage!"))}), kFirst,
         "a compressed chunk would not inflate"},
        {"zlib check value wrong", container({chunk('N', kFirst), chunk('Z', badCheck)}), joined({kFirst, kSecond}),
         "a compressed chunk would not inflate"},
        {"encrypted second of three", container({chunk('N', kFirst), chunk('E', kSecond), chunk('N', kThird)}),
         kFirst, "encrypted chunk - this file needs a key we do not have"},
        {"nested container empty", container({chunk('F', tableless({}))}), {}, "a nested BLTE container is empty"},
        {"nested container fails part-way",
         container({chunk('F', container({chunk('N', kFirst), chunk('E', kSecond)}))}), kFirst,
         "encrypted chunk - this file needs a key we do not have"},
        {"lower-case mode", container({chunk('z', zlibBytes(kFirst))}), {}, "unknown BLTE chunk mode"},
        {"no table, failing chunk", tableless(chunk('E', kFirst)), {},
         "encrypted chunk - this file needs a key we do not have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = decode(c.data);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.out, c.expected);
        // A null error pointer is allowed.
        decodeBLTE(c.data.data(), c.data.size(), 0, nullptr);
    }
    // A zlib stream cut short keeps what inflated before the cut.
    const Result cut = decode(container({chunk('Z', zlibCut)}));
    EXPECT_EQ(cut.error, "a compressed chunk is cut short");
    ASSERT_GT(cut.out.size(), 0u);
    ASSERT_LT(cut.out.size(), noisy.size());
    // The output must be a non-empty strict prefix of the original bytes.
    EXPECT_TRUE(std::equal(cut.out.begin(), cut.out.end(), noisy.begin()));
}

TEST(BLTE, MaxBytesStopsAfterAWholeChunk) {
    const std::vector<uint8_t> three = container({chunk('N', kFirst), chunk('Z', zlibBytes(kSecond)), chunk('E', kThird)});
    // maxBytes 1 still yields the whole 12-byte first chunk. 13 is one byte past it, so the zlib
    // chunk is decoded whole and decoding stops before the encrypted chunk.
    EXPECT_EQ(decode(three, 1).out, kFirst);
    EXPECT_EQ(decode(three, kFirst.size() + 1).out, joined({kFirst, kSecond}));
    EXPECT_EQ(decode(three, 1).error, "");  // the encrypted chunk is never reached
    const std::vector<uint8_t> plain = container({chunk('N', kFirst), chunk('N', kSecond)});
    EXPECT_EQ(decode(plain, 100000).out, joined({kFirst, kSecond}));
}

TEST(BLTE, CapsTheDecodedSize) {
    BLTELimits limits;
    // The cap counts decoded bytes across all chunks and nesting levels; passing it is an error,
    // with at most 1000 bytes kept.
    limits.maxOutputBytes = 1000;
    const std::vector<uint8_t> zeros(1 << 20, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"one zlib chunk of 1 MiB", container({chunk('Z', zlibBytes(zeros))})},
        {"plain chunks passing the cap together", container({chunk('N', std::vector<uint8_t>(600, 1)),
                                                             chunk('N', std::vector<uint8_t>(600, 2))})},
        {"a nested container past the cap", container({chunk('N', std::vector<uint8_t>(600, 1)),
                                                       chunk('F', container({chunk('Z', zlibBytes(zeros))}))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = decode(c.data, 0, limits);
        EXPECT_EQ(r.error, "the decoded file is larger than the limit");
        EXPECT_LE(r.out.size(), 1000u);
    }
    // Exactly 1000 bytes reaches the cap without passing it, so there is no error.
    EXPECT_EQ(decode(container({chunk('N', std::vector<uint8_t>(1000, 1))}), 0, limits).error, "");
}

TEST(BLTE, CapsTheNesting) {
    std::vector<uint8_t> data = container({chunk('N', kFirst)});
    // Each round wraps one more 'F' level, so depth counts the containers around the innermost
    // one; one level past kMaxBLTENesting fails with no output at all.
    for (unsigned depth = 1; depth <= kMaxBLTENesting + 1; ++depth) {
        data = container({chunk('F', data)});
        SCOPED_TRACE(depth);
        const Result r = decode(data);
        if (depth <= kMaxBLTENesting) {
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.out, kFirst);
        } else {
            EXPECT_EQ(r.error, "BLTE containers are nested too deeply");
            EXPECT_TRUE(r.out.empty());
        }
    }
}

TEST(BLTE, EveryPrefixOfAContainerIsAFailure) {
    const std::vector<uint8_t> bytes = patternBytes(6000, 2);
    for (char mode : {'N', 'Z'}) {
        CascFileStyle style;
        style.mode = mode;
        style.chunkBytes = 2000;
        const std::vector<uint8_t> whole = makeBLTE(bytes, style);
        EXPECT_EQ(decode(whole).out, bytes);
        // Length 0 is included; every shorter length must report an error and must not return all
        // 6000 bytes.
        for (size_t length = 0; length < whole.size(); ++length) {
            Result r;
            r.out = decodeBLTE(whole.data(), length, 0, &r.error);
            if (r.error.empty()) ADD_FAILURE() << mode << " prefix of " << length << " bytes decoded as whole";
            if (r.out.size() >= bytes.size()) ADD_FAILURE() << mode << " prefix of " << length << " gave everything";
        }
    }
}

TEST(BLTE, AbsurdHeaderValuesStayInsideTheData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> hugeChunk = container({chunk('N', kFirst)});
    // Bytes 12 to 15 follow the magic, header size and flag-and-count word, so they are the first
    // entry's stored size.
    hugeChunk[12] = hugeChunk[13] = hugeChunk[14] = hugeChunk[15] = 0xFF;
    std::vector<uint8_t> hugeHeader = container({chunk('N', kFirst)});
    // Bytes 4 to 7 are the header size.
    hugeHeader[4] = hugeHeader[5] = hugeHeader[6] = hugeHeader[7] = 0xFF;
    const Case cases[] = {
        {"chunk count 2^24 - 1", container({chunk('N', kFirst)}, 0xFFFFFF)},
        {"chunk size 2^32 - 1", hugeChunk},
        {"header size 2^32 - 1", hugeHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = decode(c.data);
        EXPECT_FALSE(r.error.empty());
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(BLTEChunk, DecodesOneChunk) {
    std::vector<uint8_t> out = kFirst;
    std::string error = "untouched";
    // out starts as kFirst to show that chunks are appended; an empty chunk, even from a null
    // pointer, succeeds and adds nothing.
    EXPECT_TRUE(decodeBLTEChunk(nullptr, 0, out, &error));
    const std::vector<uint8_t> modeOnly = chunk('N', {});
    EXPECT_TRUE(decodeBLTEChunk(modeOnly.data(), modeOnly.size(), out, &error));
    const std::vector<uint8_t> z = chunk('Z', zlibBytes(kSecond));
    EXPECT_TRUE(decodeBLTEChunk(z.data(), z.size(), out, &error));
    EXPECT_EQ(out, joined({kFirst, kSecond}));
    // Successful calls leave the error string as it was.
    EXPECT_EQ(error, "untouched");
    const std::vector<uint8_t> x = chunk('X', kSecond);
    EXPECT_FALSE(decodeBLTEChunk(x.data(), x.size(), out, &error));
    EXPECT_EQ(error, "unknown BLTE chunk mode");
}

TEST(BLTE, RealContainerDecodesToTheBytesBesideIt) {
    VARNU_REQUIRE_REALDATA(containerPath, "casc/blte/wow_classic_era_04ca19154f0c48b1.blte");
    VARNU_REQUIRE_REALDATA(decodedPath, "casc/blte/wow_classic_era_04ca19154f0c48b1.decoded.bin");
    const std::vector<uint8_t> data = readFileBytes(containerPath);
    const std::vector<uint8_t> expected = readFileBytes(decodedPath);
    ASSERT_EQ(expected.size(), 14641u);
    const Result whole = decode(data);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.out, expected);
    // One chunk: a head request still gets the whole file.
    EXPECT_EQ(decode(data, 4096).out, expected);
}
