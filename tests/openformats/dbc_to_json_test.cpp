/*
 * Checks convertDBCToJSON, which writes a WDBC table as a JSON document with recordCount,
 * fieldCount and a records array. Each cell becomes text, an unsigned number or a float by a
 * per-cell guess. Output is compared with the builder's JSON and then loaded back through DBCFile
 * for a cell-by-cell comparison. Text that is not UTF-8 makes nlohmann throw before any folder
 * exists, and other failures leave no .json and no ".tmp-" file.
 */
#include "openformats/dbc_to_json.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_bytes.h"
#include "formats/dbc/dbc_file.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/dbc_table_checks.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"

using Json = nlohmann::json;
using varnu::DBCFile;
using varnu::readFileBytes;
using varnu::test::DBCBuilder;
using varnu::test::fileText;
using varnu::test::TempDir;
using varnu::tools::convertDBCToJSON;

namespace {

/// Converts `wdbc` (saved as Test.dbc) and returns the JSON text; empty when it failed.
std::string jsonOf(const std::vector<uint8_t>& wdbc) {
    TempDir dir;
    const std::string source = dir.write("Test.dbc", wdbc);
    if (!convertDBCToJSON(source, dir / "Test.json")) return "";
    return fileText(dir / "Test.json");
}

// Comparing bit patterns keeps NaN, negative zero and denormals exact, where == on floats would
// mislead.
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void expectReadsBack(const std::vector<uint8_t>& wdbc, const std::string& json) {
    DBCFile original;
    DBCFile readBack;
    ASSERT_TRUE(original.load(wdbc));
    ASSERT_TRUE(readBack.load(varnu::test::bytesOf(json)));
    const Json document = Json::parse(json);
    // Unlike the CSV check, strings are decided per cell, since each JSON cell carries its own
    // type.
    varnu::test::expectSameCells(original, readBack, [&](uint32_t r, uint32_t f) {
        return document["records"][r][f].is_string();
    });
}

}  // namespace

TEST(DBCToJSON, WritesTheDocumentAsTheFormLaysItOut) {
    // The three tables are an ordinary one with text, floats and large numbers, one with no
    // records, and one with no fields.
    const DBCBuilder tables[] = {
        DBCBuilder().fields(4).row({1400000000, "Stormwind", 2.5f, 0}).row({2000000000, "Iron\"forge\"\n", -3.25f, 0}),
        DBCBuilder().fields(3),
        DBCBuilder().fields(0).row({}),
    };
    for (const DBCBuilder& table : tables) {
        const std::string json = jsonOf(table.wdbc());
        EXPECT_EQ(json, table.json());
        // The loader refuses a JSON table without records or fields.
        const Json document = Json::parse(json);
        // A table without records or fields is only compared as text, since the loader refuses it.
        if (document["recordCount"] != 0 && document["fieldCount"] != 0) expectReadsBack(table.wdbc(), json);
    }
}

