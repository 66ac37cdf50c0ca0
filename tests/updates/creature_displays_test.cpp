/*
 * Tests loadCreatureDisplays, which reads a model table and a display table from the dbfilesclient
 * folder under a root directory and maps each normalized model path to its distinct skin-name
 * triples, and WDBCTable's bounded record reads. Helpers build each table with DBCBuilder, write
 * its WDBC bytes into a TempDir and load from that root. The cases cover path normalization,
 * duplicates, dangling references, broken files and reads that would cross a record or the string
 * block.
 */
#include "updates/creature_displays.h"
#include "updates/wdbc_table.h"

#include <gtest/gtest.h>

#include "tests/support/dbc_builder.h"
#include "tests/support/temp_dir.h"

using varnu::assets::CreatureDisplays;
using varnu::assets::DisplaySkins;
using varnu::assets::loadCreatureDisplays;
using varnu::assets::WDBCTable;
using varnu::test::DBCBuilder;
using varnu::test::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

/// A model table row: id, an unread field, the path.
DBCBuilder modelTable(const std::vector<std::pair<uint32_t, std::string>>& rows) {
    DBCBuilder table;
    // Three fields per row: the model id, an unread field, and the path string.
    table.fields(3);
    for (const auto& [id, path] : rows) table.row({id, 0, path});
    return table;
}

/// A display row: id, model id, four unread fields, the three skin names.
DBCBuilder displayTable(const std::vector<std::pair<uint32_t, DisplaySkins>>& rows) {
    DBCBuilder table;
    table.fields(9);
    // Display ids are numbered from 1 in row order; only the model id and the three skin names are
    // read by the loader.
    uint32_t id = 1;
    for (const auto& [model, skins] : rows) table.row({id++, model, 0, 0, 0, 0, skins[0], skins[1], skins[2]});
    return table;
}

CreatureDisplays displaysOf(const TempDir& root, const Bytes& models, const Bytes& displays) {
    root.write("dbfilesclient/creaturemodeldata.dbc", models);
    root.write("dbfilesclient/creaturedisplayinfo.dbc", displays);
    return loadCreatureDisplays(root.path());
}

}  // namespace

TEST(LoadCreatureDisplays, PathsAndDistinctTriples) {
    TempDir root;
    const CreatureDisplays displays =
        displaysOf(root,
                   modelTable({{7, "Creature\\Wolf\\Wolf.mdx"}, {8, "creature/bear/bear.m2"}, {9, "NoDot"},
                               {10, "creature/old/old.m2"}, {10, "Creature\\Cat\\Cat.mdx"}})
                       .wdbc(),
                   displayTable({{7, {"WolfSkinGrey", "", ""}},
                                 {8, {"", "", ""}},
                                 {7, {"WolfSkinGrey", "", ""}},
                                 {8, {"", "", ""}},
                                 {7, {"WolfSkinBrown", "Eyes", ""}},
                                 {9, {"x", "", ""}},
                                 {42, {"x", "", ""}},
                                 {10, {"Cat", "", ""}}})
                       .wdbc());
    // Paths are lowercased with slashes, and a .mdx extension becomes .m2; each skin name becomes
    // a .blp file in the model's folder, and empty names stay empty. The repeated grey triple is
    // kept once, in first-seen order before brown; "NoDot" has no extension and yields nothing,
    // model 42 has no row, and for the repeated model id 10 the later row, the cat, is used.
    const CreatureDisplays expected{
        {"creature/bear/bear.m2", {{"", "", ""}}},
        {"creature/cat/cat.m2", {{"creature/cat/cat.blp", "", ""}}},
        {"creature/wolf/wolf.m2",
         {{"creature/wolf/wolfskingrey.blp", "", ""},
          {"creature/wolf/wolfskinbrown.blp", "creature/wolf/eyes.blp", ""}}},
    };
    EXPECT_EQ(displays, expected);
}

