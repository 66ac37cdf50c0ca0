#include "storage/casc_root.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "storage/casc_key.h"
#include "tests/support/byte_writer.h"
#include "tests/support/realdata.h"

using namespace varnu;
using varnu::test::ByteWriter;

namespace {

struct Record {
    int32_t delta;
    uint8_t keyFill;
    uint64_t nameHash;
};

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
    parseRootTable(rootTable({{{5, 0xA5, 0x55}, {0, 0xA6, 0x66}, {2, 0xA9, 0x99}}}), root);
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root.at(5).contentKey[0], 0xA5);
    EXPECT_EQ(root.at(6).nameHash, 0x66u);
    EXPECT_EQ(root.at(9).contentKey[15], 0xA9);
    EXPECT_EQ(root.at(9).nameHash, 0x99u);
}

TEST(RootTable, FirstRecordOfAnIdWinsAcrossBlocks) {
    CascRootMap root;
    parseRootTable(rootTable({{{7, 0x01, 0x11}}, {{7, 0x02, 0x22}, {0, 0x03, 0x33}}}), root);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root.at(7).nameHash, 0x11u);
    EXPECT_EQ(root.at(8).nameHash, 0x33u);
}

TEST(RootTable, ABlockCutShortKeepsItsWholeRecordsAndEndsTheTable) {
    const std::vector<uint8_t> whole = rootTable({{{0, 1, 1}, {0, 2, 2}, {0, 3, 3}}, {{10, 4, 4}}});
    const size_t firstBlock = 12 + 28 * 3;
    for (size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        CascRootMap root;
        parseRootTable(whole.data(), length, root);
        size_t expected = 0;
        if (length >= 12 + 12) expected = std::min<size_t>(3, (length - 24) / 24);
        if (length >= firstBlock + 12 + 4 + 24) expected = 4;
        EXPECT_EQ(root.size(), expected);
    }
}

TEST(RootTable, AnotherLayoutYieldsNothing) {
    // A newer root table begins with a header: its magic, taken as a count, overruns the table.
    ByteWriter w;
    w.str("TSFM").u32(24).u32(1);
    block(w, {{0, 1, 1}});
    CascRootMap root;
    parseRootTable(w.data(), root);
    EXPECT_TRUE(root.empty());
    // Absurd counts the same way.
    for (uint32_t count : {0xFFFFFFFFu, 0x3FFFFFFFu, 0x40000000u}) {
        ByteWriter absurd;
        absurd.u32(count).u32(0).u32(0).zeros(64);
        parseRootTable(absurd.data(), root);
    }
    EXPECT_TRUE(root.empty());
}

TEST(NameIndex, LowestIdWinsAndZeroHashesAreLeftOut) {
    CascRootMap root;
    parseRootTable(rootTable({{{20, 1, 0xAB}, {0, 2, 0}, {0, 3, 0xCD}}, {{4, 4, 0xAB}}}), root);
    CascNameMap names;
    buildNameIndex(root, names);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at(0xAB), 4u);
    EXPECT_EQ(names.at(0xCD), 22u);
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
    EXPECT_EQ(names.size(), 1493u);
}
