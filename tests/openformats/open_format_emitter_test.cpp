/*
 * Checks emitOpenFormats. It walks a folder recursively and picks sources by extension, skipping
 * WMO group files. For each switched-on kind it writes PNG, JSON, WOM, WOB or the three terrain
 * files beside the source. Successes and failures are added to an OpenFormatStats passed by
 * reference, on top of the counts it already holds. Jobs run on worker threads, and with
 * skipUpToDate a source whose output is not older is only counted as skipped. Errors from the walk
 * or from starting a thread reach the caller, while an exception inside a job is counted as that
 * job's failure.
 */
#include "openformats/open_format_emitter.h"

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/open_format_sources.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using varnu::tools::emitOpenFormats;
using varnu::tools::OpenFormatStats;
using varnu::test::TempDir;

namespace {

struct Switches {
    // The field order matches the png, json, wom, wob and terrain arguments of emitOpenFormats.
    bool png = false, json = false, wom = false, wob = false, terrain = false;
};
constexpr Switches kAll{true, true, true, true, true};

// The stats are taken by value so a case can seed nonzero counts. The emitter adds into the copy,
// which is returned.
OpenFormatStats emit(const std::string& folder, Switches on, uint32_t threads = 2, bool skipUpToDate = false,
                     OpenFormatStats stats = {}) {
    emitOpenFormats(folder, on.png, on.json, on.wom, on.wob, on.terrain, stats, threads, skipUpToDate);
    return stats;
}

std::vector<uint32_t> countsOf(const OpenFormatStats& s) {
    // The literal 13-number vectors below follow exactly this counter order.
    return {s.pngOk,     s.pngFailed,     s.jsonOk,          s.jsonFailed,          s.womOk,
            s.womFailed, s.wobOk,         s.wobFailed,       s.terrainOk,           s.terrainFailed,
            s.terrainOkMirror, s.terrainFailedMirror, s.skippedUpToDate};
}

// Every regular file below `folder`, relative and sorted.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Paths are relative and use forward slashes, so the expected lists read the same on any
        // host.
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void setTime(const std::string& path, fs::file_time_type time) { fs::last_write_time(path, time); }

// The threads of this process.
unsigned ownThreads() {
    // Reads the Linux "Threads:" line; stoul skips the spaces after the 8-character label. It
    // returns 0 when the line is missing.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(8)));
    }
    return 0;
}

}  // namespace

