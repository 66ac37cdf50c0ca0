/*
 * Tests the loading and reading of DBC tables, mostly in their binary WDBC form, and how loading
 * picks a reader from the first bytes of the data. Tables come from DBCBuilder or ByteWriter, or
 * from real files when present, and each is loaded into a fresh DBCFile. Checks then read the
 * public counts and buffers directly, read cells through the getters, and read log lines through a
 * LogCapture built before the call it watches. Failed loads, out-of-range reads and reloads are
 * covered, along with the lazily built ID cache that findRecordById fills and a new load clears.
 */
#include "formats/dbc/dbc_file.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/realdata.h"

using varnu::DBCFile;
using varnu::test::bytesOf;
using varnu::test::ByteWriter;
using varnu::test::DBCBuilder;
using varnu::test::LogCapture;
using varnu::test::wdbcHeader;

namespace {

// Builds four fields per row: an id, a text, a float and a signed integer. The ids 1, 2 and 7 are
// not contiguous, and the table serves as a known good input for several tests.
DBCBuilder threeCities() {
    return DBCBuilder()
        .fields(4)
        .row({1, "Stormwind", 2.5f, -7})
        .row({2, "Ironforge", 0, 12})
        .row({7, "Darnassus", 1.0f, 0});
}

}  // namespace

TEST(DBCFile, LoadsTheBinaryFormAndReadsEveryCellKind) {
    const DBCBuilder table = threeCities();
    DBCFile dbc;
    LogCapture log;
    ASSERT_TRUE(dbc.load(table.wdbc()));
    EXPECT_TRUE(dbc.loaded);
    EXPECT_EQ(dbc.recordCount, 3u);
    EXPECT_EQ(dbc.fieldCount, 4u);
    // Four fields of 4 bytes give 16 bytes per record, and three records give the 48 stored bytes.
    EXPECT_EQ(dbc.recordSize, 16u);
    EXPECT_EQ(dbc.stringBlockSize, table.wdbcStringBlock().size());
    EXPECT_EQ(dbc.records.size(), 48u);
    EXPECT_TRUE(log.has("DEBUG", "Loading DBC: 3 records, 4 fields, 16 bytes/record, " +
                                     std::to_string(dbc.stringBlockSize) + " string bytes"));

    EXPECT_EQ(dbc.getString(0, 1), "Stormwind");
    EXPECT_EQ(dbc.getStringView(1, 1), "Ironforge");
    // A text cell holds the text's offset in the string block, so reading it as a number gives
    // that offset.
    EXPECT_EQ(dbc.getUInt32(2, 1), table.wdbcOffset("Darnassus"));
    // Four bytes past the start of "Darnassus" skip "Darn" and leave "assus".
    EXPECT_EQ(dbc.getStringAt(table.wdbcOffset("Darnassus") + 4), "assus");
    EXPECT_FLOAT_EQ(dbc.getFloat(0, 2), 2.5f);
    EXPECT_EQ(dbc.getInt32(0, 3), -7);
    // The same four bytes read as unsigned: -7 in two's complement is 0xFFFFFFF9.
    EXPECT_EQ(dbc.getUInt32(0, 3), 0xFFFFFFF9u);
    ASSERT_NE(dbc.getRecord(2), nullptr);
    // Record 2 starts at 2 * 16 = 32 bytes into the record buffer.
    EXPECT_EQ(dbc.getRecord(2), dbc.records.data() + 32);
}

TEST(DBCFile, ReadsEveryTextOfATableOfManyRows) {
    // 25,000 rows, each with a text of its own, a text every other row shares and a text that
    // an earlier row already brought: each lands once in the block and every cell finds it.
    constexpr uint32_t kRows = 25000;
    DBCBuilder table;
    table.fields(4);
    for (uint32_t i = 0; i < kRows; ++i) {
        table.row({i, "name " + std::to_string(i), i % 2 ? "odd" : "even", "name " + std::to_string(i / 2)});
    }
    DBCFile dbc;
    ASSERT_TRUE(dbc.load(table.wdbc()));
    ASSERT_EQ(dbc.recordCount, kRows);
    size_t distinctBytes = 1 + 4 + 5;  // the leading NUL, "odd", "even"
    for (uint32_t i = 0; i < kRows; ++i) distinctBytes += ("name " + std::to_string(i)).size() + 1;
    // For example, "name 0" adds 7 bytes with its NUL. Texts repeated in later rows add nothing.
    EXPECT_EQ(dbc.stringBlockSize, distinctBytes);
    for (uint32_t i = 0; i < kRows; ++i) {
        ASSERT_EQ(dbc.getString(i, 1), "name " + std::to_string(i));
        ASSERT_EQ(dbc.getString(i, 2), i % 2 ? "odd" : "even");
        // Row 5's third cell holds "name 2", so it must hold the same offset as row 2's second
        // cell.
        ASSERT_EQ(dbc.getUInt32(i, 3), dbc.getUInt32(i / 2, 1));
    }
}