TEST(LoadCreatureDisplays, AnUnusableTableEmptiesTheResult) {
    const Bytes models = modelTable({{7, "creature/wolf/wolf.m2"}}).wdbc();
    const Bytes displays = displayTable({{7, {"Grey", "", ""}}}).wdbc();
    Bytes overclaims = displays;
    // The count at bytes 4 to 7 now claims two records while the data holds one.
    overclaims[4] = 2;  // two records declared, one held
    Bytes notWdbc = models;
    notWdbc[0] = 'X';
    struct Case {
        const char* name;
        Bytes models;
        Bytes displays;
    };
    const Case cases[] = {
        {"display table cut short", models, Bytes(displays.begin(), displays.end() - 1)},
        {"more records declared than held", models, overclaims},
        {"model table not WDBC", notWdbc, displays},
        {"model table empty", {}, displays},
    };
    // Each case gets a fresh directory; a single unusable table leaves the whole result empty, not
    // partly filled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        EXPECT_TRUE(displaysOf(root, c.models, c.displays).empty());
    }
    TempDir root;
    // The unaltered pair loads one model, so each failure above comes from its altered table
    // alone.
    EXPECT_EQ(displaysOf(root, models, displays).size(), 1u);
    EXPECT_TRUE(loadCreatureDisplays(root / "missing").empty());
}

TEST(WDBCTableTest, ReadsStayInsideTheirRecordAndTheFile) {
    // Records of 8 bytes while three fields are declared: the third cell would belong to the
    // next record, or for the last record lie past the string block.
    TempDir root;
    // Records of 8 bytes hold only two of the three 4-byte fields.
    DBCBuilder narrow;
    narrow.fields(3).recordSize(8).row({1, 2, 3}).row({4, 5, 6});
    WDBCTable table;
    ASSERT_TRUE(table.load(root.write("narrow.dbc", narrow.wdbc())));
    EXPECT_EQ(table.getUInt32(0, 1), 2u);
    EXPECT_EQ(table.getUInt32(1, 0), 4u);
    // Field 2 would start at byte 8, past the record, so the read gives 0 instead of the next
    // record's bytes.
    EXPECT_EQ(table.getUInt32(0, 2), 0u);
    EXPECT_EQ(table.getUInt32(1, 2), 0u);
    EXPECT_EQ(table.getUInt32(2, 0), 0u);  // no such record
    EXPECT_EQ(table.getUInt32(0, 3), 0u);  // no such field

    DBCBuilder strings;
    strings.fields(2).row({1, "Wolf"});
    ASSERT_TRUE(table.load(root.write("strings.dbc", strings.wdbc())));
    EXPECT_EQ(table.getString(0, 1), "Wolf");
    // A field index past the declared fields gives an empty string.
    EXPECT_EQ(table.getString(0, 2), "");
    EXPECT_EQ(table.getString(0, 0), "Wolf");  // offset 1 is where "Wolf" begins
    // A block without its closing NUL ends the string at the block's end.
    DBCBuilder open;
    // The string block is cut to 4 bytes; "Wolf" begins at offset 1, so only 3 of its bytes
    // remain.
    open.fields(2).row({1, "Wolf"}).stringBlockSize(4);
    ASSERT_TRUE(table.load(root.write("open.dbc", open.wdbc())));
    EXPECT_EQ(table.getString(0, 1), "Wol");

    EXPECT_FALSE(table.load(root / "missing.dbc"));
    // Four bytes hold the magic but not the rest of the header, so load fails.
    EXPECT_FALSE(table.load(root.write("short.dbc", Bytes{'W', 'D', 'B', 'C'})));
}

TEST(WDBCTableTest, RecordsWithoutBytesAreReadOnce) {
    WDBCTable table;
    // The count at bytes 4 to 7 claims 0xFFFFFFFF records while the header declares no record
    // bytes; assign accepts it, distinctRecords reports a single record, and any read gives 0.
    Bytes header{'W', 'D', 'B', 'C', 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(table.assign(header));
    EXPECT_EQ(table.recordCount, 0xFFFFFFFFu);
    EXPECT_EQ(table.distinctRecords(), 1u);
    EXPECT_EQ(table.getUInt32(5, 0), 0u);
}
