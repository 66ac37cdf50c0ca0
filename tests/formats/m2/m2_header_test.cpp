/*
 * Checks M2Header::parse on synthetic headers in which every 4-byte word holds 0x10000 plus its
 * own vanilla offset, so each value read back shows where it came from. A vanilla header (version
 * 256) is rewritten into the later layout field by field. A field only partly inside the data
 * reads as zero, and a later header (version 264) is copied unchanged.
 */
#include "formats/m2/m2_header.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"

using namespace varnu;
using varnu::test::ByteWriter;

namespace {

// A vanilla header whose 4-byte word at vanilla offset v holds 0x10000 + v.
std::vector<uint8_t> numberedVanillaHeader(uint32_t version, size_t size = 324) {
    // Numbered words start right after the version, at offset 8, so the first one holds 0x10008.
    // The last word may overrun size until resize trims it, which is how a field gets cut in two.
    ByteWriter w;
    w.str("MD20").u32(version);
    while (w.size() < size) w.u32(0x10000 + static_cast<uint32_t>(w.size()));
    std::vector<uint8_t> bytes = w.take();
    bytes.resize(size);
    return bytes;
}

}  // namespace

TEST(M2Header, RewritesTheVanillaLayout) {
    M2Header header;
    ASSERT_EQ(header.parse(numberedVanillaHeader(256)), M2HeaderStatus::Ok);
    EXPECT_TRUE(header.vanilla());
    // The vanilla word at 0x50 gives the view offset; a later header reports 0 here.
    EXPECT_EQ(header.viewOffset(), 0x10050u);
    const struct {
        uint32_t later;
        uint32_t vanilla;
    } moved[] = {
        {0x08, 0x08},   {0x28, 0x28},   {0x2C, 0x34},   {0x44, 0x4C},   {0x48, 0x54},  {0x5C, 0x68},
        {0x60, 0x6C},   {0x64, 0x70},   {0x68, 0x74},   {0x6C, 0x78},   {0x70, 0x84},  {0x9C, 0xB0},
        {0xA0, 0xB4},   {0xD4, 0xE8},   {0xD8, 0xEC},   {0x12C, 0x140},
    };
    for (const auto& m : moved) {
        SCOPED_TRACE(m.later);
        // Each later offset must read the vanilla word named in its row; for example, later 0x2C
        // returns 0x10034.
        EXPECT_EQ(header.u32(m.later), 0x10000u + m.vanilla);
    }
}

TEST(M2Header, TakesOnlyWholeVanillaFields) {
    M2Header header;
    // Ends two bytes into the vertex pair's offset, and inside the boxes.
    ASSERT_EQ(header.parse(numberedVanillaHeader(256, 0x48 + 2)), M2HeaderStatus::Ok);
    EXPECT_EQ(header.u32(0x3C), 0x10044u);  // vertex count, vanilla 0x44
    EXPECT_EQ(header.u32(0x40), 0u);        // its offset is cut
    EXPECT_EQ(header.viewOffset(), 0u);

    // 0xB4 + 55 ends one byte short of vanilla 0xEC. The 56-byte span that moves to later
    // 0xA0..0xD7 is therefore left all zero, while the whole word at vanilla 0xB0 before it is
    // kept.
    ASSERT_EQ(header.parse(numberedVanillaHeader(256, 0xB4 + 55)), M2HeaderStatus::Ok);
    EXPECT_EQ(header.u32(0x9C), 0x100B0u);
    for (uint32_t at = 0xA0; at < 0xD8; at += 4) EXPECT_EQ(header.u32(at), 0u) << at;
}

TEST(M2Header, CopiesTheLaterLayoutAsItIs) {
    std::vector<uint8_t> bytes = numberedVanillaHeader(264, 304);
    M2Header header;
    ASSERT_EQ(header.parse(bytes), M2HeaderStatus::Ok);
    EXPECT_FALSE(header.vanilla());
    // In the later layout the same offset gives back the same word: 0x2C still holds 0x1002C.
    EXPECT_EQ(header.u32(0x2C), 0x1002Cu);
    EXPECT_EQ(header.u32(0x12C), 0x1012Cu);
    EXPECT_EQ(header.viewOffset(), 0u);
}
