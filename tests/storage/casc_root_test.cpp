/*
 * Tests parseRootTable and buildNameIndex on root tables written by hand with ByteWriter or by
 * cascRootTable in each layout. The legacy form is a run of blocks, each a 12-byte header, one
 * delta per record, then a 16-byte content key and an 8-byte name hash per record; the manifest
 * forms start with their own header and can drop name hashes from a block by a flag. Parsing fills
 * a CascRootMap from file data id to content key and name hash, keeping the first record of an id,
 * and buildNameIndex maps each nonzero name hash to its lowest id.
 */
#include "storage/casc_root.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "storage/casc_key.h"
#include "tests/support/byte_writer.h"
#include "tests/support/casc_builder.h"
#include "tests/support/realdata.h"

using namespace varnu;
using varnu::test::ByteWriter;
using varnu::test::CascRootBlock;
using varnu::test::CascRootLayout;
using varnu::test::CascRootRecord;
using varnu::test::cascRootTable;

namespace {

struct Record {
    int32_t delta;
    uint8_t keyFill;
    uint64_t nameHash;
};

// Writes one legacy block: the record count and two further words, all deltas, then each record's
// key of 16 copies of keyFill followed by its name hash, so a block takes 12 + 28 * count bytes.
void block(ByteWriter& w, const std::vector<Record>& records) {
    w.u32(static_cast<uint32_t>(records.size())).u32(0).u32(2);
    for (const Record& r : records) w.i32(r.delta);
    for (const Record& r : records) w.bytes(std::vector<uint8_t>(16, r.keyFill)).u64(r.nameHash);
}

std::vector<uint8_t> rootTable(const std::vector<std::vector<Record>>& blocks) {
    ByteWriter w;
    for (const auto& records : blocks) block(w, records);
    return w.take();
}

}  // namespace

TEST(RootTable, DeltasGiveFileDataIds) {
    CascRootMap root;
    // Ids run as the previous id plus one plus the delta, the first being the delta itself: 5,
    // then 5 + 1 + 0 = 6, then 6 + 1 + 2 = 9.
    parseRootTable(rootTable({{{5, 0xA5, 0x55}, {0, 0xA6, 0x66}, {2, 0xA9, 0x99}}}), root);
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root.at(5).contentKey[0], 0xA5);
    EXPECT_EQ(root.at(6).nameHash, 0x66u);
    EXPECT_EQ(root.at(9).contentKey[15], 0xA9);
    EXPECT_EQ(root.at(9).nameHash, 0x99u);
}

TEST(RootTable, FirstRecordOfAnIdWinsAcrossBlocks) {
    CascRootMap root;
    // Each block starts its ids afresh, so the second block's delta of 7 gives id 7 again and its
    // next record id 8; id 7 keeps the first block's hash.
    parseRootTable(rootTable({{{7, 0x01, 0x11}}, {{7, 0x02, 0x22}, {0, 0x03, 0x33}}}), root);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root.at(7).nameHash, 0x11u);
    EXPECT_EQ(root.at(8).nameHash, 0x33u);
}

TEST(RootTable, ABlockCutShortKeepsItsWholeRecordsAndEndsTheTable) {
    const std::vector<uint8_t> whole = rootTable({{{0, 1, 1}, {0, 2, 2}, {0, 3, 3}}, {{10, 4, 4}}});
    // The first block holds three records, 12 + 28 * 3 = 96 bytes, and the second one record, 40
    // bytes, 136 in all.
    const size_t firstBlock = 12 + 28 * 3;
    for (size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        CascRootMap root;
        parseRootTable(whole.data(), length, root);
        size_t expected = 0;
        // Records count only once the header and all three deltas, 24 bytes, are in; each whole
        // 24-byte key and hash then adds one, so a length of 72 gives (72 - 24) / 24 = 2.
        if (length >= 12 + 12) expected = std::min<size_t>(3, (length - 24) / 24);
        // The second block's single record needs all its 40 bytes, so its entry appears only at
        // the full 136, and any shorter cut keeps the first block's three.
        if (length >= firstBlock + 12 + 4 + 24) expected = 4;
        EXPECT_EQ(root.size(), expected);
    }
}

