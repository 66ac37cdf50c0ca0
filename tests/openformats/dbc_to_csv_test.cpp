/*
 * Checks convertDBCToCSV. It writes a WDBC table as CSV whose first line is "# fields=N",
 * optionally followed by " strings=" and the columns written as quoted text; every other column is
 * written as raw numbers. The cases pin down which columns count as strings, comparing output with
 * the builder's own CSV or a literal. The CSV is then loaded back through DBCFile and compared
 * cell by cell with the original. The failure cases require exactly one line on standard error, no
 * target file, and no leftover ".tmp-" file.
 */
#include "openformats/dbc_to_csv.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "formats/dbc/dbc_file.h"
#include "tests/support/capture.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/dbc_table_checks.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"

using varnu::DBCFile;
using varnu::readFileBytes;
using varnu::test::DBCBuilder;
using varnu::test::fileText;
using varnu::test::StreamCapture;
using varnu::test::TempDir;
using varnu::tools::convertDBCToCSV;

namespace {

/// Converts `wdbc` and returns the CSV text; empty when the conversion failed.
std::string csvOf(const std::vector<uint8_t>& wdbc) {
    // The TempDir is removed on return, so the CSV text is read before leaving. Capturing
    // std::cerr lets a successful run be required to print nothing.
    TempDir dir;
    const std::string source = dir.write("Test.dbc", wdbc);
    StreamCapture err(std::cerr);
    if (!convertDBCToCSV(source, dir / "Test.csv")) return "";
    EXPECT_EQ(err.text(), "");
    return fileText(dir / "Test.csv");
}

/// The string columns a CSV header lists.
std::set<uint32_t> stringColumnsOf(const std::string& csv) {
    std::set<uint32_t> columns;
    // Only the header line is read. For example, "# fields=3 strings=1,2" yields {1, 2}, and a
    // header without " strings=" yields an empty set.
    const std::string header = csv.substr(0, csv.find('\n'));
    const size_t at = header.find(" strings=");
    if (at == std::string::npos) return columns;
    std::istringstream list(header.substr(at + 9));
    for (std::string number; std::getline(list, number, ',');) columns.insert(static_cast<uint32_t>(std::stoul(number)));
    return columns;
}

// Both the WDBC bytes and the CSV text go through the same DBCFile::load. The predicate tells
// expectSameCells which fields hold strings, judged by the CSV header rather than by the table.
void expectReadsBack(const std::vector<uint8_t>& wdbc, const std::string& csv) {
    DBCFile original;
    DBCFile readBack;
    ASSERT_TRUE(original.load(wdbc));
    ASSERT_TRUE(readBack.load(varnu::test::bytesOf(csv)));
    const std::set<uint32_t> columns = stringColumnsOf(csv);
    varnu::test::expectSameCells(original, readBack, [&](uint32_t, uint32_t f) { return columns.count(f) > 0; });
}

// Lets two texts share their first 256 bytes and differ only after them.
const std::string kLong(256, 'A');

}  // namespace

