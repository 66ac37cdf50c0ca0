// The job over the real extraction, sharpening, storage and import, on small fixtures.

#include "assets/job.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/game_tables.h"
#include "tests/assets/job_testing.h"
#include "tests/support/capture.h"
#include "tests/support/casc_builder.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

using namespace varnu::assets;
using varnu::test::planOf;
using varnu::test::step;
using varnu::test::StreamCapture;
using varnu::test::TempDir;
using varnu::test::waitUntilEnded;

namespace {

/// Runs `plan` to its end with the extractor's own printing kept out of the test's output.
std::vector<std::string> runQuietly(Job& job, const Profile& plan, const std::string& gameDir,
                                    const std::string& secondDir, const std::string& outputDir) {
    // Both captures live until the function returns, so they cover the whole run on the job's own
    // thread and the wait for it, not only the call to start.
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    // The two trues are hasCataclysm and hasLegion, so no stage here is skipped for want of a
    // second installation; a stage that borrows still has to open the folder it is given.
    job.start(plan, gameDir, secondDir, outputDir, true, true);
    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
    // void; a wait that gives up still records a failure and hands back whatever log there is.
    EXPECT_TRUE(waitUntilEnded(job));
    return job.logLines();
}

/// Whether `log` holds the lines of `expected` in that order, with other lines between them.
::testing::AssertionResult inOrder(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
    // A single forward scan: each expected line is looked for only past the match of the one
    // before it. For example, log {"a", "b", "a", "c"} and expected {"a", "c"} match at 0 and 3,
    // while expected {"c", "a"} fails.
    auto at = log.begin();
    for (const std::string& line : expected) {
        at = std::find(at, log.end(), line);
        if (at == log.end()) return ::testing::AssertionFailure() << "no \"" << line << "\" in its place";
        // Stepping past the match means two equal expected lines need two equal log lines, such as
        // the blank line that opens each stage.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// The lines after the first one equal to `heading`, without the heading itself; empty when no line
// equals it, so a comparison against expected lines then fails rather than passing on the whole
// log.
std::vector<std::string> linesAfter(const std::vector<std::string>& log, const std::string& heading) {
    auto found = std::find(log.begin(), log.end(), heading);
    if (found != log.end()) ++found;
    return std::vector<std::string>(found, log.end());
}

}  // namespace

// A real extraction over an empty folder: the required first stage fails, and the sharpening after
// it never runs.
TEST(JobRealServices, AnEmptyGameFolderStopsTheBuildAtTheExtraction) {
    TempDir dir;
    const std::string game = dir.mkdir("game");
    Job job;
    // The "sharper" option adds a second stage to the wotlk profile, which is why two stage rows
    // are expected below.
    const std::vector<std::string> log =
        runQuietly(job, buildProfile(*findGame("wotlk"), {"sharper"}), game, "", dir / "out");
    // The extractor's own reason stands in the log, between the stage's lines.
    EXPECT_TRUE(inOrder(log, {"", "=== [1/2] Extract Wrath of the Lich King", "    reading " + game,
                              "    writing " + (dir / "out") + "/expansions/wotlk",
                              "    No MPQ archives found in: " + game, "    did not finish",
                              "    this one is required - stopping here"}));
    // Nothing follows the stop line, so no later stage wrote anything.
    EXPECT_EQ(log.back(), "    this one is required - stopping here");
    const std::vector<StageRow> rows = job.stages();
    ASSERT_EQ(rows.size(), 2u);
    // The extraction row is marked done but not ok, and the sharpening row is never reached.
    EXPECT_TRUE(rows[0].done && !rows[0].ok);
    EXPECT_FALSE(rows[1].done);
    EXPECT_FALSE(job.succeeded.load());
    // The failed run left the game folder exactly as empty as it was.
    EXPECT_TRUE(fs::is_empty(game));
}

TEST(JobRealServices, ExtractsAGameAndReportsItsLastCount) {
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "game");
    Job job;
    const std::vector<std::string> log =
        runQuietly(job, buildProfile(*findGame("wotlk"), {}), game.dataDir, "", dir / "out");
    // At least two lines are needed, since the count line is read as the one just before the last.
    ASSERT_GE(log.size(), 2u);
    // Fewer than 128 files: the extractor's final report is its only one, and the first one
    // always gets a line.
    const std::string last = log[log.size() - 2];
    const size_t slash = last.find(" / ");
    ASSERT_NE(slash, std::string::npos) << last;
    EXPECT_EQ(last.substr(0, 4), "    ");
    // A final report reads "    N / N files". For "    37 / 37 files", the part between the indent
    // and " / " is "37", and "37" plus " files" equals what follows " / ", so the last count
    // reached the total.
    EXPECT_EQ(last.substr(4, slash - 4) + " files", last.substr(slash + 3));
    EXPECT_EQ(log.back(), "    done");
    EXPECT_TRUE(job.succeeded.load());
    // The run wrote a manifest under out/expansions/wotlk, the per-expansion layout the job asks
    // the extractor for.
    EXPECT_TRUE(fs::is_regular_file(dir / "out/expansions/wotlk/manifest.json"));
}

TEST(JobRealServices, AnArchiveCutShortIsNamedWithItsReasonInTheLog) {
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "game");
    // The last archive of the folder is halved, so it can no longer be opened while the others
    // still can.
    const std::string cut = game.archives.back();
    fs::resize_file(cut, fs::file_size(cut) / 2);
    Job job;
    const std::vector<std::string> log =
        runQuietly(job, buildProfile(*findGame("wotlk"), {}), game.dataDir, "", dir / "out");
    const auto named = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
        // rfind with a start of 0 is a starts-with test. The extractor's own line reaches the log
        // six spaces deep, four more than the stage's lines.
        return line.rfind("      Failed to open archive: " + cut + ": ", 0) == 0;
    });
    ASSERT_NE(named, log.end());
    EXPECT_GT(named->size(), ("      Failed to open archive: " + cut + ": ").size());  // and why
    // The expected second line is built from the path plus whatever follows the path in the named
    // line. So the summary is followed by the archive's path with the same reason, without the
    // "Failed to open archive:" prefix.
    EXPECT_TRUE(inOrder(log, {"    The extraction is incomplete: 1 of the game's archives would not open",
                              "      " + cut + named->substr(named->find(cut) + cut.size()), "    did not finish",
                              "    this one is required - stopping here"}));
    EXPECT_FALSE(job.succeeded.load());
}

