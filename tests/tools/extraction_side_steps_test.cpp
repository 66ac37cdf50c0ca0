/*
 * Tests the two steps that follow an extraction: converting a fixed list of selected tables to
 * CSV, and emitting open-format side files. They are run both straight over a prepared folder and
 * inside a whole run over a generated game folder. tablesStep and sideFilesStep each capture the
 * streams around one call and strip log lines, so the printed summaries can be compared whole. The
 * whole-run tests check three things: the steps print after the manifest line, the table step
 * comes before the side files, and a failed table ends the run before them.
 */
#include "tools/extraction_side_steps.h"

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/capture.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/open_format_sources.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/extraction_run.h"

namespace fs = std::filesystem;
using varnu::test::countOf;
using varnu::test::RunResult;
using varnu::test::StreamCapture;
using varnu::test::TempDir;
using varnu::tools::Extractor;

namespace {

// Number of tables the conversion looks for; each summary adds up to it, as 2 ok plus 30 missing,
// and each table not found prints one missing line.
constexpr size_t kSelectedTables = 32;

// Captures both streams for one call; only standard output loses its log lines, since the exact
// summary is compared, while standard error is searched for lines.
RunResult tablesStep(const Extractor::Options& options, const std::string& outputFolder) {
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    RunResult printed;
    // The step returns true when tables are only missing, and false once one fails to convert.
    printed.ok = varnu::tools::writeSelectedTablesAsCSV(options, outputFolder);
    printed.out = varnu::test::withoutLogLines(out.text());
    printed.err = err.text();
    return printed;
}

// Only standard output is captured, and the step's return value is not looked at.
std::string sideFilesStep(const Extractor::Options& options, const std::string& outputFolder) {
    StreamCapture out(std::cout);
    varnu::tools::writeSideFiles(options, outputFolder);
    return varnu::test::withoutLogLines(out.text());
}

// Only the output folder and expansion are set, since each step is given its input folder as a
// separate argument.
Extractor::Options optionsFor(const std::string& outputDir) {
    Extractor::Options options;
    options.outputDir = outputDir;
    options.expansion = "wotlk";
    return options;
}

}  // namespace

TEST(ExtractionTables, ConvertsTheSelectedTablesThatAreThere) {
    TempDir dir;
    const std::string out = dir / "out";
    Extractor::Options options = optionsFor(out);
    // The extraction writes lower case; a table under its listed name is found as well.
    dir.write("out/dbfilesclient/map.dbc", varnu::test::sampleTableDbc());
    // Written under its listed case, this one still converts to Spell.csv, as the lower-case
    // map.dbc does to Map.csv.
    dir.write("out/dbfilesclient/Spell.dbc", varnu::test::sampleTableDbc());
    // Achievement counts neither as ok nor as missing, so it lies outside the selected list and
    // gets no CSV.
    dir.write("out/dbfilesclient/achievement.dbc", varnu::test::sampleTableDbc());

    RunResult step = tablesStep(options, out);
    EXPECT_TRUE(step.ok);
    EXPECT_EQ(step.out, "Converting selected DBCs to CSV for committing...\nDBC CSV conversion: 2 ok, 30 missing\n");
    // 32 - 2 = 30 missing lines, each quoting the full path with the table's listed case, as
    // AreaTable.dbc shows.
    EXPECT_EQ(countOf(step.err, "  Missing extracted DBC: " + out + "/dbfilesclient/"), kSelectedTables - 2);
    EXPECT_NE(step.err.find("  Missing extracted DBC: " + out + "/dbfilesclient/AreaTable.dbc\n"), std::string::npos);
    // Without a CSV folder the tables go to the game's db folder, whatever the layout.
    EXPECT_TRUE(fs::exists(out + "/expansions/wotlk/db/Map.csv"));
    EXPECT_TRUE(fs::exists(out + "/expansions/wotlk/db/Spell.csv"));
    EXPECT_FALSE(fs::exists(out + "/expansions/wotlk/db/Achievement.csv"));

    // With a CSV folder set, the second run writes the tables straight into it, with no expansion
    // or db subfolder.
    options.csvDir = dir / "csv";
    step = tablesStep(options, out);
    EXPECT_TRUE(step.ok);
    EXPECT_TRUE(fs::exists(dir / "csv/Map.csv"));
    EXPECT_TRUE(fs::exists(dir / "csv/Spell.csv"));
}

