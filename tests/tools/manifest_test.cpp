/*
 * Tests writeManifest and loadManifest. The writer tests cover its exact byte layout and what
 * happens when a write fails. The reader tests cover its line-by-line tolerance of edited files,
 * and readQuotedString's handling of escapes and unclosed quotes. Writer tests compare the whole
 * file text. Reader tests go through rowsOf, which turns the map into sorted tuples so map order
 * never matters.
 */
#include "tools/manifest.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

using varnu::test::TempDir;
using varnu::tools::loadManifest;
using varnu::tools::ManifestEntry;
using varnu::tools::ManifestMap;
using varnu::tools::readQuotedString;
using varnu::tools::writeManifest;

namespace {

// Reads in binary mode, so carriage returns and every other byte are compared exactly as written.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Row = std::tuple<std::string, std::string, uint64_t, uint32_t>;

// The map's entries as sorted rows; also checks that each entry carries its own map key.
std::vector<Row> rowsOf(const ManifestMap& map) {
    std::vector<Row> rows;
    for (const auto& [key, entry] : map) {
        EXPECT_EQ(entry.key, key);
        rows.emplace_back(entry.key, entry.path, entry.size, entry.crc32);
    }
    // Sorting makes the result independent of the map's iteration order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

// Entries keep their given order, and the last one has no comma. The CRC is written as eight
// lower-case hex digits, so 0xFF becomes "000000ff". Quotes and backslashes in keys and paths are
// escaped.
TEST(ManifestWriter, WritesTheLayoutByteForByte) {
    TempDir dir;
    const std::vector<ManifestEntry> entries = {
        {"world\\maps\\x.adt", "world/maps/x.adt", 1024, 0xFF},
        {"odd\\a\"b.txt", "odd/a\"b.txt", 0, 0xDEADBEEF},
    };
    ASSERT_TRUE(writeManifest(dir / "manifest.json", ".", "wotlk", entries));
    EXPECT_EQ(readText(dir / "manifest.json"), R"({
  "version": 1,
  "basePath": ".",
  "expansion": "wotlk",
  "fileCount": 2,
  "entries": {
    "world\\maps\\x.adt": {"p": "world/maps/x.adt", "s": 1024, "h": "000000ff"},
    "odd\\a\"b.txt": {"p": "odd/a\"b.txt", "s": 0, "h": "deadbeef"}
  }
}
)");
}

TEST(ManifestWriter, EmptyListAndEmptyExpansion) {
    TempDir dir;
    // With an empty expansion the expansion line is left out. basePath is written unescaped, so
    // "base\\dir" appears with a single backslash, unlike keys.
    ASSERT_TRUE(writeManifest(dir / "m.json", "base\\dir", "", {}));
    EXPECT_EQ(readText(dir / "m.json"), R"({
  "version": 1,
  "basePath": "base\dir",
  "fileCount": 0,
  "entries": {
  }
}
)");
}

TEST(ManifestWriter, FailedWriteLeavesTheOldManifest) {
    TempDir dir;
    const std::vector<ManifestEntry> entries = {{"a.txt", "a.txt", 1, 1}};
    std::string reason;
    dir.write("file", std::string("a file where a folder should be"));
    // The parent is a plain file, so the write fails and the reason carries the system's error
    // text.
    EXPECT_FALSE(writeManifest(dir / "file/manifest.json", ".", "wotlk", entries, &reason));
    EXPECT_EQ(reason, "Not a directory");

    // A full disk: the old manifest stays whole and no temporary file is left beside it.
    const std::string path = dir / "out/manifest.json";
    ASSERT_TRUE(writeManifest(path, ".", "wotlk", entries));
    const std::string before = readText(path);
    std::vector<ManifestEntry> many;
    for (int i = 0; i < 1000; ++i) many.push_back({"file" + std::to_string(i), "file" + std::to_string(i), 1, 1});
    // Runs in a child process so the file-size limit never touches the test process. The limit,
    // old size + 100 bytes, is too small for 1000 entries. Exit codes: 0 means the expected
    // failure, 1 means the write succeeded, 2 means the wrong reason, and 3 means the limit could
    // not be set.
    const int code = varnu::test::runInChild([&]() {
        if (!varnu::test::limitFileSize(before.size() + 100)) return 3;
        std::string why;
        if (writeManifest(path, ".", "wotlk", many, &why)) return 1;
        return why == "File too large" ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    // The old manifest is unchanged, and it is the only entry in the folder, so no temporary file
    // is left behind.
    EXPECT_EQ(readText(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), std::filesystem::directory_iterator()), 1);
}

// Round-trips the extremes: the largest uint64 size, CRCs 0 and 0xFFFFFFFF, doubled backslashes,
// quotes and UTF-8 bytes.
TEST(ManifestReader, ReadsBackWhatTheWriterWrote) {
    TempDir dir;
    const std::vector<ManifestEntry> entries = {
        {"a\\b\\c.m2", "a/b/c.m2", 18446744073709551615ull, 0},
        {"back\\\\slash", "back//slash", 7, 0xFFFFFFFF},
        {"quote\"d", "quote\"d", 12, 0x00010203},
        {"\xC3\xA4-utf8.txt", "\xC3\xA4-utf8.txt", 3, 0x80000000},
    };
    ASSERT_TRUE(writeManifest(dir / "manifest.json", ".", "tbc", entries));
    std::vector<Row> expected;
    for (const ManifestEntry& e : entries) expected.emplace_back(e.key, e.path, e.size, e.crc32);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rowsOf(loadManifest(dir / "manifest.json")), expected);
}