TEST(RootTable, AbsurdLegacyCountsYieldNothing) {
    // A header this reader does not know reads as an absurd first count.
    ByteWriter unknown;
    unknown.str("XSFM").u32(24).u32(1);
    block(unknown, {{0, 1, 1}});
    CascRootMap root;
    // An unknown prefix is not an error: the call still returns true but adds nothing to the map.
    EXPECT_TRUE(parseRootTable(unknown.data(), root));
    // Counts just under and at 0x40000000, where four delta bytes per record reach 2^32, and the
    // largest 32-bit count, each followed by only 64 zero bytes.
    for (uint32_t count : {0xFFFFFFFFu, 0x3FFFFFFFu, 0x40000000u}) {
        ByteWriter absurd;
        absurd.u32(count).u32(0).u32(0).zeros(64);
        EXPECT_TRUE(parseRootTable(absurd.data(), root));
    }
    EXPECT_TRUE(root.empty());
}

TEST(NameIndex, LowestIdWinsAndZeroHashesAreLeftOut) {
    CascRootMap root;
    // Ids here are 20, 21 and 22 in the first block and 4 in the second.
    parseRootTable(rootTable({{{20, 1, 0xAB}, {0, 2, 0}, {0, 3, 0xCD}}, {{4, 4, 0xAB}}}), root);
    CascNameMap names;
    buildNameIndex(root, names);
    EXPECT_EQ(names.size(), 2u);
    // Hash 0xAB is on ids 20 and 4; the lower one wins though it comes from the later block.
    EXPECT_EQ(names.at(0xAB), 4u);
    EXPECT_EQ(names.at(0xCD), 22u);
    // Id 21 carries hash 0, which is left out of the index rather than mapped.
    EXPECT_EQ(names.count(0), 0u);
}

TEST(RootTable, RealLegacyTableYieldsItsEntries) {
    VARNU_REQUIRE_REALDATA(path, "casc/root/classic_era_v1_2blocks.root");
    const std::vector<uint8_t> table = readFileBytes(path);
    CascRootMap root;
    parseRootTable(table, root);
    // Two blocks of 1487 and 6 records, every id distinct.
    ASSERT_EQ(root.size(), 1493u);
    EXPECT_EQ(root.begin()->first, 121595u);
    EXPECT_EQ(root.rbegin()->first, 1548376u);
    CascKey expected{};
    ASSERT_TRUE(parseHexKey("d17021350dc1882df6fc7cfc47ca890a", expected.data()));
    EXPECT_EQ(root.begin()->second.contentKey, expected);
    EXPECT_EQ(root.begin()->second.nameHash, 5312431756444710636ull);
    CascNameMap names;
    buildNameIndex(root, names);
    // Every record has its own nonzero name hash, so the index is as large as the map.
    EXPECT_EQ(names.size(), 1493u);
}

namespace {

// A content key of 16 copies of one byte, so keys compare by their fill.
CascKey keyOf(uint8_t fill) {
    CascKey key{};
    key.fill(fill);
    return key;
}

/// A named enUS block, a block without names spread over all locales, and a deDE block that
/// repeats an id of the first block with other content.
std::vector<CascRootBlock> sampleBlocks() {
    // The middle block's flag word sets 0x80 and 1 << 18 beside kCascRootNoNameHashes, and its ids
    // 100 and 300 end with hash 0. Distinct ids come to six (5, 6, 9, 100, 300, 7) and nonzero
    // hashes to four (0x55, 0x66, 0x99, 0x77).
    return {
        {varnu::test::kCascLocaleEnUS, 0, {{5, keyOf(0xA5), 0x55}, {6, keyOf(0xA6), 0x66}, {9, keyOf(0xA9), 0x99}}},
        {varnu::test::kCascLocaleAll, kCascRootNoNameHashes | 0x80 | (1u << 18),
         {{100, keyOf(0xB0), 0}, {300, keyOf(0xB3), 0}}},
        {varnu::test::kCascLocaleDeDE, 0, {{5, keyOf(0xD5), 0x55}, {7, keyOf(0xD7), 0x77}}},
    };
}

const CascRootLayout kManifestLayouts[] = {CascRootLayout::ManifestCounts, CascRootLayout::ManifestV1,
                                           CascRootLayout::ManifestV2};

// Gives each layout a readable name for SCOPED_TRACE; the trailing "?" is reached only for a value
// outside the four cases.
const char* layoutName(CascRootLayout layout) {
    switch (layout) {
        case CascRootLayout::Legacy: return "legacy";
        case CascRootLayout::ManifestCounts: return "manifest with file counts";
        case CascRootLayout::ManifestV1: return "manifest header version 1";
        case CascRootLayout::ManifestV2: return "manifest header version 2";
    }
    return "?";
}

}  // namespace