TEST(DBCFile, HeaderLimitsAcceptTheLimitAndRefuseOneAbove) {
    struct Case {
        const char* name;
        uint32_t recordCount, fieldCount, recordSize, stringBlockSize;
        bool rejected;
    };
    // Record size 0 keeps the accepted cases small: their tables need no record bytes.
    const Case cases[] = {
        {"record count at limit", 10000000, 0, 0, 0, false},
        {"record count above", 10000001, 0, 0, 0, true},
        {"field count at limit", 0, 1024, 0, 0, false},
        {"field count above", 0, 1025, 0, 0, true},
        {"record size at limit", 0, 0, 4096, 0, false},
        {"record size above", 0, 0, 4097, 0, true},
        {"string block at limit", 0, 0, 0, 0x10000000, false},
        {"string block above", 0, 0, 0, 0x10000001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBCFile dbc;
        LogCapture log;
        const bool ok = dbc.load(wdbcHeader(c.recordCount, c.fieldCount, c.recordSize, c.stringBlockSize));
        const std::string rejection = "DBC header rejected: recordCount=" + std::to_string(c.recordCount) +
                                      " fieldCount=" + std::to_string(c.fieldCount) + " recordSize=" +
                                      std::to_string(c.recordSize) +
                                      " stringBlockSize=" + std::to_string(c.stringBlockSize);
        EXPECT_EQ(log.has("ERROR", rejection), c.rejected);
        // Accepted headers either load or, when they promise bytes, fail only as truncated.
        EXPECT_EQ(ok, !c.rejected && c.stringBlockSize == 0);
        EXPECT_EQ(dbc.loaded, ok);
        // The header's counts stay in the object even when refused.
        EXPECT_EQ(dbc.recordCount, c.recordCount);
        EXPECT_EQ(dbc.stringBlockSize, c.stringBlockSize);
    }
}

TEST(DBCFile, DispatchesOnTheFirstBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::string level, message;
    };
    // One record of one field holding 5. The extra "format" key is ignored, and the string block
    // holds only its leading NUL, which gives 1 string byte.
    const std::string jsonTable = "{\"records\": [[5]], \"format\": \"x\"}";
    // Sixteen bytes, so with a four-byte prefix the data reaches the 20-byte binary header.
    const std::string twenty(16, 'z');
    // A header is 20 bytes: the four-byte magic followed by four 32-bit counts. Data of 19 bytes
    // is too small, while data of 20 zeroed bytes loads an empty table. A leading '#' selects CSV,
    // and a '{' after blanks selects JSON. Anything else is checked as a binary magic.
    const Case cases[] = {
        {"empty", "", false, "ERROR", "DBC data is empty"},
        {"one blank byte", " ", false, "ERROR", "DBC data too small for header"},
        {"19 bytes of WDBC", "WDBC" + std::string(15, '\0'), false, "ERROR", "DBC data too small for header"},
        {"20 bytes of WDBC", "WDBC" + std::string(16, '\0'), true, "DEBUG",
         "Loading DBC: 0 records, 0 fields, 0 bytes/record, 0 string bytes"},
        {"hash goes to CSV", "#" + twenty, false, "ERROR", "CSV DBC: invalid field count"},
        {"brace goes to JSON", jsonTable, true, "INFO", "Loaded JSON DBC: 1 records, 1 fields, 1 string bytes"},
        {"blanks then brace", " \t\r\n" + jsonTable, true, "INFO",
         "Loaded JSON DBC: 1 records, 1 fields, 1 string bytes"},
        {"other letter first", "x" + jsonTable, false, "ERROR", "Invalid DBC magic: x{\"r"},
        {"byte-order mark", "\xEF\xBB\xBF" + jsonTable, false, "ERROR", "Invalid DBC magic: \xEF\xBB\xBF{"},
        {"other magic", "WDB2" + twenty, false, "ERROR", "Invalid DBC magic: WDB2"},
        // Only a brace makes a JSON table: a document whose root is an array reads as binary.
        {"JSON array root", "[" + jsonTable + "]", false, "ERROR", "Invalid DBC magic: [{\"r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBCFile dbc;
        LogCapture log;
        EXPECT_EQ(dbc.load(bytesOf(c.bytes)), c.ok);
        EXPECT_TRUE(log.has(c.level, c.message));
    }
}

TEST(DBCFile, InvalidMagicNamesItsFourBytesWhateverTheyAre) {
    // A NUL and a control byte inside the magic appear in the log message unchanged.
    std::string bytes("A\0\x01Z", 4);
    bytes += std::string(16, '\0');
    DBCFile dbc;
    LogCapture log;
    EXPECT_FALSE(dbc.load(bytesOf(bytes)));
    EXPECT_TRUE(log.has("ERROR", "Invalid DBC magic: " + std::string("A\0\x01Z", 4)));
}

TEST(DBCFile, NulBlanksBeforeABraceReachTheJsonReader) {
    DBCFile dbc;
    LogCapture log;
    // The NULs count as blanks for the dispatch, so the brace routes the data to the JSON reader,
    // which then reports a parse error.
    EXPECT_FALSE(dbc.load(bytesOf(std::string("\0\0{\"records\": [[1]]}", 20))));
    EXPECT_TRUE(log.contains("JSON DBC parse error: "));
}

TEST(DBCFile, IgnoresTrailingBytesAndRefusesOneByteShort) {
    DBCBuilder table = threeCities();
    table.trailing({1, 2, 3});
    DBCFile dbc;
    ASSERT_TRUE(dbc.load(table.wdbc()));
    // The three trailing bytes past the string block are not kept, so the block holds exactly the
    // size the header states.
    EXPECT_EQ(dbc.stringBlock.size(), dbc.stringBlockSize);

    std::vector<uint8_t> bytes = threeCities().wdbc();
    const size_t full = bytes.size();
    bytes.pop_back();
    LogCapture log;
    DBCFile shortDbc;
    EXPECT_FALSE(shortDbc.load(bytes));
    EXPECT_FALSE(shortDbc.loaded);
    EXPECT_TRUE(log.has("ERROR", "DBC file truncated: expected " + std::to_string(full) + " bytes, got " +
                                     std::to_string(full - 1)));
}

TEST(DBCFile, RefusesEveryTruncatedPrefix) {
    const std::vector<uint8_t> bytes = threeCities().wdbc();
    // Lengths run from 0 up to one short of the full table. Whichever check refuses a prefix, it
    // logs exactly one line and leaves nothing readable.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        DBCFile dbc;
        LogCapture log;
        EXPECT_FALSE(dbc.load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length)));
        EXPECT_FALSE(dbc.loaded);
        EXPECT_EQ(dbc.getString(0, 1), "");
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST(DBCFile, NarrowRecordsReadMissingCellsAsZero) {
    // Record size 8 with three fields: field 2 lies past each record's end, and for the last
    // record past the end of the stored bytes.
    DBCBuilder table = DBCBuilder().fields(3).recordSize(8).row({1, 2, 3}).row({4, 5, 6});
    DBCFile dbc;
    LogCapture log;
    ASSERT_TRUE(dbc.load(table.wdbc()));
    EXPECT_TRUE(log.has("WARN", "DBC record size mismatch: recordSize=8 but fieldCount*4=12"));
    EXPECT_EQ(dbc.recordSize, 8u);
    EXPECT_EQ(dbc.records.size(), 16u);
    EXPECT_EQ(dbc.getUInt32(0, 1), 2u);
    EXPECT_EQ(dbc.getUInt32(1, 1), 5u);
    // Field 2 of record 0 would start at byte 8, where record 1's bytes begin, yet it reads 0.
    // Reads are bounded by the record, not by the whole buffer.
    EXPECT_EQ(dbc.getUInt32(0, 2), 0u);
    EXPECT_EQ(dbc.getUInt32(1, 2), 0u);
    EXPECT_EQ(dbc.getString(1, 2), "");

    // A record size that is no multiple of four: the half cell reads 0 as well.
    DBCFile odd;
    // Field 1 would cover bytes 4 to 7, but a 6-byte record holds only two of them.
    ASSERT_TRUE(odd.load(DBCBuilder().fields(2).recordSize(6).row({9, 0x01020304}).wdbc()));
    EXPECT_EQ(odd.getUInt32(0, 0), 9u);
    EXPECT_EQ(odd.getUInt32(0, 1), 0u);
}

