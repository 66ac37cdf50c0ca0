/*
 * Exercises the bounds-checked primitives that M2 reading builds on. readArray decodes a count of
 * little-endian values or raw fixed-size records from an offset, readString reads up to a length
 * and stops at a NUL, and M2Fields reads scalars from a byte span. Reads that would pass the end
 * of the buffer, including offsets near the top of the 64-bit range, give an empty result or zero
 * instead of failing.
 */
#include "formats/m2/m2_reading.h"

#include <gtest/gtest.h>

using varnu::M2Vec3;
using varnu::readArray;
using varnu::readString;

TEST(M2ReadArray, ReadsListsThatFitAndRefusesTheRest) {
    const std::vector<uint8_t> buffer = {1, 0, 2, 0, 3, 0, 4, 0, 5};
    EXPECT_EQ(readArray<uint16_t>(buffer, 2, 3), (std::vector<uint16_t>{2, 3, 4}));
    // Little-endian: the bytes 1, 0, 2, 0 make 0x00020001.
    EXPECT_EQ(readArray<uint32_t>(buffer, 0, 2), (std::vector<uint32_t>{0x00020001u, 0x00040003u}));
    EXPECT_TRUE(readArray<uint16_t>(buffer, 0, 0).empty());
    // Count 0 does not look at the offset at all.
    EXPECT_TRUE(readArray<uint16_t>(buffer, ~0ull, 0).empty());
    // One byte past the end.
    EXPECT_TRUE(readArray<uint16_t>(buffer, 4, 3).empty());
    // Here the offset plus the byte length wraps past the top of the range, and the read is still
    // refused.
    EXPECT_TRUE(readArray<uint16_t>(buffer, ~0ull - 1, 2).empty());
    // An M2Vec3 takes 12 bytes, so the 9-byte buffer cannot hold even one.
    EXPECT_TRUE(readArray<M2Vec3>(buffer, 0, 1).empty());
}

TEST(M2ReadArray, CapsOneListAtSixtyFourMebibytes) {
    // The cap is 64 MiB divided by the element size, rounded down: 67108864 / 2 = 33554432,
    // 67108864 / 12 = 5592405 and 67108864 / 124 = 541200.
    EXPECT_EQ(varnu::m2MaxListCount<uint16_t>(), 33554432u);
    EXPECT_EQ(varnu::m2MaxListCount<M2Vec3>(), 5592405u);
    EXPECT_EQ(varnu::m2MaxListCount<varnu::M2Record<124>>(), 541200u);
    const std::vector<uint8_t> buffer(64ull * 1024 * 1024 + 2, 0);
    EXPECT_EQ(readArray<uint16_t>(buffer, 0, 33554432).size(), 33554432u);
    // One element over the cap is refused even though the buffer, which has 2 spare bytes, could
    // hold it.
    EXPECT_TRUE(readArray<uint16_t>(buffer, 0, 33554433).empty());
}

TEST(M2ReadArray, DecodesRecordsAndSignedValues) {
    const std::vector<uint8_t> buffer = {0xFF, 0xFF, 0x00, 0x80, 9, 8, 7};
    EXPECT_EQ(readArray<int16_t>(buffer, 0, 2), (std::vector<int16_t>{-1, -32768}));
    // Records are raw byte copies, and here they are read from the odd offset 1 with no alignment
    // needed.
    const auto records = readArray<varnu::M2Record<3>>(buffer, 1, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (varnu::M2Record<3>{0xFF, 0x00, 0x80}));
    EXPECT_EQ(records[1], (varnu::M2Record<3>{9, 8, 7}));
}

TEST(M2ReadString, StopsAtNulLengthOrBufferEnd) {
    const std::vector<uint8_t> buffer = {'R', 'a', 'b', 0, 'x', 'y', 'z'};
    EXPECT_EQ(readString(buffer, 0, 7), "Rab");
    EXPECT_EQ(readString(buffer, 4, 3), "xyz");  // offset + length equals the size
    EXPECT_EQ(readString(buffer, 4, 4), "");     // one byte more
    EXPECT_EQ(readString(buffer, 4, 2), "xy");   // no NUL within length
    EXPECT_EQ(readString(buffer, 0, 0), "");
    EXPECT_EQ(readString(buffer, ~0ull, 2), "");
}

// f32 at 0 reads the bytes 00 00 80 3F as the IEEE float 1.0. u32 at 2 would need bytes 2..5 of a
// 5-byte span, so it gives 0 rather than a partial value.
TEST(M2Fields, ReadsZeroOutsideItsSpan) {
    const std::vector<uint8_t> bytes = {0, 0, 0x80, 0x3F, 7};
    const varnu::M2Fields f(bytes);
    EXPECT_EQ(f.f32(0), 1.0f);
    EXPECT_EQ(f.u8(4), 7);
    EXPECT_EQ(f.u32(2), 0u);
    EXPECT_EQ(f.u16(~0ull), 0u);
}