TEST(RootTable, EveryLayoutGivesTheSameEntries) {
    CascRootMap legacy;
    // The legacy reading is the reference that the three manifest layouts are compared against,
    // entry by entry.
    ASSERT_TRUE(parseRootTable(cascRootTable(CascRootLayout::Legacy, sampleBlocks()), legacy));
    ASSERT_EQ(legacy.size(), 6u);
    EXPECT_EQ(legacy.at(5).contentKey, keyOf(0xA5));  // the first record of an id wins
    EXPECT_EQ(legacy.at(7).nameHash, 0x77u);
    EXPECT_EQ(legacy.at(300).nameHash, 0u);
    for (CascRootLayout layout : kManifestLayouts) {
        SCOPED_TRACE(layoutName(layout));
        CascRootMap root;
        std::string error = "untouched";
        ASSERT_TRUE(parseRootTable(cascRootTable(layout, sampleBlocks()), root, &error));
        // A successful parse leaves the error text as it was.
        EXPECT_EQ(error, "untouched");
        ASSERT_EQ(root.size(), legacy.size());
        for (const auto& [id, entry] : legacy) {
            SCOPED_TRACE(id);
            ASSERT_EQ(root.count(id), 1u);
            EXPECT_EQ(root.at(id).contentKey, entry.contentKey);
            EXPECT_EQ(root.at(id).nameHash, entry.nameHash);
        }
        CascNameMap names;
        buildNameIndex(root, names);
        EXPECT_EQ(names.size(), 4u);
        // Both records with hash 0x55 are id 5, so that name maps to 5.
        EXPECT_EQ(names.at(0x55), 5u);
    }
}