TEST(ManifestReader, ToleratesHandEditedFiles) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Row> expected;
    };
    // Entries are read only after the line holding "entries". Fields are matched by name in any
    // order, and h is hex, so "0000000A" gives 10, "ff" gives 255 and "10" gives 16. Only the
    // first entry on a line counts, a later duplicate key wins, and a line holding a tab-indented
    // brace stops the reading.
    const std::string head = "{\n  \"entries\": {\n";
    const Case cases[] = {
        {"tokens before the entries line are not entries",
         "{\n  \"x\": {\"p\": \"no\", \"s\": 1, \"h\": \"1\"},\n" + head + "    \"k\": {\"p\": \"k\", \"s\": 2}\n  }\n}\n",
         {{"k", "k", 2, 0}}},
        {"any order, extra fields, spacing, no comma",
         head + "\t\"k\":{\"h\":\"0000000A\",\"x\": 9,  \"s\":   77,\"p\":\"p/k\"}\n  }\n",
         {{"k", "p/k", 77, 10}}},
        {"two entries on one line give the first", head + "  \"a\": {\"s\": 1}, \"b\": {\"s\": 2}\n}\n",
         {{"a", "", 1, 0}}},
        {"missing values are zero or empty", head + "  \"a\": {\"p\": \"a\"},\n  \"b\": {\"h\": \"ff\"}\n",
         {{"a", "a", 0, 0}, {"b", "", 0, 255}}},
        {"a brace indented by a tab ends the reading",
         head + "  \"a\": {\"s\": 1},\n\t}\n  \"b\": {\"s\": 2}\n", {{"a", "", 1, 0}}},
        {"blank lines, lines without quotes and empty keys are skipped",
         head + "\n   \t \n  no quote here\n  \"\": {\"s\": 5}\n  \"a\": {\"s\": 1}\n", {{"a", "", 1, 0}}},
        {"a carriage return stays part of the line", head + "  \"a\": {\"s\": 3, \"h\": \"10\"}\r\n  }\r\n",
         {{"a", "", 3, 16}}},
        {"a later line with the same key wins", head + "  \"a\": {\"s\": 1},\n  \"a\": {\"s\": 2}\n",
         {{"a", "", 2, 0}}},
        {"only backslash escapes are known", head + "  \"\\u0041\\\\\": {\"p\": \"x\\\"y\"}\n", {{"u0041\\", "x\"y", 0, 0}}},
        {"an unclosed key runs to the line's end", head + "  \"open key\n", {{"open key", "", 0, 0}}},
        {"no entries line", "{\n  \"a\": {\"s\": 1}\n}\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("manifest.json", c.text);
        EXPECT_EQ(rowsOf(loadManifest(dir / "manifest.json")), c.expected);
    }
}

// A missing file and a folder path both give an empty map rather than an error.
TEST(ManifestReader, MissingFileOrFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(loadManifest(dir / "missing.json").empty());
    EXPECT_TRUE(loadManifest(dir.path()).empty());
}

// start is the index just past the opening quote, and position ends just past the closing one. For
// "abc", rest the token runs from 1, and the closing quote at 4 leaves position at 5. An unclosed
// token leaves position at the line's length, and a trailing lone backslash is kept.
TEST(ManifestReader, QuotedTokenMovesPastItsQuote) {
    struct Case {
        std::string line;
        size_t start;
        std::string token;
        size_t end;
    };
    const Case cases[] = {
        {R"("abc", rest)", 1, "abc", 5},
        {R"("a\"b\\c")", 1, "a\"b\\c", 9},
        {R"("trailing\)", 1, "trailing\\", 10},
        {R"("never closed)", 1, "never closed", 13},
        {R"("")", 1, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        size_t position = c.start;
        EXPECT_EQ(readQuotedString(c.line, position), c.token);
        EXPECT_EQ(position, c.end);
    }
}