// As the cases show, zero and bit patterns that are NaN or too large stay unsigned, and the start
// of a text under 200 bytes becomes the text. Everything else becomes a float, including denormals
// and offsets into a text's middle or into a 200-byte text.
TEST(DBCToJSON, GuessesEachCellsType) {
    const std::string text199(199, 'a');
    const std::string text200(200, 'b');
    // A block of texts to point into; the cells below hold raw numbers.
    const DBCBuilder strings = DBCBuilder().fields(1).row({"Stormwind"}).row({text199}).row({text200});
    const uint32_t storm = strings.wdbcOffset("Stormwind");

    enum class Kind { Text, UInt, Float };
    struct Case {
        const char* name;
        uint32_t value;
        bool withStrings;  // whether the table carries the texts above
        Kind kind;
        std::string text;  // Kind::Text only
    };
    const Case cases[] = {
        {"zero", 0, true, Kind::UInt, ""},
        {"the bits of 1.0", bitsOf(1.0f), false, Kind::Float, ""},
        {"the bits of -3.25", bitsOf(-3.25f), true, Kind::Float, ""},
        {"a denormal in a table without strings", 1, false, Kind::Float, ""},
        {"a NaN pattern", 4294967295u, true, Kind::UInt, ""},
        {"a float past the range", bitsOf(2.0e10f), false, Kind::UInt, ""},
        {"a 199-byte string", strings.wdbcOffset(text199), true, Kind::Text, text199},
        {"a 200-byte string falls to the number rules", strings.wdbcOffset(text200), true, Kind::Float, ""},
        {"the start of a string", storm, true, Kind::Text, "Stormwind"},
        {"the middle of a string stays a number", storm + 2, true, Kind::Float, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy is taken so the shared builder keeps its rows; the cell checked is field 1 of the
        // last record.
        DBCBuilder table = c.withStrings ? strings : DBCBuilder();
        table.fields(2).row({7, c.value});
        const std::vector<uint8_t> wdbc = table.wdbc();
        const std::string json = jsonOf(wdbc);
        const Json document = Json::parse(json);
        const Json& cell = document["records"].back()[1];
        switch (c.kind) {
            case Kind::Text: EXPECT_EQ(cell, Json(c.text)); break;
            case Kind::UInt:
                EXPECT_TRUE(cell.is_number_unsigned());
                EXPECT_EQ(cell, Json(c.value));
                break;
            case Kind::Float:
                // Widened from single precision: the float's bits come back whole, denormals too.
                ASSERT_TRUE(cell.is_number_float());
                // The double is narrowed back to single precision and must match the stored bits
                // exactly.
                EXPECT_EQ(bitsOf(static_cast<float>(cell.get<double>())), c.value);
                break;
        }
        expectReadsBack(wdbc, json);
    }
}

TEST(DBCToJSON, TextThatIsNotUTF8RaisesBeforeAnythingIsCreated) {
    TempDir dir;
    const std::string source =
        dir.write("Bad.dbc", DBCBuilder().fields(2).row({1, "ok"}).row({2, "caf\xE9"}).wdbc());
    // "caf\xE9" is not valid UTF-8, so the type_error from nlohmann escapes the converter
    // uncaught, and the out folder is never made.
    EXPECT_THROW(convertDBCToJSON(source, dir / "out/Bad.json"), Json::type_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// The four cases are a missing source, an empty source, a truncated source, and a folder standing
// where the output should go.
TEST(DBCToJSON, FailuresWriteNothing) {
    TempDir dir;
    std::vector<uint8_t> cut = DBCBuilder().fields(2).row({1, 2}).wdbc();
    cut.resize(24);
    const std::string good = dir.write("Good.dbc", DBCBuilder().fields(2).row({1, 2}).wdbc());
    const std::string folder = dir.mkdir("taken.json");
    EXPECT_FALSE(convertDBCToJSON(dir / "None.dbc", dir / "None.json"));
    EXPECT_FALSE(convertDBCToJSON(dir.write("Empty.dbc", std::string()), dir / "Empty.json"));
    EXPECT_FALSE(convertDBCToJSON(dir.write("Cut.dbc", cut), dir / "Cut.json"));
    EXPECT_FALSE(convertDBCToJSON(good, folder));
    // Regular files are the only ones checked for a .json extension, because taken.json is a
    // folder that exists on purpose.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.is_regular_file()) {
            EXPECT_NE(entry.path().extension(), ".json") << entry.path();
        }
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST(DBCToJSON, RealTablesReadBackCellForCell) {
    for (const char* name : {"dbc/wowserformat_Light.dbc", "dbc/blizzardry_Sample.dbc"}) {
        SCOPED_TRACE(name);
        const std::string path = varnu::test::realDataPath(name);
        if (path.empty()) GTEST_SKIP() << "real data not available: " << name;
        const std::vector<uint8_t> wdbc = readFileBytes(path);
        const std::string json = jsonOf(wdbc);
        ASSERT_FALSE(json.empty());
        expectReadsBack(wdbc, json);
    }
}
