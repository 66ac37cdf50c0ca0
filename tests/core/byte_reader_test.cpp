/*
 * Checks ByteReader, a cursor over a byte vector that reads little- or big-endian integers, skips,
 * seeks, and hands out bounded sub-readers through slice and take, failing without moving whenever
 * too few bytes remain. It also checks rangeFits on in-range, past-end and wrap-around arguments.
 */
#include "core/byte_reader.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

using varnu::ByteReader;
using varnu::rangeFits;

TEST(ByteReader, ReadsBothByteOrdersAndStopsAtTheEnd) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    ByteReader r(bytes);
    uint32_t le = 0, be = 0;
    uint16_t u16 = 0;
    ASSERT_TRUE(r.readU32(le));
    // Little-endian: bytes 01 02 03 04 give 0x04030201.
    EXPECT_EQ(le, 0x04030201u);
    EXPECT_FALSE(r.readU32(be));  // three bytes left
    EXPECT_EQ(r.position(), 4u);  // a failed read does not move
    ASSERT_TRUE(r.readU16BE(u16));
    EXPECT_EQ(u16, 0x0506);
    EXPECT_EQ(r.remaining(), 1u);
    // Only 1 byte is left, so skipping 2 fails and skipping 1 then reaches the end.
    EXPECT_FALSE(r.skip(2));
    EXPECT_TRUE(r.skip(1));
    EXPECT_TRUE(r.atEnd());
    ASSERT_TRUE(r.seek(0));
    ASSERT_TRUE(r.readU32BE(be));
    // The same first four bytes read big-endian give 0x01020304.
    EXPECT_EQ(be, 0x01020304u);
    // 8 lies past the 7 bytes, so seek fails.
    EXPECT_FALSE(r.seek(8));
}

TEST(ByteReader, SlicesStayInsideTheirRange) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    ByteReader r(bytes), sub;
    // Offset 4 with 3 bytes needs indexes 4 to 6, but only 0 to 5 exist.
    EXPECT_FALSE(r.slice(4, 3, sub));
    // An offset near the top of uint64_t must fail rather than wrap around to a small end.
    EXPECT_FALSE(r.slice(std::numeric_limits<uint64_t>::max(), 2, sub));
    ASSERT_TRUE(r.slice(2, 2, sub));
    uint16_t v = 0;
    ASSERT_TRUE(sub.readU16(v));
    // sub covers bytes 3 and 4 (indexes 2 and 3), read little-endian as 0x0403.
    EXPECT_EQ(v, 0x0403);
    EXPECT_FALSE(sub.readU8(*reinterpret_cast<uint8_t*>(&v)));
    // slice did not move r, which is still at 0; take(5) consumes 5 bytes, leaving 1.
    ASSERT_TRUE(r.take(5, sub));
    EXPECT_EQ(r.remaining(), 1u);
    EXPECT_FALSE(r.take(2, sub));
}

TEST(RangeFits, RefusesWrapAround) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // The cases fit reading the arguments as offset, count, element size and limit: 10 + 5 × 2 =
    // 20 fits a limit of 20, while 10 + 6 × 2 = 22 does not.
    EXPECT_TRUE(rangeFits(0, 0, 4, 0));
    EXPECT_TRUE(rangeFits(10, 5, 2, 20));
    EXPECT_FALSE(rangeFits(10, 6, 2, 20));
    EXPECT_FALSE(rangeFits(21, 0, 1, 20));
    // (max / 2) × 4 overflows 64 bits, so a check done with wrapped arithmetic could wrongly pass.
    EXPECT_FALSE(rangeFits(4, max / 2, 4, 1000));
    EXPECT_FALSE(rangeFits(max, 1, 1, max - 1));
}