// With no tables at all the step still passes; a single table that fails conversion makes it
// return false.
TEST(ExtractionTables, MissingTablesPassButAFailedOneFails) {
    TempDir dir;
    const std::string out = dir / "out";
    RunResult step = tablesStep(optionsFor(out), out);
    EXPECT_TRUE(step.ok);
    EXPECT_EQ(step.out, "Converting selected DBCs to CSV for committing...\nDBC CSV conversion: 0 ok, 32 missing\n");
    EXPECT_EQ(countOf(step.err, "  Missing extracted DBC: "), kSelectedTables);

    // The table magic followed by too few bytes, so conversion of map fails while spell beside it
    // still converts.
    dir.write("out/dbfilesclient/map.dbc", std::string("WDBC cut short"));
    dir.write("out/dbfilesclient/spell.dbc", varnu::test::sampleTableDbc());
    // Summary becomes 1 ok, 30 missing, 1 failed: the failure is counted apart from the missing
    // ones, and the failure line goes to standard error.
    step = tablesStep(optionsFor(out), out);
    EXPECT_FALSE(step.ok);
    EXPECT_EQ(step.out,
              "Converting selected DBCs to CSV for committing...\nDBC CSV conversion: 1 ok, 30 missing, 1 failed\n");
    EXPECT_NE(step.err.find("DBC CSV conversion failed for some files\n"), std::string::npos);
}

// One line is printed per switched-on kind, in fixed order; each broken file is just its four-byte
// magic, so WOM and WOB show a failure beside the sound sample.
TEST(ExtractionSideFiles, PrintsOneLinePerKindSwitchedOn) {
    TempDir dir;
    varnu::test::writeSampleSources(dir / "tree", "s");
    dir.write("tree/broken.m2", std::string("MD20"));
    dir.write("tree/broken.wmo", std::string("MVER"));
    Extractor::Options options = optionsFor(dir.path());
    options.emitPng = options.emitJson = options.emitWom = options.emitWob = true;
    EXPECT_EQ(sideFilesStep(options, dir / "tree"),
              "Emitting varnu open-format side-files...\n"
              "  PNG (BLP→PNG)     : 1 ok\n"
              "  JSON (DBC→JSON)   : 1 ok\n"
              "  WOM (M2→WOM)      : 1 ok, 1 failed\n"
              "  WOB (WMO→WOB)     : 1 ok, 1 failed\n");

    // Only terrain is switched on, so only the terrain line follows the heading.
    const Extractor::Options terrainOnly = [&] {
        Extractor::Options only = optionsFor(dir.path());
        only.emitTerrain = true;
        return only;
    }();
    // Three empty tiles named in the name_x_y pattern, all of which fail, giving 0 ok, 3 failed.
    for (const char* name : {"a_1_1.adt", "b_1_2.adt", "c_1_3.adt"}) dir.write(std::string("tiles/") + name, "");
    EXPECT_EQ(sideFilesStep(terrainOnly, dir / "tiles"),
              "Emitting varnu open-format side-files...\n  WHM/WOT/WOC (ADT) : 0 ok, 3 failed\n");
}