// A real extraction of a two-file archive in which one file is damaged. The extraction counts it
// as missing, and the sharpening after it still runs.
TEST(JobRealServices, FilesThatCouldNotBeReadAreCountedAndTheBuildEndsUnfinished) {
    TempDir dir;
    const std::string text(20000, 'x');
    const std::string archive = varnu::test::MpqBuilder()
                                    .add("World\\Damaged.txt", text)
                                    .add("World\\Whole.txt", std::string("whole"))
                                    .write(dir / "game/Data/common.mpq");
    // Damage is done after the archive is written. The assertions below show that it costs
    // Damaged.txt and leaves Whole.txt readable.
    varnu::test::damageFirstFile(archive, static_cast<uint32_t>(text.size()));
    Job job;
    // A hand-made plan of an extraction that is not required, followed by a sharpening.
    const Profile plan =
        planOf({step(StepKind::Extract, "Extract", Need::Game, "wotlk"), step(StepKind::Sharpen, "Sharper")});
    const std::vector<std::string> log = runQuietly(job, plan, dir / "game/Data", "", dir / "out");
    // The extractor names the file; the count says how much of the extraction is missing, and the
    // later stage still works on what is there.
    EXPECT_TRUE(inOrder(log, {"    1 of 2 files could not be extracted: the extraction is incomplete",
                              "    did not finish", "    carrying on; what is already extracted is kept", "",
                              "=== [2/2] Sharper", "    looking at every model for the textures it draws"}));
    // The final "done" belongs to the sharpening, which ran although the extraction did not
    // finish.
    EXPECT_EQ(log.back(), "    done");
    EXPECT_FALSE(job.succeeded.load());
    // The extracted name is lowercased and its backslash becomes a folder separator:
    // "World\\Whole.txt" lands at world/whole.txt.
    EXPECT_TRUE(fs::is_regular_file(dir / "out/expansions/wotlk/world/whole.txt"));
    EXPECT_FALSE(fs::exists(dir / "out/expansions/wotlk/world/damaged.txt"));
}

TEST(JobRealServices, FilesLostWithAnArchiveCutShortAreCountedAndTheBuildEndsUnfinished) {
    // common-2.MPQ with its tables first, cut where a file's data begin and inside a file's data:
    // the tables still name every file, and those whose data are gone are lost, never unfound.
    constexpr int kFiles = 12;
    // The archive names of files 1 to 12.
    const auto nameOf = [](int file) { return "World\\File" + std::to_string(file) + ".txt"; };
    for (const bool midway : {false, true}) {
        SCOPED_TRACE(midway ? "cut inside a file" : "cut where a file begins");
        TempDir dir;
        // A second archive holding one more file, so the run counts 12 + 1 = 13 files in all.
        varnu::test::MpqBuilder().add("World\\Base.txt", std::string("base")).write(dir / "game/Data/common.mpq");
        varnu::test::MpqBuilder game;
        game.tablesFirst();
        // Each file has its own size (2001 to 2012 bytes) and letter, so no two share their data.
        for (int file = 1; file <= kFiles; ++file) game.add(nameOf(file), std::string(2000 + file, char('a' + file)));
        const std::string archive = game.write(dir / "game/Data/common-2.MPQ");
        // Where file 7's stored data begin and how long they are, read from the written archive.
        const varnu::test::MpqBlock seventh = varnu::test::mpqBlockOf(archive, nameOf(7));
        // Cutting at file 7's data, or halfway into them, loses files 7 to 12. That is 6 of the
        // 13, while file 6 still comes out whole, as the checks below expect.
        fs::resize_file(archive, seventh.offset + (midway ? seventh.storedSize / 2 : 0));
        Job job;
        const std::vector<std::string> log =
            runQuietly(job, planOf({step(StepKind::Extract, "Extract", Need::Game, "wotlk")}), dir / "game", "",
                       dir / "out");
        EXPECT_TRUE(inOrder(log, {"    6 of 13 files could not be extracted: the extraction is incomplete",
                                  "    did not finish", "    carrying on; what is already extracted is kept"}));
        // The window then ends with "Finished, but some steps did not complete."
        EXPECT_TRUE(job.finished.load());
        EXPECT_FALSE(job.succeeded.load());
        EXPECT_TRUE(fs::is_regular_file(dir / "out/expansions/wotlk/world/file6.txt"));
        EXPECT_FALSE(fs::exists(dir / "out/expansions/wotlk/world/file7.txt"));
    }
}