TEST(DBCToCSV, ColumnRuleDecidesWhichColumnsAreQuoted) {
    // Offsets of the texts that the cases below point into by number.
    const DBCBuilder names = DBCBuilder().fields(3).row({1, "Stormwind", 5}).row({2, "Ironforge", 6});
    // The later cases put Stormwind and Ironforge first in the same order, so these offsets point
    // at the same texts in their blocks.
    const uint32_t storm = names.wdbcOffset("Stormwind");
    const uint32_t iron = names.wdbcOffset("Ironforge");

    struct Case {
        const char* name;
        DBCBuilder table;
        std::string expected;  // empty: the builder's own CSV text
    };
    // Taken together, the literal cases show when a column stays numeric. It stays numeric for
    // column 0, for a single distinct text, for a number pointing into the middle of a text, for a
    // text holding a control byte other than tab or carriage return, and for an empty string
    // block. Offsets start at 1, so "a\x01z" with its terminator fills 1..4 and "bc" starts at 5.
    const Case cases[] = {
        {"two different names", names, ""},
        {"quote doubled, comma and line feed kept",
         DBCBuilder().fields(2).row({1, "say \"hi\""}).row({2, "a,b\nc"}), ""},
        {"column 0 never holds strings", DBCBuilder().fields(2).row({"x", 1}).row({"y", 2}),
         "# fields=2\n1,1\n3,2\n"},
        {"the same name in every row",
         DBCBuilder().fields(2).row({1, "Stormwind"}).row({2, "Stormwind"}), "# fields=2\n1,1\n2,1\n"},
        {"one row into the middle of a string",
         DBCBuilder().fields(2).row({1, "Stormwind"}).row({2, "Ironforge"}).row({3, storm + 2}),
         "# fields=2\n1," + std::to_string(storm) + "\n2," + std::to_string(iron) + "\n3," +
             std::to_string(storm + 2) + "\n"},
        {"a control byte in a text", DBCBuilder().fields(2).row({1, "a\x01z"}).row({2, "bc"}),
         "# fields=2\n1,1\n2,5\n"},
        {"tab and carriage return are text", DBCBuilder().fields(2).row({1, "a\tb"}).row({2, "c\rd"}), ""},
        {"zero in a string column is the empty text",
         DBCBuilder().fields(2).row({1, "Stormwind"}).row({2, 0}).row({3, "Ironforge"}),
         "# fields=2 strings=1\n1,\"Stormwind\"\n2,\"\"\n3,\"Ironforge\"\n"},
        {"numbers landing on two string starts",
         DBCBuilder().fields(3).row({1, "Stormwind", storm}).row({2, "Ironforge", iron}),
         "# fields=3 strings=1,2\n1,\"Stormwind\",\"Stormwind\"\n2,\"Ironforge\",\"Ironforge\"\n"},
        {"texts equal in their first 256 bytes count as one",
         DBCBuilder().fields(2).row({1, kLong + "x"}).row({2, kLong + "y"}), "# fields=2\n1,1\n2,259\n"},
        {"but are written in full",
         DBCBuilder().fields(2).row({1, kLong + "x"}).row({2, kLong + "y"}).row({3, "z"}), ""},
        {"an empty string block", DBCBuilder().fields(2).row({1, "a"}).row({2, "b"}).stringBlockSize(0),
         "# fields=2\n1,1\n2,3\n"},
        {"no records", DBCBuilder().fields(3), "# fields=3\n"},
        {"no fields", DBCBuilder().fields(0).row({}).row({}), "# fields=0\n\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string csv = csvOf(c.table.wdbc());
        // An empty expected text means the converter must agree with the builder's CSV.
        EXPECT_EQ(csv, c.expected.empty() ? c.table.csv() : c.expected);
        // The loader refuses a CSV table without records or fields.
        DBCFile table;
        ASSERT_TRUE(table.load(c.table.wdbc()));
        // The read-back check runs only when the table has at least one record and one field.
        if (table.recordCount > 0 && table.fieldCount > 0) expectReadsBack(c.table.wdbc(), csv);
    }
}

TEST(DBCToCSV, FailuresPrintOneLineAndLeaveNoFile) {
    TempDir dir;
    const std::string good = dir.write("Good.dbc", DBCBuilder().fields(2).row({1, 2}).wdbc());
    const std::string csvText = dir.write("Text.dbc", std::string("# fields=1\n1\n"));
    std::vector<uint8_t> truncated = DBCBuilder().fields(2).row({1, 2}).wdbc();
    // Cut short, so the magic still reads WDBC but the loader refuses the rest; this yields the
    // "Failed to parse" message rather than "missing or not WDBC".
    truncated.resize(24);
    const std::string cut = dir.write("Cut.dbc", truncated);
    const std::string blocker = dir.write("blocker", std::string("a file"));
    const std::string folderInTheWay = dir.mkdir("taken.csv");
    const std::string kept = dir.write("Kept.csv", std::string("old"));

    struct Case {
        const char* name;
        std::string source;
        std::string target;
        // The folder-creation message ends in " (" followed by the system's error text, so only a
        // prefix is compared.
        std::string line;  // the expected start of the line on standard error
    };
    const Case cases[] = {
        {"missing", dir / "None.dbc", dir / "None.csv", "  DBC missing or not WDBC: " + (dir / "None.dbc") + "\n"},
        {"short", dir.write("Short.dbc", std::string("WDB")), dir / "Short.csv",
         "  DBC missing or not WDBC: " + (dir / "Short.dbc") + "\n"},
        {"not WDBC", csvText, dir / "Text.csv", "  DBC missing or not WDBC: " + csvText + "\n"},
        {"refused by the loader", cut, dir / "Cut.csv", "  Failed to parse DBC: " + cut + "\n"},
        {"folder blocked by a file", good, blocker + "/sub/Good.csv",
         "  Failed to create dir: " + blocker + "/sub ("},
        {"target is a folder", good, folderInTheWay, "  Failed to write: " + folderInTheWay + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamCapture err(std::cerr);
        StreamCapture out(std::cout);
        EXPECT_FALSE(convertDBCToCSV(c.source, c.target));
        // rfind(line, 0) == 0 holds only when the captured text starts with the expected line.
        EXPECT_EQ(err.text().rfind(c.line, 0), 0u) << err.text();
        EXPECT_EQ(err.lines().size(), 1u);
        EXPECT_FALSE(std::filesystem::is_regular_file(c.target));
    }
    {
        // Converting a bad source onto an existing CSV must leave its old contents untouched.
        StreamCapture err(std::cerr);
        EXPECT_FALSE(convertDBCToCSV(cut, kept));
    }
    EXPECT_EQ(fileText(kept), "old");
    // The walk descends into every folder, so a temporary file left by any failed write anywhere
    // is caught.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// The folders a/b do not exist yet; the converter creates them and writes the same text as the
// builder.
TEST(DBCToCSV, CreatesTheMissingFolders) {
    TempDir dir;
    const DBCBuilder table = DBCBuilder().fields(2).row({1, "Orgrimmar"}).row({2, "Undercity"});
    const std::string source = dir.write("Area.dbc", table.wdbc());
    ASSERT_TRUE(convertDBCToCSV(source, dir / "a/b/Area.csv"));
    EXPECT_EQ(fileText(dir / "a/b/Area.csv"), table.csv());
}

TEST(DBCToCSV, RealTablesReadBackCellForCell) {
    for (const char* name : {"dbc/wowserformat_Light.dbc", "dbc/blizzardry_Sample.dbc"}) {
        SCOPED_TRACE(name);
        const std::string path = varnu::test::realDataPath(name);
        // GTEST_SKIP returns from the test, so a missing first table also skips the second.
        if (path.empty()) GTEST_SKIP() << "real data not available: " << name;
        const std::vector<uint8_t> wdbc = readFileBytes(path);
        const std::string csv = csvOf(wdbc);
        ASSERT_FALSE(csv.empty());
        expectReadsBack(wdbc, csv);
    }
}
