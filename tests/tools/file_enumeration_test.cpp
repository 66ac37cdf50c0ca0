/*
 * Tests Extractor::enumerateFiles against game folders that the test kits build on disk. The tests
 * cover the order and spelling of the listed names, the filters, external listfiles, and how
 * archives that fail to open, hold nothing, or have damaged hash tables are reported. Each test
 * writes archives under a TempDir and fills Extractor::Options through optionsFor or
 * plainGameOptions. It then calls enumerate, which captures standard output and error around the
 * call, so the exact progress and warning text can be compared. The last test checks the selected
 * table list and the key matching helper on their own.
 */
#include "tools/file_enumeration.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "tests/support/capture.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"
#include "tools/extractor.h"

using varnu::test::MpqBuilder;
using varnu::test::MpqGameFolder;
using varnu::test::StreamCapture;
using varnu::test::TempDir;
using varnu::test::writeWotlkGameFolder;
using varnu::tools::Extractor;

namespace {

// Holds the return value of one enumerateFiles call together with the names it filled and
// everything it printed, so a test can check all of these at once.
struct Enumeration {
    bool ok = false;
    std::vector<std::string> names;
    std::string out;
    std::string err;
};

// Both captures are made before the call, so every line printed during it is caught. The text is
// taken after the call returns, while the captures are still alive.
Enumeration enumerate(const Extractor::Options& options) {
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    Enumeration result;
    result.ok = Extractor::enumerateFiles(options, result.names);
    result.out = out.text();
    result.err = err.text();
    return result;
}

// Locale is left unset, so the listing picks the locale archives itself, as the "Using locale
// archives: enUS" line in the first test shows.
Extractor::Options optionsFor(const MpqGameFolder& game) {
    Extractor::Options options;
    options.dataDir = game.dataDir;
    options.expansion = "wotlk";
    return options;
}

// The options for a game folder of archives alone, its locale named so that the listing does not
// warn about a missing locale folder.
Extractor::Options plainGameOptions(const std::string& dataDir) {
    Extractor::Options options;
    options.dataDir = dataDir;
    options.expansion = "wotlk";
    options.locale = "enUS";
    return options;
}

// Makes name comparisons ignore order. Duplicates also collapse here, which is why the first test
// compares the sizes separately.
std::set<std::string> asSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

}  // namespace

// The size check catches duplicates that the set comparison would hide. The expected output scans
// a[3] down to a[0], highest priority first, and ends with the unique count of 13.
TEST(FileEnumeration, ListsEachFileOnceAsTheWinningArchiveSpellsIt) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    Extractor::Options options = optionsFor(game);
    // Verbose turns on the per-archive "Scanning:" lines that the exact output check below
    // expects.
    options.verbose = true;
    const Enumeration result = enumerate(options);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.names.size(), game.enumeratedNames.size());
    EXPECT_EQ(asSet(result.names), asSet(game.enumeratedNames));
    // Highest priority first: the locale patch's four names, then the patch's two.
    ASSERT_GE(result.names.size(), 6u);
    // Only membership is checked inside each priority group, so slices of the result are compared
    // as sets rather than in sequence.
    EXPECT_EQ(asSet({result.names.begin(), result.names.begin() + 4}),
              asSet({"DBFilesClient\\Spell.dbc", game.hostileNames[0], game.hostileNames[1], game.hostileNames[2]}));
    EXPECT_EQ(asSet({result.names.begin() + 4, result.names.begin() + 6}),
              asSet({"world/maps/azeroth/azeroth_32_48.adt", "Interface\\Icons\\INV_Misc_QuestionMark.BLP"}));
    const auto& a = game.archives;
    // The exact text is compared, so any change in wording or in archive order fails here.
    EXPECT_EQ(result.out, "Using locale archives: enUS\nFound 4 MPQ archives\n  Scanning: " + a[3] +
                              "\n  Scanning: " + a[2] + "\n  Scanning: " + a[1] + "\n  Scanning: " + a[0] +
                              "\nEnumerated 13 unique files\n");
    EXPECT_EQ(result.err, "");
}