// A sharpening over an output tree that holds no models does nothing and still counts as a
// success.
TEST(JobRealServices, SharpeningATreeWithoutModelsSucceeds) {
    TempDir dir;
    // The tree the sharpening scans is the plan's expansion folder under the output, so it must
    // exist even though it is empty.
    dir.mkdir("out/expansions/wotlk");
    Job job;
    const std::vector<std::string> log =
        runQuietly(job, planOf({step(StepKind::Sharpen, "Sharper foliage")}), "", "", dir / "out");
    // The stage writes exactly these four lines: the scan, its zero totals, the zero results and
    // "done".
    EXPECT_EQ(linesAfter(log, "=== [1/1] Sharper foliage"),
              (std::vector<std::string>{"    looking at every model for the textures it draws",
                                        "    0 foliage models, 0 textures to resample, 0 shared sheets left alone",
                                        "    wrote 0, skipped 0 already done, 0 failed", "    done"}));
    EXPECT_TRUE(job.succeeded.load());
}

TEST(JobRealServices, AnImportFromAFolderWithoutAStorageCarriesOn) {
    struct Case {
        const char* name;
        int32_t need;
        // A reason ending in a space is completed with the second folder's path. For example, "no
        // MPQ archives found in " becomes "no MPQ archives found in <second>", while the CASC
        // reason is used as it stands.
        std::string reason;  // after the second folder's path where it ends in "in "
    };
    const Case cases[] = {
        {"MPQ", Need::Cataclysm, "no MPQ archives found in "},
        {"CASC", Need::LegionOrLater, "no data/data directory - is this a Warlords or later install?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string second = dir.mkdir("second");
        const std::string reason = c.reason.back() == ' ' ? c.reason + second : c.reason;
        Job job;
        // An import from an empty folder, then a sharpening. The import fails but is not required,
        // so the sharpening still runs and the build ends unfinished.
        const std::vector<std::string> log = runQuietly(
            job,
            planOf({step(StepKind::Import, "Borrowed", c.need, "cata", {"world"}), step(StepKind::Sharpen, "Sharper")}),
            "", second, dir / "out");
        // Opening an MPQ source may print a warning of its own, which the log passes on.
        EXPECT_TRUE(inOrder(linesAfter(log, "=== [1/2] Borrowed"),
                            {"    opening " + second, "    could not read it: " + reason, "    did not finish",
                             "    carrying on; what is already extracted is kept", "", "=== [2/2] Sharper",
                             "    looking at every model for the textures it draws",
                             "    0 foliage models, 0 textures to resample, 0 shared sheets left alone",
                             "    wrote 0, skipped 0 already done, 0 failed", "    done"}));
        EXPECT_EQ(log.back(), "    done");
        EXPECT_FALSE(job.succeeded.load());
    }
}

TEST(JobRealServices, AnImportFromACascStorageCountsItsFiles) {
    TempDir dir;
    // A CASC storage holding one file, world/tree.m2, with the id 1001 and 64 bytes of data.
    varnu::test::CascBuilder().file("world/tree.m2", 1001, std::vector<uint8_t>(64, 1)).write(dir / "legion");
    Job job;
    const std::vector<std::string> log = runQuietly(
        job, planOf({step(StepKind::Import, "Legion", Need::LegionOrLater, "", {"world"})}), "", dir / "legion",
        dir / "out");
    const std::vector<std::string> after = linesAfter(log, "=== [1/1] Legion");
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0], "    opening " + (dir / "legion"));
    // The storage's file count is logged right after it is opened, ahead of the category walk.
    EXPECT_EQ(after[1], "    1 files in it");
    EXPECT_EQ(after[2], "    looking through world");
    // The import ends unfinished, yet as a stage that is not required, so the log closes on the
    // carrying-on line.
    EXPECT_EQ(log.back(), "    carrying on; what is already extracted is kept");
    EXPECT_FALSE(job.succeeded.load());
}
