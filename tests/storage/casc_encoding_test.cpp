/*
 * Tests parseEncodingTable on tables written by encodingTable. Each table has an "EN" header, a
 * block of blockLength bytes, a page table, then pages of entries. An entry is a key count, 5 zero
 * bytes, a content key and the encoding keys. The checks cover which encoding key is kept for each
 * content key, reading every page with later entries winning, zero-filling short keys, which
 * headers are refused, every truncated prefix, and stated sizes far beyond the data.
 */
#include "storage/casc_encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"

using namespace varnu;
using varnu::test::ByteWriter;

namespace {

// Header fields the builder writes; the defaults give 16-byte keys, 1 KiB pages, one page and a
// 3-byte block.
struct EncodingShape {
    uint8_t contentBytes = 16, encodingBytes = 16;
    uint16_t pageKiB = 1;
    uint32_t pageCount = 1;
    uint32_t blockLength = 3;
};

// keyCount is written as given, so it can disagree with encodingKeys.size().
struct RawEntry {
    uint8_t keyCount;
    std::vector<uint8_t> contentKey;
    std::vector<std::vector<uint8_t>> encodingKeys;
};

std::vector<uint8_t> key(uint8_t fill, size_t length = 16) { return std::vector<uint8_t>(length, fill); }

// Copies at most the CascKey size and leaves the rest zero, the form the parser is expected to
// give short keys.
CascKey asKey(const std::vector<uint8_t>& bytes) {
    CascKey k{};
    for (size_t i = 0; i < k.size() && i < bytes.size(); ++i) k[i] = bytes[i];
    return k;
}

/// Header, the skipped block and page table, then `pages`, each padded to the page size unless
/// it is the last and `padLast` is off.
std::vector<uint8_t> encodingTable(const EncodingShape& shape, const std::vector<std::vector<RawEntry>>& pages,
                                   bool padLast = true) {
    ByteWriter w;
    // The header is "EN", version 1, both key lengths, page size in KiB, a zero 16-bit field, the
    // page count, a zero word, a zero byte and the block length: 22 bytes.
    w.str("EN").u8(1).u8(shape.contentBytes).u8(shape.encodingBytes).u16be(shape.pageKiB).u16be(0);
    w.u32be(shape.pageCount).u32be(0).u8(0).u32be(shape.blockLength);
    // The page table has one zero-filled entry per page of content-key length plus 16 bytes.
    w.zeros(shape.blockLength).zeros(size_t(shape.pageCount) * (shape.contentBytes + 16));
    for (size_t p = 0; p < pages.size(); ++p) {
        const size_t start = w.size();
        for (const RawEntry& e : pages[p]) {
            w.u8(e.keyCount).zeros(5).bytes(e.contentKey);
            for (const auto& k : e.encodingKeys) w.bytes(k);
        }
        // Padding is measured from the page start: a page of two 38-byte entries gets 1024 - 76 =
        // 948 zero bytes.
        if (padLast || p + 1 < pages.size()) w.zeros(size_t(shape.pageKiB) * 1024 - (w.size() - start));
    }
    return w.take();
}

}  // namespace

TEST(EncodingTable, StoresTheFirstEncodingKeyOfEachEntry) {
    // The first entry has two encoding keys: only the first is kept, and the next entry starts
    // after both.
    const std::vector<uint8_t> table =
        encodingTable({}, {{{2, key(0x11), {key(0xA1), key(0xA2)}}, {1, key(0x22), {key(0xB1)}}}});
    CascEncodingMap map;
    ASSERT_TRUE(parseEncodingTable(table, map));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(asKey(key(0x11))), asKey(key(0xA1)));
    EXPECT_EQ(map.at(asKey(key(0x22))), asKey(key(0xB1)));
}

TEST(EncodingTable, ReadsEveryPageAndLetsALaterEntryWin) {
    EncodingShape shape;
    shape.pageCount = 2;
    const std::vector<uint8_t> table = encodingTable(
        shape, {{{1, key(0x11), {key(0xA1)}}, {0, key(0x99), {key(0x99)}}},  // 0 ends the page
                {{1, key(0x22), {key(0xB1)}}, {1, key(0x11), {key(0xC1)}}}});
    CascEncodingMap map;
    ASSERT_TRUE(parseEncodingTable(table, map));
    EXPECT_EQ(map.size(), 2u);
    // 0x11 is on both pages, so the second page's C1 replaces A1.
    EXPECT_EQ(map.at(asKey(key(0x11))), asKey(key(0xC1)));
    EXPECT_EQ(map.count(asKey(key(0x99))), 0u);
}