// Extensions match in any case. The symlink is followed and gets its own PNG, so PNG counts 2.
// castle_000 is a group and is skipped, while castle_12 is converted, so WOB counts 2. Each tile
// counts once in terrainOk and once in its mirror. notes.txt and the extensionless "blp" are
// ignored.
TEST(OpenFormatEmitter, ChoosesSourcesByExtensionAndSkipsGroupFiles) {
    TempDir dir;
    const std::vector<uint8_t> group = varnu::test::sampleBuildingGroup();
    dir.write("tex/Foo.BLP", varnu::test::sampleTextureBlp());
    dir.write("db/Area.dbc", varnu::test::sampleTableDbc());
    dir.write("m/Tree.M2", varnu::test::sampleModelM2());
    dir.write("m/Tree00.skin", varnu::test::sampleModelSkin());
    dir.write("w/castle.wmo", varnu::test::sampleBuildingRoot(1));
    dir.write("w/castle_000.wmo", group);
    dir.write("w/castle_12.wmo", varnu::test::sampleBuildingRoot(1));
    dir.write("maps/Tile_1_2.ADT", varnu::test::sampleTerrainAdt());
    dir.write("notes.txt", std::string("not a source"));
    dir.write("blp", std::string("no extension"));
    fs::create_symlink(dir / "tex/Foo.BLP", dir / "tex/linked.blp");

    const OpenFormatStats stats = emit(dir.path(), kAll);
    EXPECT_EQ(countsOf(stats), (std::vector<uint32_t>{2, 0, 1, 0, 1, 0, 2, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(filesBelow(dir.path()),
              (std::vector<std::string>{"blp", "db/Area.dbc", "db/Area.json", "m/Tree.M2", "m/Tree.wom", "m/Tree00.skin",
                                        "maps/Tile_1_2.ADT", "maps/Tile_1_2.whm", "maps/Tile_1_2.woc",
                                        "maps/Tile_1_2.wot", "notes.txt", "tex/Foo.BLP", "tex/Foo.png", "tex/linked.blp", "tex/linked.png",
                                        "w/castle.wmo", "w/castle.wob", "w/castle_000.wmo", "w/castle_12.wmo",
                                        "w/castle_12.wob"}));
}

// As the cases show, a group name ends in an underscore and exactly three digits before .wmo, in
// any case. "_000.wmo" counts, while "000.wmo", "_00.wmo" and "castle_0000.wmo" do not.
TEST(OpenFormatEmitter, OnlyAnUnderscoreAndThreeDigitsMarkAGroupFile) {
    const struct {
        const char* name;
        bool group;
    } cases[] = {
        {"castle_000.wmo", true},  {"X_999.WMO", true},       {"_000.wmo", true},       {"tent_inn.wmo", false},
        {"a_12x.wmo", false},      {"castle_abc.wmo", false}, {"castle_12.wmo", false}, {"castle_0000.wmo", false},
        {"castle_-12.wmo", false}, {"a.wmo", false},          {"000.wmo", false},       {"_00.wmo", false},
    };
    TempDir dir;
    // Every file is a valid root, so a name taken for a group file is the only way to lose one.
    for (const auto& c : cases) dir.write(c.name, varnu::test::sampleBuildingRoot(1));
    const OpenFormatStats stats = emit(dir.path(), Switches{false, false, false, true, false});
    uint32_t roots = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // Drops the 4-character ".wmo" to find the .wob that a root would produce.
        EXPECT_EQ(fs::exists(dir / (name.substr(0, name.size() - 4) + ".wob")), !c.group);
        if (!c.group) ++roots;
    }
    EXPECT_EQ(stats.wobOk, roots);
    EXPECT_EQ(stats.wobFailed, 0u);
}

TEST(OpenFormatEmitter, ConvertsOnlyTheKindsSwitchedOn) {
    const struct {
        const char* name;
        Switches on;
        std::vector<std::string> outputs;
    } cases[] = {
        {"png", {true, false, false, false, false}, {"s.png"}},
        {"json", {false, true, false, false, false}, {"s.json"}},
        {"wom", {false, false, true, false, false}, {"s.wom"}},
        {"wob", {false, false, false, true, false}, {"s.wob"}},
        {"terrain", {false, false, false, false, true}, {"s_32_48.whm", "s_32_48.woc", "s_32_48.wot"}},
        {"wom and png", {true, false, true, false, false}, {"s.png", "s.wom"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The helper writes one source of each kind under the stem "s"; the terrain tile's name,
        // s_32_48, comes from it.
        const std::vector<std::string> sources = varnu::test::writeSampleSources(dir.path(), "s");
        const std::vector<std::string> before = filesBelow(dir.path());
        emit(dir.path(), c.on);
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), c.outputs.begin(), c.outputs.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesBelow(dir.path()), expected);
    }
}

TEST(OpenFormatEmitter, DoesNothingWithoutAFolderOrASwitch) {
    TempDir dir;
    varnu::test::writeSampleSources(dir.path(), "s");
    const std::vector<std::string> before = filesBelow(dir.path());
    OpenFormatStats seeded;
    seeded.pngOk = 7;
    seeded.skippedUpToDate = 3;
    // With no switch, and with a missing folder, the seeded counts come back unchanged and no file
    // is written; a missing folder does not throw.
    EXPECT_EQ(countsOf(emit(dir.path(), Switches{}, 2, true, seeded)), countsOf(seeded));
    EXPECT_EQ(countsOf(emit(dir / "missing", kAll, 2, true, seeded)), countsOf(seeded));
    EXPECT_EQ(filesBelow(dir.path()), before);
}

TEST(OpenFormatEmitter, SkipsSourcesWhoseOutputIsUpToDate) {
    TempDir dir;
    const std::string source = dir.write("Area.dbc", varnu::test::sampleTableDbc());
    const std::string output = dir / "Area.json";
    const Switches json{false, true, false, false, false};
    // The first run has no output yet, so the source is converted.
    EXPECT_EQ(emit(dir.path(), json, 1, true).jsonOk, 1u);

    const fs::file_time_type now = fs::file_time_type::clock::now();
    setTime(source, now);
    setTime(output, now);
    // Equal times count as up to date, and each skipped source adds one to skippedUpToDate.
    OpenFormatStats stats = emit(dir.path(), json, 1, true);
    EXPECT_EQ(countsOf(stats), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // Passing the previous stats in shows that skips add up, 1 + 1 = 2.
    stats = emit(dir.path(), json, 1, true, stats);
    EXPECT_EQ(stats.skippedUpToDate, 2u);

    // Once the output is older than its source, it is converted again.
    setTime(output, now - std::chrono::seconds(10));
    stats = emit(dir.path(), json, 1, true);
    EXPECT_EQ(stats.jsonOk, 1u);
    EXPECT_EQ(stats.skippedUpToDate, 0u);
    // Without the test every source is converted again.
    stats = emit(dir.path(), json, 1, false);
    EXPECT_EQ(stats.jsonOk, 1u);
    EXPECT_EQ(stats.skippedUpToDate, 0u);
}

// Only the .whm time is compared. With .wot and .woc deleted, the tile is still skipped and the
// .wot is not recreated.
TEST(OpenFormatEmitter, TerrainIsUpToDateByItsHeightFileAlone) {
    TempDir dir;
    dir.write("Azeroth_32_48.adt", varnu::test::sampleTerrainAdt());
    const Switches terrain{false, false, false, false, true};
    EXPECT_EQ(emit(dir.path(), terrain, 1, true).terrainOk, 1u);
    fs::remove(dir / "Azeroth_32_48.wot");
    fs::remove(dir / "Azeroth_32_48.woc");
    const fs::file_time_type now = fs::file_time_type::clock::now();
    setTime(dir / "Azeroth_32_48.adt", now);
    setTime(dir / "Azeroth_32_48.whm", now);
    EXPECT_EQ(countsOf(emit(dir.path(), terrain, 1, true)),
              (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(fs::exists(dir / "Azeroth_32_48.wot"));
}

// Each tile adds to both terrainOk and terrainOkMirror, and the empty tile fails in both failed
// counts. terrainOk shows 10 + 3 = 13, while the unseeded mirror shows 3.
TEST(OpenFormatEmitter, TerrainCountsGoToBothPairs) {
    TempDir dir;
    for (const char* name : {"a_1_1.adt", "a_1_2.adt", "a_1_3.adt"}) dir.write(name, varnu::test::sampleTerrainAdt());
    dir.write("empty_1_4.adt", std::vector<uint8_t>{});
    OpenFormatStats seeded;
    seeded.terrainOk = 10;
    const OpenFormatStats stats = emit(dir.path(), kAll, 4, false, seeded);
    EXPECT_EQ(countsOf(stats), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 13, 1, 3, 1, 0}));
}

TEST(OpenFormatEmitter, SpareWorkersEndWithoutWork) {
    TempDir dir;
    dir.write("a/One.dbc", varnu::test::sampleTableDbc());
    dir.write("b/Two.dbc", varnu::test::sampleTableDbc());
    // Eight workers for two jobs must still finish, and the spare workers must end.
    const OpenFormatStats stats = emit(dir.path(), kAll, 8);
    EXPECT_EQ(countsOf(stats), (std::vector<uint32_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Zero threads still converts both sources, with skipping off, giving the same counts.
    EXPECT_EQ(countsOf(emit(dir.path(), kAll, 0)), countsOf(stats));
}

TEST(OpenFormatEmitter, AnExceptionInAJobCountsAsItsFailure) {
    TempDir dir;
    // The non-UTF-8 text makes the JSON job throw. The worker logs one ERROR line and counts a
    // jsonFailed, while the other jobs still succeed.
    dir.write("Bad.dbc", varnu::test::DBCBuilder().fields(2).row({1, "caf\xe9"}).row({2, "tea"}).wdbc());
    dir.write("Good.dbc", varnu::test::sampleTableDbc());
    dir.write("Good.blp", varnu::test::sampleTextureBlp());
    varnu::test::LogCapture log;
    const OpenFormatStats stats = emit(dir.path(), kAll, 3);
    EXPECT_EQ(countsOf(stats), (std::vector<uint32_t>{1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    size_t errors = 0;
    for (const varnu::test::LogLine& line : log.lines()) {
        if (line.level == "ERROR" && line.message.rfind("Unhandled exception in worker: ", 0) == 0) ++errors;
    }
    EXPECT_EQ(errors, 1u);
    EXPECT_FALSE(fs::exists(dir / "Bad.json"));
    EXPECT_TRUE(fs::exists(dir / "Good.json"));
}

TEST(OpenFormatEmitter, FailuresOfTheWalkAndOfWorkerStartsReachTheCaller) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) dir.write("many/t" + std::to_string(i) + ".dbc", varnu::test::sampleTableDbc());
    dir.write("walled/inner/t.dbc", varnu::test::sampleTableDbc());
    // Opening the tree lets the other user reach it; walled is then closed to everyone but its
    // owner.
    dir.openToEveryone();
    fs::permissions(dir / "walled", fs::perms::owner_all);

    // Inside the child, an unreadable folder makes the walk throw filesystem_error before anything
    // is written inside it.
    const int code = varnu::test::runAsUnsharedUser([&] {
        OpenFormatStats stats;
        try {
            emitOpenFormats(dir / "walled", false, true, false, false, false, stats, 2, false);
            return 1;
        } catch (const fs::filesystem_error&) {
        }
        std::error_code error;
        if (fs::exists(dir / "walled/inner/t.json", error)) return 2;

        // Room for this process's threads and one more: one worker starts, the second cannot.
        const rlimit limit{ownThreads() + 1, ownThreads() + 1};
        // A thread-count limit makes starting a later worker throw std::system_error out of the
        // call.
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 3;
        try {
            emitOpenFormats(dir / "many", false, true, false, false, false, stats, 8, false);
            return 4;
        } catch (const std::system_error&) {
        }
        // The worker that did start may already have converted some files, but no job may be
        // counted as failed.
        return stats.jsonFailed == 0 && stats.jsonOk <= 40 ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
}
