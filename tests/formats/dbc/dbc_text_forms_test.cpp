/*
 * Tests the two text forms of a DBC table, CSV and JSON. Both are loaded through the same
 * DBCFile::load as the binary form and land in the same records and string block. A CSV table
 * begins with a "# fields=N strings=..." line and has one record per line, with quoted texts. A
 * JSON table is an object with a "records" array of arrays and an optional "fieldCount". The
 * helpers below flatten a loaded table into its raw cells or its string block. This lets cases
 * compare the stored outcome exactly, including offsets and float bits.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/dbc/dbc_file.h"
#include "tests/support/capture.h"
#include "tests/support/dbc_builder.h"

using varnu::DBCFile;
using varnu::test::bytesOf;
using varnu::test::DBCBuilder;
using varnu::test::LogCapture;

namespace {

// Returns the raw bits of a float, matching what getUInt32 returns for a float cell. memcpy copies
// the bytes without breaking type-aliasing rules.
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Copies the block byte for byte, keeping its NULs so that whole blocks can be compared.
std::string blockOf(const DBCFile& dbc) { return std::string(dbc.stringBlock.begin(), dbc.stringBlock.end()); }

// Reads cells row by row, giving recordCount * fieldCount values, each as the raw 32-bit value.
std::vector<uint32_t> cellsOf(const DBCFile& dbc) {
    std::vector<uint32_t> cells;
    for (uint32_t r = 0; r < dbc.recordCount; ++r) {
        for (uint32_t f = 0; f < dbc.fieldCount; ++f) cells.push_back(dbc.getUInt32(r, f));
    }
    return cells;
}

// A failed load is only recorded as a test failure. The object is still returned so the calling
// test keeps going.
DBCFile loadText(const std::string& text) {
    DBCFile dbc;
    EXPECT_TRUE(dbc.load(bytesOf(text)));
    return dbc;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CSV form

TEST(DBCCsvForm, ReadsNumbersAndQuotedTexts) {
    LogCapture log;
    const DBCFile numbers = loadText("# fields=3\n1,2,3\n4,5,6\n");
    EXPECT_EQ(numbers.recordCount, 2u);
    EXPECT_EQ(numbers.recordSize, 12u);
    // With no string columns, the block holds only its leading NUL, which is the 1 string byte the
    // log reports.
    EXPECT_EQ(blockOf(numbers), std::string(1, '\0'));
    EXPECT_EQ(cellsOf(numbers), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(log.has("DEBUG", "Loaded CSV DBC: 2 records, 3 fields, 0 string cols, 1 string bytes"));

    // A doubled quote inside a quoted text stands for one quote. The text starts at offset 1,
    // after the leading NUL, so the block is 1 + 8 + 1 = 10 bytes.
    const DBCFile texts = loadText("# fields=2 strings=1\n7,\"say \"\"hi\"\"\"\n");
    EXPECT_EQ(cellsOf(texts), (std::vector<uint32_t>{7, 1}));
    EXPECT_EQ(blockOf(texts), std::string("\0say \"hi\"\0", 10));
    EXPECT_EQ(texts.getString(0, 1), "say \"hi\"");
}

TEST(DBCCsvForm, ReadsTheStringColumnList) {
    LogCapture log;
    loadText("# fields=3 strings=0,2\n1,\"a\",\"b\"\n");
    EXPECT_TRUE(log.has("DEBUG", "CSV DBC: removed field 0 from string columns (always numeric ID)"));
    // Only column 2 stays a string column. The "a" in column 1 is not stored, so the block holds
    // the NUL plus "b" and its NUL: 3 bytes.
    EXPECT_TRUE(log.has("DEBUG", "Loaded CSV DBC: 1 records, 3 fields, 1 string cols, 3 string bytes"));

    LogCapture warned;
    // Blanks around tokens are dropped and empty tokens pass without a warning. Only "x" is
    // reported, and column 3 still becomes a string column.
    const DBCFile dbc = loadText("# fields=4 strings= 3 , x ,,\n1,\"a\",2,\"b\"\n");
    EXPECT_TRUE(warned.has("WARN", "CSV DBC: invalid string column index token: 'x'"));
    EXPECT_EQ(dbc.getUInt32(0, 1), 0u);  // not a string column: "a" reads as no number
    EXPECT_EQ(dbc.getString(0, 3), "b");
}

TEST(DBCCsvForm, ShapesRecordsFromTheirLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint32_t> cells;
    };
    // These cases show that numbers are read the way strtoul reads them, keeping the low 32 bits.
    // A line holding only a carriage return still forms a record, while empty lines do not. After
    // a closing quote, the blank starts the third cell, which reads 0, and the 5 falls into a
    // fourth cell that is dropped. Keys in the metadata line may come in any order, and unknown
    // tokens are ignored.
    const Case cases[] = {
        {"short line pads", "# fields=3\n1\n", {1, 0, 0}},
        {"extra cells dropped", "# fields=2\n1,2,3,4\n", {1, 2}},
        {"empty lines skipped", "# fields=1\n\n5\n\n\n6", {5, 6}},
        {"carriage return only", "# fields=2\n\r\n", {0, 0}},
        {"carriage return ends a number", "# fields=2\n1,2\r\n", {1, 2}},
        {"metadata only", "# fields=2", {}},
        {"numbers as strtoul", "# fields=4\n-1,3.5,abc, 12abc\n", {0xFFFFFFFF, 3, 0, 12}},
        {"low 32 bits", "# fields=3\n4294967297,99999999999999999999,+8\n", {1, 0, 8}},
        {"quoted number in a numeric column", "# fields=2\n\"12\",\"\"\n", {12, 0}},
        {"unquoted number in a string column", "# fields=2 strings=1\n1,42\n", {1, 42}},
        {"text after a quote starts a cell", "# fields=3 strings=1\n1,\"abc\" ,5\n", {1, 1, 0}},
        {"fields after the count", "# strings=2 x fields= 2\n3,4\n", {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DBCFile dbc = loadText(c.text);
        EXPECT_EQ(cellsOf(dbc), c.cells);
        // Each record stays fieldCount * 4 bytes whatever its line held.
        EXPECT_EQ(dbc.records.size(), c.cells.size() * 4);
    }
}

TEST(DBCCsvForm, StoresEqualTextsTwice) {
    const DBCFile dbc = loadText("# fields=2 strings=1\n1,\"Elwynn\"\n2,\"Elwynn\"\n3,\"\"\n");
    // CSV texts are not shared. "Elwynn" plus its NUL is 7 bytes, so the second copy lands at 1 +
    // 7 = 8. An empty text holds offset 0, and the block totals 1 + 7 + 7 = 15 bytes.
    EXPECT_EQ(cellsOf(dbc), (std::vector<uint32_t>{1, 1, 2, 8, 3, 0}));
    EXPECT_EQ(dbc.stringBlockSize, 15u);
}

TEST(DBCCsvForm, KeepsLineFeedsInsideQuotedTexts) {
    // The writer puts texts between quotes unchanged, line feeds and commas included.
    const DBCBuilder table = DBCBuilder()
                                 .fields(3)
                                 .row({1, "two\nlines", 5})
                                 .row({2, "a, \"b\"\n\nc\n", 6})
                                 .row({3, "\n", 7});
    DBCFile dbc = loadText(table.csv());
    ASSERT_EQ(dbc.recordCount, 3u);
    EXPECT_EQ(dbc.getString(0, 1), "two\nlines");
    EXPECT_EQ(dbc.getString(1, 1), "a, \"b\"\n\nc\n");
    EXPECT_EQ(dbc.getString(2, 1), "\n");
    EXPECT_EQ(dbc.getUInt32(0, 2), 5u);
    EXPECT_EQ(dbc.getUInt32(1, 2), 6u);
    EXPECT_EQ(dbc.getUInt32(2, 0), 3u);
    EXPECT_EQ(dbc.findRecordById(3), 2u);
}

TEST(DBCCsvForm, AQuoteThatNeverClosesEndsAtItsLine) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint32_t> cells;
        std::string firstText;
    };
    // An open quote with no close on its own line ends at that line, and the next line starts a
    // new record. The offsets 14 and 20 come from 1 + 13 bytes for "unterminated" and its NUL,
    // then 6 more for "hello". In the letter case, the line holding b"c becomes its own record of
    // zeros. A closing quote that ends the line, or ends the whole text, still joins the lines
    // into one text.
    const Case cases[] = {
        {"open text", "# fields=2 strings=1\n1,\"abc\n2,def\n", {1, 1, 2, 0}, "abc"},
        {"quote at line end", "# fields=2 strings=1\n1,\"\n2,5\n", {1, 0, 2, 5}, ""},
        {"escaped quotes only", "# fields=2 strings=1\n1,\"a\"\"\n2,\"\"\"\"\n", {1, 1, 2, 4}, "a\""},
        // The next quote closes a text, but a letter follows it: it cannot close a text that
        // began on an earlier line.
        {"stray quote before quoted texts", "# fields=2 strings=1\n1,\"unterminated\n2,\"hello\"\n3,\"x\"\n",
         {1, 1, 2, 14, 3, 20}, "unterminated"},
        {"close followed by a letter", "# fields=2 strings=1\n1,\"a\nb\"c\n2,7\n", {1, 1, 0, 0, 2, 7}, "a"},
        {"close at a line end of CR LF", "# fields=2 strings=1\r\n1,\"a\r\nb\"\r\n2,3\r\n", {1, 1, 2, 3}, "a\r\nb"},
        {"close at the end of the text", "# fields=2 strings=1\n1,\"a\nb\"", {1, 1}, "a\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DBCFile dbc = loadText(c.text);
        EXPECT_EQ(cellsOf(dbc), c.cells);
        EXPECT_EQ(dbc.getString(0, 1), c.firstText);
    }
}

TEST(DBCCsvForm, RefusesBadMetadataAndTablesItCannotHold) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        uint32_t fieldCountAfter;
    };
    std::string manyRecords = "# fields=1024\n";
    // Lines for i = 0 through 65536 give 65537 records. At 4096 bytes each, that is 268,439,552
    // bytes, just over 256 MiB.
    for (int i = 0; i <= 65536; ++i) manyRecords += "1\n";
    // A field count that parses but is too large stays in the object, while an unreadable one
    // leaves 0. 1073741824 * 4 is 2^32, which is 0 in 32 bits, so this case shows the count itself
    // is refused. The CSV reader leaves the record count at 0 in every refusal.
    const Case cases[] = {
        {"no field count", "#\n1\n", "CSV DBC: invalid field count", 0},
        {"zero fields", "# fields=0\n", "CSV DBC: invalid field count", 0},
        {"no number", "# fields=x\n", "CSV DBC: invalid field count", 0},
        {"too many fields", "# fields=1025\n", "CSV DBC: fieldCount 1025 too large", 1025},
        {"wrapping field count", "# fields=1073741824\n1\n", "CSV DBC: fieldCount 1073741824 too large", 1073741824},
        {"records above 256 MiB", manyRecords, "CSV DBC: recordCount 65537 * recordSize 4096 exceeds 256MB cap",
         1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBCFile dbc;
        LogCapture log;
        EXPECT_FALSE(dbc.load(bytesOf(c.text)));
        EXPECT_TRUE(log.has("ERROR", c.message));
        EXPECT_FALSE(dbc.loaded);
        EXPECT_EQ(dbc.fieldCount, c.fieldCountAfter);
        EXPECT_EQ(dbc.recordCount, 0u);
        EXPECT_TRUE(dbc.records.empty());
    }
}

TEST(DBCCsvForm, ReadsBackWhatTheBinaryTableHolds) {
    const DBCBuilder table = DBCBuilder()
                                 .fields(4)
                                 .row({1, "Goldshire", 1.5f, -3})
                                 .row({2, "Moonbrook", 0, 0xFFFFFFFFu})
                                 .row({3, "Sentinel Hill", -2.25f, 9});
    DBCFile binary;
    ASSERT_TRUE(binary.load(table.wdbc()));
    // The builder writes the same rows in both forms, so every text, float and signed cell must
    // read the same from each.
    const DBCFile csv = loadText(table.csv());
    ASSERT_EQ(csv.recordCount, binary.recordCount);
    ASSERT_EQ(csv.fieldCount, binary.fieldCount);
    for (uint32_t r = 0; r < csv.recordCount; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(csv.getString(r, 1), binary.getString(r, 1));
        EXPECT_EQ(csv.getUInt32(r, 2), binary.getUInt32(r, 2));
        EXPECT_EQ(csv.getInt32(r, 3), binary.getInt32(r, 3));
    }
}

// ---------------------------------------------------------------------------------------------
// JSON form

TEST(DBCJsonForm, ReadsTheWritersLayout) {
    const DBCBuilder table = DBCBuilder().fields(3).row({1, "Stormwind", 2.5}).row({2, "Ironforge", 7});
    LogCapture log;
    const DBCFile dbc = loadText(table.json());
    EXPECT_EQ(dbc.recordCount, 2u);
    EXPECT_EQ(dbc.fieldCount, 3u);
    EXPECT_EQ(dbc.recordSize, 12u);
    EXPECT_EQ(dbc.getString(0, 1), "Stormwind");
    EXPECT_EQ(dbc.getString(1, 1), "Ironforge");
    EXPECT_FLOAT_EQ(dbc.getFloat(0, 2), 2.5f);
    EXPECT_EQ(dbc.getUInt32(1, 2), 7u);
    // The block holds 1 byte for the leading NUL plus 10 bytes each for "Stormwind" and
    // "Ironforge" with their NULs, giving 21.
    EXPECT_TRUE(log.has("INFO", "Loaded JSON DBC: 2 records, 3 fields, 21 string bytes"));
}

TEST(DBCJsonForm, StoresEachKindOfCell) {
    struct Case {
        const char* name;
        std::string records;
        std::vector<uint32_t> cells;
    };
    const std::string longText(4097, 'a');
    const std::string longestText(4096, 'a');
    // Without a fieldCount, the first record sets the width. The cases show that values which are
    // negative, boolean, null, outside float range, at 2^32 or above for integers, or nested all
    // store 0, as does an empty text. A 4097-byte text stores nothing, so "b" takes offset 1. A
    // 4096-byte text is kept, which puts "b" at 1 + 4096 + 1 = 4098. Records that are not arrays
    // become zeros.
    const Case cases[] = {
        {"width from the first record", "[[1, \"a\", 2.5]]", {1, 1, bitsOf(2.5f)}},
        {"integers in range", "[[0, 4294967295]]", {0, 0xFFFFFFFF}},
        {"no storable value", "[[-1, true, null, 1e39, 4294967296, {}, [], \"\", false]]", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"float values", "[[0.1, -2.0, 1e3, 18446744073709551616]]",
         {bitsOf(0.1f), bitsOf(-2.0f), bitsOf(1000.0f), bitsOf(18446744073709551616.0f)}},
        {"string too long", "[[\"" + longText + "\", \"b\"]]", {0, 1}},
        {"longest string", "[[\"" + longestText + "\", \"b\"]]", {1, 4098}},
        {"record not an array", "[[1, 2], {\"a\": 1}, 5, [3]]", {1, 2, 0, 0, 0, 0, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DBCFile dbc = loadText("{\"records\": " + c.records + "}");
        EXPECT_EQ(cellsOf(dbc), c.cells);
    }
}

TEST(DBCJsonForm, TakesTheDeclaredFieldCount) {
    struct Case {
        const char* name;
        std::string fieldCount;
        std::string records;
        std::vector<uint32_t> cells;
    };
    // The declared count is truncated to an integer, and true counts as 1. With 0, the first
    // record's size sets the width: two members for the object and one for the string.
    const Case cases[] = {
        {"cuts longer records", "2", "[[1, 2, 3], [1]]", {1, 2, 1, 0}},
        {"object record is zeros", "2", "[{\"x\": 1}]", {0, 0}},
        {"boolean true is one", "true", "[[4, 5]]", {4}},
        {"float truncated", "2.9", "[[4, 5, 6]]", {4, 5}},
        {"zero falls back to the first record", "0", "[[4, 5, 6]]", {4, 5, 6}},
        {"first record an object", "0", "[{\"a\": 1, \"b\": 2}]", {0, 0}},
        {"first record a string", "0", "[\"x\", [7, 8]]", {0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DBCFile dbc = loadText("{\"fieldCount\": " + c.fieldCount + ", \"records\": " + c.records + "}");
        EXPECT_EQ(cellsOf(dbc), c.cells);
    }
}

TEST(DBCJsonForm, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string text;
        std::string level, message;  // empty: refused without a message
        uint32_t fieldCountAfter, recordCountAfter;
    };
    std::string tooManyBytes = "{\"fieldCount\": 1024, \"records\": [[]";
    for (int i = 0; i < 65536; ++i) tooManyBytes += ",[]";
    tooManyBytes += "]}";
    // The field count stays as read even when refused, with 1e300 clamped to 4294967295. A first
    // record with no width is refused without any log line. At the cap, the JSON reader leaves its
    // record count of 65537 behind, but never any record bytes.
    const Case cases[] = {
        {"records is an object", "{\"records\": {\"a\": [1]}}", "ERROR", "JSON DBC: missing 'records' array", 0, 0},
        {"no records", "{\"fieldCount\": 2}", "ERROR", "JSON DBC: missing 'records' array", 0, 0},
        {"empty records", "{\"records\": []}", "WARN", "JSON DBC: empty records array", 0, 0},
        {"no width anywhere", "{\"records\": [[], [1]]}", "", "", 0, 0},
        {"null first record", "{\"records\": [null]}", "", "", 0, 0},
        {"too many fields", "{\"fieldCount\": 1025, \"records\": [[1]]}", "ERROR", "JSON DBC: fieldCount 1025 too large",
         1025, 0},
        {"huge float field count", "{\"fieldCount\": 1e300, \"records\": [[1]]}", "ERROR",
         "JSON DBC: fieldCount 4294967295 too large", 0xFFFFFFFF, 0},
        {"records above 256 MiB", tooManyBytes, "ERROR",
         "JSON DBC: recordCount 65537 * recordSize 4096 exceeds 256MB cap", 1024, 65537},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBCFile dbc;
        LogCapture log;
        EXPECT_FALSE(dbc.load(bytesOf(c.text)));
        if (c.message.empty()) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_TRUE(log.has(c.level, c.message));
        }
        EXPECT_FALSE(dbc.loaded);
        EXPECT_EQ(dbc.fieldCount, c.fieldCountAfter);
        EXPECT_EQ(dbc.recordCount, c.recordCountAfter);
        EXPECT_TRUE(dbc.records.empty());
    }
}

TEST(DBCJsonForm, ReportsLibraryErrorsAsParseErrors) {
    const std::string cases[] = {
        "{\"records\": [[1]]",                          // unterminated
        "{\"records\": [[1]]} x",                       // text after the document
        "{\"fieldCount\": \"3\", \"records\": [[1]]}",  // a field count of the wrong type
        "{\"fieldCount\": null, \"records\": [[1]]}",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        DBCFile dbc;
        LogCapture log;
        EXPECT_FALSE(dbc.load(bytesOf(text)));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, "ERROR");
        // Every failure raised by the JSON library is logged as a single ERROR line that carries
        // the library's exception text. This includes a fieldCount of the wrong type.
        EXPECT_EQ(log.lines()[0].message.rfind("JSON DBC parse error: [json.exception.", 0), 0u);
    }
}

// A prefix of either form loads a table whose parts agree with each other, or is refused with a
// line that says why.
TEST(DBCTextForms, EveryPrefixLoadsOrIsRefusedCleanly) {
    const std::string text0 = "a \"q\"\nb";
    // The first text holds a quote and a line feed, so a cut inside it leaves an open quote in the
    // CSV form.
    const DBCBuilder table = DBCBuilder().fields(3).row({1, text0, 2.5}).row({2, "", 0xFFFFFFFFu});
    // Cutting the CSV inside the quoted text can turn "b" into an extra record. That is why up to
    // 3 records are allowed for a 2-row table.
    for (const std::string& text : {table.csv(), table.json()}) {
        for (size_t length = 0; length <= text.size(); ++length) {
            SCOPED_TRACE(text.substr(0, length));
            DBCFile dbc;
            LogCapture log;
            // A refused prefix must leave at least one ERROR or WARN line that explains the
            // refusal.
            if (!dbc.load(bytesOf(text.substr(0, length)))) {
                bool reason = false;
                for (const auto& line : log.lines()) reason = reason || line.level == "ERROR" || line.level == "WARN";
                ASSERT_TRUE(reason);
                continue;
            }
            ASSERT_TRUE(dbc.loaded);
            ASSERT_EQ(dbc.fieldCount, 3u);
            ASSERT_EQ(dbc.recordSize, 12u);
            ASSERT_LE(dbc.recordCount, 3u);
            ASSERT_EQ(dbc.records.size(), size_t(dbc.recordCount) * dbc.recordSize);
            ASSERT_EQ(dbc.stringBlock.size(), dbc.stringBlockSize);
            ASSERT_FALSE(dbc.stringBlock.empty());
            // Both ends of the block are NULs, so any offset inside it reads a terminated text.
            ASSERT_EQ(dbc.stringBlock.front(), '\0');
            ASSERT_EQ(dbc.stringBlock.back(), '\0');
            if (dbc.recordCount == 0) continue;
            ASSERT_EQ(dbc.getUInt32(0, 0), 1u);
            // A text cut short by the prefix must still be a leading part of the full text.
            ASSERT_EQ(text0.rfind(dbc.getString(0, 1), 0), 0u);  // the text as far as it arrived
        }
    }
}