TEST(DBCFile, GettersOutOfRangeGiveTheirEmptyAnswers) {
    // One record of one field, pointing at "xyz"; the block starts with a text and its last text
    // runs to the block's end without a NUL.
    ByteWriter out;
    // Magic, 1 record, 1 field, 4 bytes per record and a 7-byte block. The single cell is 4, and
    // the block is "abc", NUL, "xyz". Offset 4 therefore points at "xyz".
    out.str("WDBC").u32(1).u32(1).u32(4).u32(7).u32(4).str("abc").u8(0).str("xyz");
    DBCFile dbc;
    ASSERT_TRUE(dbc.load(out.take()));
    EXPECT_EQ(dbc.getString(0, 0), "xyz");
    EXPECT_EQ(dbc.getUInt32(1, 0), 0u);
    EXPECT_EQ(dbc.getUInt32(0, 1), 0u);
    EXPECT_EQ(dbc.getFloat(1, 0), 0.0f);
    EXPECT_EQ(dbc.getRecord(1), nullptr);
    // A cell out of range holds offset 0: the text at the very start of the block.
    EXPECT_EQ(dbc.getString(1, 0), "abc");
    EXPECT_EQ(dbc.getString(0, 1), "abc");
    // Offset 3 is the NUL after "abc", offset 6 is the last byte, and offset 7 equals the block
    // size.
    EXPECT_EQ(dbc.getStringAt(3), "");
    EXPECT_EQ(dbc.getStringAt(6), "z");
    EXPECT_EQ(dbc.getStringAt(7), "");
    EXPECT_EQ(dbc.getStringViewAt(0xFFFFFFFF), "");
}