// Every case enumerates the same folder afresh. The expected result is either the whole name set,
// when everything is true, or the explicit set.
TEST(FileEnumeration, AppliesTheFilters) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    struct Case {
        const char* name;
        bool skipDbc;
        bool onlySelectedDbc;
        std::vector<std::string> patterns;
        std::set<std::string> expected;  // empty with `everything` for the whole set
        bool everything;
    };
    // These are the three tables under DBFilesClient that skipDbc must drop. Look-alike names
    // elsewhere, such as Interface\Credits.dbc, must survive.
    const std::set<std::string> dbcs = {"DBFilesClient\\Spell.dbc", "DBFilesClient\\Map.dbc",
                                        "DBFilesClient\\Achievement.dbc"};
    // An empty pattern passes every name. Patterns match as archive keys do, so "world\\maps"
    // finds the lower-case slash-spelled name while "World/Maps" finds nothing. Several patterns
    // act as alternatives. skipDbc with onlySelectedDbc leaves nothing, because every selected
    // table is a DBFilesClient table.
    const Case cases[] = {
        {"no filter", false, false, {}, {}, true},
        {"an empty pattern passes everything", false, false, {"nothing\\like\\this", ""}, {}, true},
        {"only the selected tables", false, true, {}, {"DBFilesClient\\Spell.dbc", "DBFilesClient\\Map.dbc"}, false},
        {"skip and select leave nothing", true, true, {}, {}, false},
        {"a pattern written like a key", false, false, {"world\\maps"}, {"world/maps/azeroth/azeroth_32_48.adt"}, false},
        {"a pattern not written like a key", false, false, {"World/Maps"}, {}, false},
        {"any of several patterns", false, false, {"rabbit00", "credits"},
         {"Creature\\Rabbit\\Rabbit00.skin", "Interface\\Credits.dbc"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Extractor::Options options = optionsFor(game);
        options.skipDbc = c.skipDbc;
        options.onlySelectedDbc = c.onlySelectedDbc;
        options.includePatterns = c.patterns;
        const Enumeration result = enumerate(options);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(asSet(result.names), c.everything ? asSet(game.enumeratedNames) : c.expected);
        // The printed summary must match the number of names returned, whichever filter ran.
        EXPECT_NE(result.out.find("Enumerated " + std::to_string(result.names.size()) + " unique files\n"),
                  std::string::npos);
    }

    // Skipping the tables drops DBFilesClient\*.dbc only: not a .dbc.bak, not a .dbc elsewhere.
    Extractor::Options options = optionsFor(game);
    options.skipDbc = true;
    // Starts from the full set and removes only the three DBFilesClient tables.
    std::set<std::string> expected = asSet(game.enumeratedNames);
    for (const std::string& name : dbcs) expected.erase(name);
    EXPECT_EQ(asSet(enumerate(options).names), expected);
}

// The archive is written without its own listfile, so its one file has no usable name until an
// external listfile supplies it.
TEST(FileEnumeration, ExternalListfileNamesUnlistedFiles) {
    TempDir dir;
    MpqBuilder().add("World\\Hidden.txt", std::string("no listfile names me")).withoutListfile().write(dir / "game/common.mpq");
    // The listfile uses CRLF line ends. Its second name matches nothing in the archive and must
    // not appear in the result.
    const std::string listfile = dir.write("names.txt", std::string("World\\Hidden.txt\r\nWorld\\Absent.txt\r\n"));
    Extractor::Options options;
    options.dataDir = dir / "game";
    options.expansion = "wotlk";
    options.locale = "enUS";
    // Unnamed, the file shows only under a name StormLib makes up: it is left out and counted.
    const Enumeration unnamed = enumerate(options);
    EXPECT_TRUE(unnamed.names.empty());
    // The skipped unnamed file is reported on stderr, with its archive path and the count.
    EXPECT_EQ(unnamed.err, "  Left out 1 files without a name in " + (dir / "game/common.mpq") +
                               " (no listfile names them)\n");

    options.listfile = listfile;
    const Enumeration result = enumerate(options);
    EXPECT_EQ(result.names, std::vector<std::string>{"World\\Hidden.txt"});
    // The external listfile line is printed right after the archive count.
    EXPECT_NE(result.out.find("Found 1 MPQ archives\n  Using external listfile: " + listfile + "\n"), std::string::npos);
}

// A file that is not an archive is named on stderr with the reason. Enumeration still succeeds and
// lists what the other archives hold.
TEST(FileEnumeration, NamesAnArchiveThatDoesNotOpen) {
    TempDir dir;
    MpqBuilder().add("a.txt", std::string("a")).write(dir / "game/common.mpq");
    const std::string broken = dir.write("game/patch.mpq", std::string("not an archive at all"));
    const Enumeration result = enumerate(plainGameOptions(dir / "game"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.names, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(result.err, "  Failed to open: " + broken +
                              ": no MPQ header at the start of the file or at any 512-byte boundary in its first 128 MiB\n");
}

TEST(FileEnumeration, ArchivesThatHoldNoFilesAreNotDamaged) {
    // Neither a bare header nor an archive whose every file is deleted holds a file its hash table
    // could miss, whatever that table holds.
    namespace header = varnu::test::mpq_header;
    // The 32-byte header is built by hand. Hash and block tables both sit at offset 32, the
    // header's own end, and every field not set below, entry counts included, stays zero.
    std::vector<uint8_t> bare(32, 0);
    const uint32_t fields[][2] = {{0, 0x1A51504D}, {header::kHeaderSize, 32}, {header::kArchiveSize, 32},
                                  {header::kHashTableOffset, 32}, {header::kBlockTableOffset, 32}};
    for (const auto& [at, value] : fields) {
        // Stores each field little-endian: byte i takes bits 8i to 8i+7, so the value 32 becomes
        // 32, 0, 0, 0.
        for (int i = 0; i < 4; ++i) bare[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    bare[header::kSectorShift] = 3;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> write;
    };
    // When the real data file is absent this path is empty, and that case is skipped further down.
    const std::string realEmpty = varnu::test::realDataPath("mpq/blizzardry_dummy_empty.mpq");
    const Case cases[] = {
        {"bare header", [&bare](const std::string& path) { varnu::writeFileBytes(path, bare.data(), bare.size()); }},
        // The real file stays where it is; the game folder only links to it.
        {"a real archive of a bare header",
         [&realEmpty](const std::string& path) { std::filesystem::create_symlink(realEmpty, path); }},
        {"every file deleted and the hash table zeroed",
         [](const std::string& path) {
             // Writes one file, then clears every block's flags and zeroes the whole hash table.
             // The table is entries × 16 bytes, since each hash entry is 16 bytes.
             MpqBuilder().add("Gone.txt", std::string("gone")).write(path);
             const std::vector<uint8_t> bytes = varnu::readFileBytes(path);
             const uint32_t hashAt = varnu::loadU32LE(bytes.data() + header::kHashTableOffset);
             const uint32_t entries = varnu::loadU32LE(bytes.data() + header::kHashTableEntries);
             varnu::test::setBlockFlags(path, 0);
             varnu::test::patchBytes(path, hashAt, std::vector<uint8_t>(entries * 16, 0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == std::string("a real archive of a bare header") && realEmpty.empty()) continue;
        // Each case gets its own folder, so the archives written by earlier cases cannot leak into
        // it.
        TempDir dir;
        MpqBuilder().add("a.txt", std::string("a")).write(dir / "game/common.mpq");
        c.write(dir / "game/patch.mpq");
        const Enumeration result = enumerate(plainGameOptions(dir / "game"));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.names, std::vector<std::string>{"a.txt"});
        // No warning at all: an archive with nothing in it is not reported as damaged.
        EXPECT_EQ(result.err, "");
    }
}

TEST(FileEnumeration, CountsNamesOfItsOwnListfileTheArchiveCannotFind) {
    TempDir dir;
    const std::string archive = MpqBuilder()
                                    .add("World\\A.txt", std::string("a"))
                                    .add("World\\B.txt", std::string("b"))
                                    .add("World\\C.txt", std::string("c"))
                                    .write(dir / "game/common.mpq");
    // Drops B and C from the hash table while the archive's own listfile still names them. The
    // listing should count those two, warn once, and return only A.
    varnu::test::forgetName(archive, "World\\B.txt");
    varnu::test::forgetName(archive, "World\\C.txt");
    const Enumeration result = enumerate(plainGameOptions(dir / "game"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.names, std::vector<std::string>{"World\\A.txt"});
    EXPECT_EQ(result.err, "  2 names in the (listfile) of " + archive +
                              " lead to no file in it (its hash table may be damaged)\n");
}

// The 32 selected table names are distinct and in a fixed order, checked at four points.
// hasArchiveKey folds case and slash direction before lookup, so "World/Maps\\X.ADT" matches the
// stored key, while a longer name does not.
TEST(FileEnumeration, SelectedTablesAndKeyTest) {
    const std::vector<std::string> names = varnu::tools::selectedDBCNames();
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names.front(), "AreaTable");
    EXPECT_EQ(names[5], "gtBarberShopCostBase");
    EXPECT_EQ(names[20], "Map");
    EXPECT_EQ(names.back(), "WorldMapArea");
    EXPECT_EQ(asSet(names).size(), 32u);

    const std::unordered_set<std::string> keys = {"world\\maps\\x.adt"};
    EXPECT_TRUE(varnu::tools::hasArchiveKey(keys, "World/Maps\\X.ADT"));
    EXPECT_FALSE(varnu::tools::hasArchiveKey(keys, "world\\maps\\x.adt.bak"));
}