TEST(ExtractionRun, EverySwitchOnOverAGameFolder) {
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "game");
    // A later patch brings sources of every kind, and replaces two of the selected tables.
    varnu::test::MpqBuilder()
        .add("DBFilesClient\\Map.dbc", varnu::test::sampleTableDbc())
        .add("DBFilesClient\\Spell.dbc", varnu::test::sampleTableDbc())
        .add("Textures\\Stone.blp", varnu::test::sampleTextureBlp())
        .add("Creature\\Rabbit\\Rabbit.M2", varnu::test::sampleModelM2())
        .add("Creature\\Rabbit\\Rabbit00.skin", varnu::test::sampleModelSkin())
        .add("World\\Wmo\\Hut.wmo", varnu::test::sampleBuildingRoot(2))
        .add("World\\Wmo\\Hut_000.wmo", varnu::test::sampleBuildingGroup())
        .add("World\\Wmo\\Hut_001.wmo", varnu::test::sampleBuildingGroup())
        .add("World\\Maps\\Azeroth\\Azeroth_32_48.adt", varnu::test::sampleTerrainAdt())
        .write(game.dataDir + "/patch-2.mpq");

    // One worker, as buildOptions sets, so the printed lines come in a fixed order and the
    // transcript can be matched exactly.
    Extractor::Options options = varnu::test::buildOptions(game.root, dir / "out");
    options.dbcToCsv = true;
    options.emitPng = options.emitJson = options.emitWom = options.emitWob = options.emitTerrain = true;
    const RunResult run = varnu::test::runExtraction(options);
    ASSERT_TRUE(run.ok) << run.err;

    const std::string out = dir / "out/expansions/wotlk";
    const std::string printed = varnu::test::withoutLogLines(run.out);
    const size_t manifestLine = printed.find("Wrote manifest: ");
    ASSERT_NE(manifestLine, std::string::npos);
    // Skips to the line after the manifest line; the regex below then pins every later line, with
    // parentheses escaped and any minutes and seconds allowed in the final Done line.
    const std::string tail = printed.substr(printed.find('\n', manifestLine) + 1);
    // The patch's Map and Spell convert; the fixture's Achievement.dbc and Interface\Credits.dbc
    // are no tables, and its terrain tile is text.
    EXPECT_TRUE(std::regex_match(tail, std::regex("Converting selected DBCs to CSV for committing...\n"
                                                  "DBC CSV conversion: 2 ok, 30 missing\n"
                                                  "Emitting varnu open-format side-files...\n"
                                                  "  PNG \\(BLP→PNG\\)     : 1 ok\n"
                                                  "  JSON \\(DBC→JSON\\)   : 2 ok, 2 failed\n"
                                                  "  WOM \\(M2→WOM\\)      : 1 ok\n"
                                                  "  WOB \\(WMO→WOB\\)     : 1 ok\n"
                                                  "  WHM/WOT/WOC \\(ADT\\) : 1 ok\n"
                                                  "Done in [0-9]+m [0-9]+s\n")))
        << tail;
    // Side files land under lower-case paths beside the extracted files, while the CSVs go to db
    // with the tables' listed case.
    for (const char* written : {"textures/stone.png", "dbfilesclient/map.json", "dbfilesclient/spell.json",
                                "creature/rabbit/rabbit.wom", "world/wmo/hut.wob", "world/maps/azeroth/azeroth_32_48.whm",
                                "world/maps/azeroth/azeroth_32_48.wot", "world/maps/azeroth/azeroth_32_48.woc",
                                "db/Map.csv", "db/Spell.csv"}) {
        EXPECT_TRUE(fs::exists(out + "/" + written)) << written;
    }
}

// The fixture alone yields two selected tables that fail to convert, so the run returns false and
// stops at the table step.
TEST(ExtractionRun, AFailedTableEndsTheRunBeforeTheSideFiles) {
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "game");
    Extractor::Options options = varnu::test::buildOptions(game.root, dir / "out");
    options.dbcToCsv = true;
    options.emitJson = true;
    const RunResult run = varnu::test::runExtraction(options);
    EXPECT_FALSE(run.ok);
    // Without the patch the failures show as 2 failed next to 30 missing, with none converted.
    EXPECT_NE(run.out.find("DBC CSV conversion: 0 ok, 30 missing, 2 failed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("DBC CSV conversion failed for some files\n"), std::string::npos);
    // Neither the side-file heading nor the Done line is printed, and no JSON is written even
    // though emitJson is on.
    EXPECT_EQ(run.out.find("Emitting"), std::string::npos);
    EXPECT_EQ(run.out.find("Done in"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out/expansions/wotlk/dbfilesclient/map.json"));
}