TEST(DBCFile, AnEmptyTableAnswersNothing) {
    // No load has happened here. Every getter must still answer with zero, null or empty.
    DBCFile dbc;
    EXPECT_FALSE(dbc.loaded);
    EXPECT_EQ(dbc.getRecord(0), nullptr);
    EXPECT_EQ(dbc.getUInt32(0, 0), 0u);
    EXPECT_EQ(dbc.getInt32(0, 0), 0);
    EXPECT_EQ(dbc.getString(0, 0), "");
    EXPECT_EQ(dbc.getStringAt(0), "");
    EXPECT_EQ(dbc.findRecordById(0), DBCFile::kNoRecord);
    EXPECT_FALSE(dbc.idCacheBuilt);
}

TEST(DBCFile, FindsTheLastRecordOfAnIdAndRebuildsAfterALoad) {
    DBCFile dbc;
    ASSERT_TRUE(dbc.load(DBCBuilder().fields(2).row({7, 1}).row({3, 2}).row({7, 3}).wdbc()));
    LogCapture log;
    // Id 7 appears in records 0 and 2, and the later record wins. Two distinct ids give the 2
    // cache entries that the log reports.
    EXPECT_EQ(dbc.findRecordById(7), 2u);
    EXPECT_EQ(dbc.findRecordById(3), 1u);
    EXPECT_EQ(dbc.findRecordById(4), DBCFile::kNoRecord);
    EXPECT_TRUE(dbc.idCacheBuilt);
    EXPECT_TRUE(log.has("DEBUG", "Built DBC ID cache with 2 entries"));

    // A new load clears the cache, so ids from the earlier table no longer resolve.
    ASSERT_TRUE(dbc.load(DBCBuilder().fields(1).row({4}).wdbc()));
    EXPECT_FALSE(dbc.idCacheBuilt);
    EXPECT_EQ(dbc.findRecordById(7), DBCFile::kNoRecord);
    EXPECT_EQ(dbc.findRecordById(4), 0u);
}