TEST(EncodingTable, ZeroFillsShortKeys) {
    EncodingShape shape;
    shape.contentBytes = 9;
    shape.encodingBytes = 7;
    const std::vector<uint8_t> table = encodingTable(shape, {{{1, key(0x11, 9), {key(0xA1, 7)}}}});
    CascEncodingMap map;
    ASSERT_TRUE(parseEncodingTable(table, map));
    // A 9-byte content key and a 7-byte encoding key are each stored zero-filled to 16 bytes.
    EXPECT_EQ(map.at(asKey(key(0x11, 9))), asKey(key(0xA1, 7)));
}

TEST(EncodingTable, RefusesOnlyAShortHeaderOrAMissingMagic) {
    EncodingShape empty;
    empty.pageCount = 0;
    empty.blockLength = 0;
    const std::vector<uint8_t> bare = encodingTable(empty, {});
    // With no pages and no block, the table is the 22-byte header alone, which parses to an empty
    // map.
    ASSERT_EQ(bare.size(), 22u);
    CascEncodingMap map;
    EXPECT_TRUE(parseEncodingTable(bare, map));
    EXPECT_TRUE(map.empty());
    // One byte short of the header is refused, as is a null pointer with length 0.
    EXPECT_FALSE(parseEncodingTable(std::vector<uint8_t>(bare.begin(), bare.end() - 1), map));
    std::vector<uint8_t> wrong = bare;
    wrong[1] = 'M';
    EXPECT_FALSE(parseEncodingTable(wrong, map));
    EXPECT_FALSE(parseEncodingTable(nullptr, 0, map));
}

TEST(EncodingTable, EveryPrefixKeepsTheEntriesInsideIt) {
    // The last entry's encoding key may reach past the page end as long as it is inside the table.
    const std::vector<uint8_t> whole = encodingTable(
        {}, {{{1, key(0x11), {key(0xA1)}}, {1, key(0x22), {key(0xB1)}}, {1, key(0x33), {key(0xC1)}}}}, false);
    // Entries start after the 22-byte header, the 3-byte block and a 32-byte page-table entry.
    // Each entry is 1 + 5 + 16 + 16 = 38 bytes, so a prefix keeps (length - 57) / 38 entries.
    const size_t pages = 22 + 3 + 32;
    for (size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        CascEncodingMap map;
        EXPECT_EQ(parseEncodingTable(whole.data(), length, map), length >= 22);
        const size_t expected = length < pages ? 0 : (length - pages) / 38;
        EXPECT_EQ(map.size(), expected);
    }
}

TEST(EncodingTable, AbsurdHeaderValuesStayInsideTheTable) {
    struct Case {
        const char* name;
        EncodingShape shape;
    };
    const Case cases[] = {
        {"page count 2^32 - 1", {16, 16, 1, 0xFFFFFFFF, 3}},
        {"page count 2^32 - 1, page size 0", {16, 16, 0, 0xFFFFFFFF, 3}},
        {"page size 64 MiB", {16, 16, 0xFFFF, 3, 3}},
        {"block length 2^32 - 1", {16, 16, 1, 1, 0xFFFFFFFF}},
        {"key lengths 255", {255, 255, 1, 1, 3}},
        {"key lengths 0", {0, 0, 1, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stated values are written as they are; the body stays a small real page.
        std::vector<uint8_t> table = encodingTable({}, {{{200, key(0x11), {key(0xA1)}}}});
        // Patches the header in place: offsets 3 and 4 are the key lengths, 5 to 6 the page size,
        // 9 to 12 the page count and 18 to 21 the block length, all big-endian.
        table[3] = c.shape.contentBytes;
        table[4] = c.shape.encodingBytes;
        table[5] = static_cast<uint8_t>(c.shape.pageKiB >> 8);
        table[6] = static_cast<uint8_t>(c.shape.pageKiB);
        for (int i = 0; i < 4; ++i) {
            table[9 + i] = static_cast<uint8_t>(c.shape.pageCount >> (24 - 8 * i));
            table[18 + i] = static_cast<uint8_t>(c.shape.blockLength >> (24 - 8 * i));
        }
        CascEncodingMap map;
        // Every case must still parse and store at most the one real entry.
        EXPECT_TRUE(parseEncodingTable(table, map));
        EXPECT_LE(map.size(), 1u);
    }
}