TEST(RootTable, VersionTwoContentFlagsCombineThreeParts) {
    // One record per block; the name flag given in the first word, in the second, or not at all
    // (with a high bit from the third part, which must not be taken for it).
    struct Case {
        const char* name;
        uint32_t a, b;
        uint8_t c;
        bool named;
    };
    const Case cases[] = {
        {"flag in the first word", kCascRootNoNameHashes, 0, 0, false},
        {"flag in the second word", 0, kCascRootNoNameHashes, 0, false},
        {"high bits of the byte", 0x80, 0, 0xFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        // Header of 24 bytes: the header size, version 2, two words of which the second is 1 only
        // when the record carries a name hash, and four zero bytes.
        w.str("TSFM").u32(24).u32(2).u32(1).u32(c.named ? 1 : 0).zeros(4);
        // A version 2 block header is 17 bytes, the count, the locale, the words a and b and the
        // byte c; then the delta 41, which gives id 41, and the key.
        w.u32(1).u32(varnu::test::kCascLocaleEnUS).u32(c.a).u32(c.b).u8(c.c).i32(41).bytes(keyOf(0x41).data(), 16);
        // The hash follows only when neither word holds kCascRootNoNameHashes, as in the third
        // case where a is 0x80 and c is 0xFF.
        if (c.named) w.u64(0x4141);
        CascRootMap root;
        std::string error;
        ASSERT_TRUE(parseRootTable(w.data(), root, &error)) << error;
        ASSERT_EQ(root.size(), 1u);
        EXPECT_EQ(root.at(41).contentKey, keyOf(0x41));
        EXPECT_EQ(root.at(41).nameHash, c.named ? 0x4141u : 0u);
    }
}

TEST(RootTable, ManifestCutShortIsRefusedWhole) {
    for (CascRootLayout layout : kManifestLayouts) {
        SCOPED_TRACE(layoutName(layout));
        const std::vector<uint8_t> whole = cascRootTable(layout, sampleBlocks());
        // A cut that falls between blocks cannot be told from a shorter table.
        const size_t header = layout == CascRootLayout::ManifestCounts ? 12 : 24;
        const size_t blockHeader = layout == CascRootLayout::ManifestV2 ? 17 : 12;
        // For version 1, header 24 and block header 12 give first = 24 + 12 + 3 * 28 = 120 and
        // second = 120 + 12 + 2 * 20 = 172; the unnamed block's records carry no hash.
        const size_t first = header + blockHeader + 3 * (4 + 16 + 8);
        const size_t second = first + blockHeader + 2 * (4 + 16);
        // A cut parses only where a block ends; the third block adds one entry, not two, since its
        // id 5 is already taken.
        const std::map<size_t, size_t> boundaries = {{header, 0}, {first, 3}, {second, 5}, {whole.size(), 6}};
        for (size_t length = 4; length <= whole.size(); ++length) {
            SCOPED_TRACE(length);
            // The map starts with one entry, so the test sees that a refused table leaves it
            // untouched and an accepted one adds to it.
            CascRootMap root = {{1, CascRootEntry{}}};
            std::string error;
            const bool ok = parseRootTable(whole.data(), length, root, &error);
            const auto boundary = boundaries.find(length);
            if (boundary != boundaries.end()) {
                EXPECT_TRUE(ok) << error;
                EXPECT_EQ(root.size(), 1 + boundary->second);
                continue;
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(root.size(), 1u);  // left as it was
            if (length < header) {
                EXPECT_EQ(error, "the root table's header is cut short");
            } else {
                // The error names the block the cut falls in and where that block starts: with
                // version 1, a length of 150 gives block 2 at byte 120.
                const size_t at = length < first ? header : length < second ? first : second;
                const int number = length < first ? 1 : length < second ? 2 : 3;
                EXPECT_EQ(error, "the root table is cut short in block " + std::to_string(number) + " (at byte " +
                                     std::to_string(at) + ")");
            }
        }
    }
}

TEST(RootTable, ManifestHeadersThisReaderDoesNotKnowAreRefused) {
    struct Case {
        const char* name;
        uint32_t headerSize, version;
        const char* error;
    };
    // A header size of 99 is larger than the 60-byte table written here, so it reads as a header
    // cut short.
    const Case cases[] = {
        {"version 3", 24, 3, "the root table has header version 3, which this reader does not know"},
        {"version 0", 24, 0, "the root table has header version 0, which this reader does not know"},
        {"header smaller than its fields", 16, 2, "the root table's header size 16 is too small"},
        {"header larger than the table", 99, 1, "the root table's header is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteWriter w;
        w.str("TSFM").u32(c.headerSize).u32(c.version).u32(0).u32(0).zeros(40);
        CascRootMap root;
        std::string error;
        EXPECT_FALSE(parseRootTable(w.data(), root, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(root.empty());
    }
    // Counts of a real client: the first header form, blocks from byte 12.
    ByteWriter counts;
    counts.str("TSFM").u32(3000000).u32(240000);
    // The block that follows has a 12-byte header: count 1, a zero word and the locale.
    counts.u32(1).u32(0).u32(varnu::test::kCascLocaleAll).i32(8).bytes(keyOf(8).data(), 16).u64(88);
    CascRootMap root;
    ASSERT_TRUE(parseRootTable(counts.data(), root));
    EXPECT_EQ(root.at(8).nameHash, 88u);
}