TEST(DBCFile, GettersStayInsideTheStoredBytesAfterAFailedReload) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::string manyEmpty;
    for (int i = 0; i < 65536; ++i) manyEmpty += ",[]";
    ByteWriter truncated;
    // The header promises 1000 records of 4096 bytes plus 5000 string bytes, but only 64 bytes
    // follow.
    truncated.str("WDBC").u32(1000).u32(1024).u32(4096).u32(5000).zeros(64);
    const Case cases[] = {
        {"truncated binary", truncated.take()},
        {"rejected binary header", wdbcHeader(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)},
        {"CSV with too many fields", bytesOf("# fields=1025\n1\n")},
        {"JSON with too many fields", bytesOf("{\"fieldCount\": 1025, \"records\": [[1]]}")},
        {"JSON above the record cap", bytesOf("{\"fieldCount\": 1024, \"records\": [[]" + manyEmpty + "]}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBCFile dbc;
        ASSERT_TRUE(dbc.load(threeCities().wdbc()));
        ASSERT_EQ(dbc.findRecordById(2), 1u);
        // The flag is cleared by hand so the final check can tell that findRecordById built the
        // cache again.
        dbc.idCacheBuilt = false;
        dbc.load(c.bytes);
        // The earlier successful load keeps the object marked as loaded after a refused reload.
        EXPECT_TRUE(dbc.loaded);
        // Whatever counts the refused table left, every read stays inside what is stored.
        for (uint32_t record : {0u, 2u, 3u, 999u, dbc.recordCount - 1}) {
            for (uint32_t field : {0u, 1u, 3u, 1023u, dbc.fieldCount - 1}) {
                const uint8_t* row = dbc.getRecord(record);
                if (row) {
                    EXPECT_LE(row + dbc.recordSize, dbc.records.data() + dbc.records.size());
                }
                dbc.getUInt32(record, field);
                dbc.getFloat(record, field);
                EXPECT_LE(dbc.getStringView(record, field).size(), dbc.stringBlock.size());
            }
        }
        EXPECT_EQ(dbc.getStringAt(dbc.stringBlockSize - 1).size(), 0u);
        dbc.findRecordById(2);
        EXPECT_TRUE(dbc.idCacheBuilt);
    }
}

TEST(DBCFile, LoadsTheRealLightTable) {
    // Reads a real table from the test data set. The checks below apply only when that file is
    // found.
    VARNU_REQUIRE_REALDATA(path, "dbc/wowserformat_Light.dbc");
    DBCFile dbc;
    ASSERT_TRUE(dbc.load(varnu::readFileBytes(path)));
    EXPECT_EQ(dbc.recordCount, 715u);
    EXPECT_EQ(dbc.fieldCount, 15u);
    EXPECT_EQ(dbc.recordSize, 60u);
    EXPECT_EQ(dbc.stringBlockSize, 1u);
    // Ids count from 1: the second record (index 1) has id 2.
    EXPECT_EQ(dbc.getUInt32(0, 0), 1u);
    EXPECT_EQ(dbc.getUInt32(1, 0), 2u);
    EXPECT_EQ(dbc.findRecordById(2), 1u);
    // Record 714 is the last of 715. Looking up its own id must lead back to it.
    EXPECT_EQ(dbc.findRecordById(dbc.getUInt32(714, 0)), 714u);
}

TEST(DBCFile, ReadsOnlyTheStringBlockTheHeaderStates) {
    // Sample.dbc's header says 10 bytes of strings while 23 follow: the rest is ignored, so
    // texts at or beyond offset 10 read as empty.
    VARNU_REQUIRE_REALDATA(path, "dbc/blizzardry_Sample.dbc");
    DBCFile dbc;
    ASSERT_TRUE(dbc.load(varnu::readFileBytes(path)));
    EXPECT_EQ(dbc.recordCount, 3u);
    EXPECT_EQ(dbc.fieldCount, 21u);
    EXPECT_EQ(dbc.recordSize, 84u);
    EXPECT_EQ(dbc.stringBlockSize, 10u);
    EXPECT_EQ(dbc.stringBlock.size(), 10u);
    EXPECT_EQ(dbc.getString(0, 1), "John");
    EXPECT_EQ(dbc.getString(0, 2), "Jon");
    // Offset 10 equals the stated block size and offset 15 lies beyond it, so both texts read as
    // empty.
    EXPECT_EQ(dbc.getUInt32(2, 1), 10u);
    EXPECT_EQ(dbc.getString(2, 1), "");
    EXPECT_EQ(dbc.getUInt32(2, 2), 15u);
    EXPECT_EQ(dbc.getString(2, 2), "");
    EXPECT_EQ(dbc.getInt32(0, 19), -1);
    EXPECT_FLOAT_EQ(dbc.getFloat(0, 20), 1.8f);
    EXPECT_EQ(dbc.getInt32(2, 19), -10);
    EXPECT_EQ(dbc.findRecordById(3), 2u);
}
