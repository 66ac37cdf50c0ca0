/*
 * Tests the two BSD0 steps: unpackMpqBsd0, the run-length unpacking of a patch's bsdiff data, and
 * applyBsdiff, which rebuilds new bytes from old ones through bsdiff control records. packBsd0 and
 * bsdiffStream from the test support build the inputs, and each refusal must come with its exact
 * reason text.
 */
#include "storage/mpq_bsd0_transform.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"
#include "tests/support/mpq_patch.h"

using varnu::test::BsdiffParts;
using varnu::test::BsdiffRecord;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes sample(size_t size, uint8_t first) {
    Bytes bytes(size);
    // Values run from first to first + 199, so with first 1 the sample holds no zeros and only the
    // inserted runs are zero.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + (i * 7 + i / 13) % 200);
    return bytes;
}

// The packed form: the leading u32, then the codes as given.
Bytes packed(const Bytes& codes) {
    varnu::test::ByteWriter writer;
    return writer.u32(0).bytes(codes).take();
}

}  // namespace

TEST(MpqBsd0Transform, UnpacksRunLengthData) {
    Bytes stream = sample(300, 1);
    stream.insert(stream.begin() + 100, 200, 0);  // a zero run longer than one code stands for
    stream.insert(stream.end(), 5, 0);
    const Bytes codes = varnu::test::packBsd0(stream);
    ASSERT_LT(codes.size(), stream.size());
    Bytes out;
    std::string reason;
    ASSERT_TRUE(varnu::unpackMpqBsd0(codes.data(), codes.size(), static_cast<uint32_t>(stream.size()), out, &reason))
        << reason;
    EXPECT_EQ(out, stream);

    // Codes that end early leave zeros after them.
    const Bytes early = packed({0x81, 7, 9, 0x02});
    ASSERT_TRUE(varnu::unpackMpqBsd0(early.data(), early.size(), 10, out, &reason)) << reason;
    EXPECT_EQ(out, (Bytes{7, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MpqBsd0Transform, RefusesRunLengthDataThatOverruns) {
    struct Case {
        const char* name;
        Bytes data;
        uint32_t unpackedSize;
        const char* reason;
    };
    // Read from these cases, a code below 0x80 stands for code + 1 zeros and one from 0x80 for
    // (code & 0x7F) + 1 literal bytes: 0x03 0x7F makes 4 + 128 = 132 zeros against a size of 100,
    // and 0x7F 0x7F at most 256 bytes, short of 257.
    const Case cases[] = {
        {"no room for the leading word", {1, 2}, 4, "its packed bsdiff data is cut short"},
        {"a zero run past the size", packed({0x03, 0x7F}), 100, "its packed bsdiff data runs past its size"},
        {"a literal run past the size", packed({0x83, 1, 2, 3, 4}), 3, "its packed bsdiff data runs past its size"},
        {"a code after the size is reached", packed({0x01, 0x00}), 2, "its packed bsdiff data runs past its size"},
        {"a literal run past the data", packed({0x84, 1, 2}), 5, "its packed bsdiff data ends inside a run"},
        {"a size its codes cannot make", packed({0x7F, 0x7F}), 257,
         "its packed bsdiff data cannot make the 257 bytes it states"},
        {"a size of 4 GiB less one", packed({0x7F}), 0xFFFFFFFF,
         "its packed bsdiff data cannot make the 4294967295 bytes it states"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        std::string reason;
        EXPECT_FALSE(varnu::unpackMpqBsd0(c.data.data(), c.data.size(), c.unpackedSize, out, &reason));
        EXPECT_EQ(reason, c.reason);
    }
}

// Additions at moved positions, backwards and forwards, and copies from the extra block.
TEST(MpqBsd0Transform, AppliesControlRecordsInTurn) {
    const Bytes old = sample(100, 10);
    BsdiffParts parts;
    // Each record is add length, extra length, then a seek on old with the top bit as sign: add
    // old[0..9], copy three extra bytes, move to 30; add old[30..34], move back 25 to 10; add
    // old[10..13], copy two extra bytes. That is 24 bytes in all.
    parts.records = {{10, 3, 20}, {5, 0, 0x80000000 | 25}, {4, 2, 0}};
    // The diff bytes cover the 10 + 5 + 4 added bytes, each adding 1 to the old byte.
    parts.diff = Bytes(19, 1);
    parts.extra = {0xA0, 0xA1, 0xA2, 0xB0, 0xB1};
    parts.newSize = 24;
    Bytes expected;
    for (size_t i = 0; i < 10; ++i) expected.push_back(static_cast<uint8_t>(old[i] + 1));
    expected.insert(expected.end(), {0xA0, 0xA1, 0xA2});
    for (size_t i = 30; i < 35; ++i) expected.push_back(static_cast<uint8_t>(old[i] + 1));  // 10 + 20
    for (size_t i = 10; i < 14; ++i) expected.push_back(static_cast<uint8_t>(old[i] + 1));  // 35 - 25
    expected.insert(expected.end(), {0xB0, 0xB1});

    const Bytes stream = varnu::test::bsdiffStream(parts);
    Bytes out;
    std::string reason;
    ASSERT_TRUE(varnu::applyBsdiff(old, stream.data(), stream.size(), 24, out, &reason)) << reason;
    EXPECT_EQ(out, expected);
}
