// The console mode, mostly as a real process: its lines, its exit codes and its defaults.

#include "app/console_import.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/casc_builder.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_container_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/textured_model.h"

namespace fs = std::filesystem;
using varnu::test::ProcessOptions;
using varnu::test::ProcessResult;
using varnu::test::StreamCapture;
using varnu::test::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

// The reader's message for a later folder without a storage directory, printed after "Could not
// read <folder>: ".
const char* const kNoStorage = "no data/data directory - is this a Warlords or later install?";
// The clean-up summary when there is nothing to clear; it appears on stdout before anything about
// the later installation.
const char* const kNothingCleared = "0 missing texture names cleared from 0 earlier imports; 0 drawn ones left as they are";

/// Runs the program in `dir` with `args` after its name, HOME at dir/home and the logger left at
/// its defaults, so the output is the program's own.
ProcessResult runProgram(const TempDir& dir, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.args = {VARNU_ASSETS_PROGRAM};
    options.args.insert(options.args.end(), args.begin(), args.end());
    // Unlike the command-line tests, the environment is inherited. These entries pin HOME and drop
    // XDG_DATA_HOME and the logger settings, so the caller's own values can change neither the
    // default output folder nor the printed lines.
    options.env = {{"HOME", dir / "home"},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"VARNU_LOG_LEVEL", std::nullopt},
                   {"VARNU_LOG_STDOUT", std::nullopt},
                   {"VARNU_LOG_DEDUPE", std::nullopt}};
    options.workingDirectory = dir.path();
    return varnu::test::runProcess(options);
}

// What an in-process run gives back: whether it failed, and everything it wrote to each stream.
struct Outcome {
    bool failed = false;
    std::string out;
    std::string err;
};

// runImportLater's result is taken as the failure flag. Both streams are captured only for this
// call, and their text is read before the captures go out of scope. The game id defaults to wotlk,
// as the program's does.
Outcome runInProcess(const std::string& later, const std::string& output, const std::string& expansion = "wotlk") {
    StreamCapture out(std::cout), err(std::cerr);
    Outcome outcome;
    outcome.failed = varnu::assets::runImportLater(later, output, expansion);
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

}  // namespace

TEST(ConsoleImport, AMissingExtractionEndsWithExitCodeOne) {
    TempDir dir;
    const std::string later = dir.mkdir("legion");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string root;  // as printed
    };
    // With no output folder given, the default is HOME/.local/share/varnu/Data. An empty output
    // folder leaves the path relative to the working folder. The fourth argument picks the game
    // folder, and a fifth is ignored. Every case exits with 1 and prints one line on stderr.
    const Case cases[] = {
        {"default output and game", {"--import-later", later}, dir / "home/.local/share/varnu/Data/expansions/wotlk"},
        {"given output", {"--import-later", later, dir / "out"}, dir / "out/expansions/wotlk"},
        {"empty output", {"--import-later", later, ""}, "expansions/wotlk"},
        {"given game", {"--import-later", later, dir / "out", "tbc", "ignored"}, dir / "out/expansions/tbc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = runProgram(dir, c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "No extraction at " + c.root + "\n");
    }
    // Looking for a missing extraction under the default folder creates nothing there.
    EXPECT_FALSE(fs::exists(dir / "home/.local"));
}

TEST(ConsoleImport, ALaterFolderWithoutAStorageIsReportedAfterTheCleanUp) {
    TempDir dir;
    const std::string later = dir.mkdir("cata");
    // An empty extraction already exists, so the clean-up runs and prints its summary before the
    // later folder fails to read.
    dir.mkdir("out/expansions/wotlk");
    const ProcessResult result = runProgram(dir, {"--import-later", later, dir / "out"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, std::string(kNothingCleared) + "\n");
    EXPECT_EQ(result.err, "Could not read " + later + ": " + kNoStorage + "\n");
}

TEST(ConsoleImport, ALaterInstallationThatIsNoFolderIsReportedBeforeTheCleanUp) {
    TempDir dir;
    dir.mkdir("out/expansions/wotlk");
    // A path that does not exist and a regular file are both turned away before the clean-up, so
    // stdout stays empty.
    const std::string cases[] = {dir / "nowhere", dir.write("a-file", "not a folder")};
    for (const std::string& later : cases) {
        SCOPED_TRACE(later);
        const ProcessResult result = runProgram(dir, {"--import-later", later, dir / "out"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "No folder at " + later + "\n");
    }
}

TEST(ConsoleImport, ALaterFolderTheUserMayNotReadIsReportedBeforeTheCleanUp) {
    // Only root can start the program as another user, so everyone else skips this test.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as a user who may not read the folder";
    TempDir dir;
    // Opens the temporary folder to the other user; the installation inside it is then set to
    // owner-only access, so the other user may not read it.
    dir.openToEveryone();
    dir.mkdir("out/expansions/wotlk");
    const std::string later = dir.mkdir("locked");
    fs::permissions(later, fs::perms::owner_all);
    ProcessOptions options;
    options.args = {VARNU_ASSETS_PROGRAM, "--import-later", later, dir / "out"};
    options.env = {{"HOME", dir / "home"}, {"VARNU_LOG_LEVEL", std::nullopt}, {"VARNU_LOG_STDOUT", std::nullopt}};
    options.asOtherUser = true;
    const ProcessResult result = varnu::test::runProcess(options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // The system's own text for the refused access follows the folder's name.
    EXPECT_EQ(result.err, "Could not read " + later + ": Permission denied\n");
}

TEST(ConsoleImport, ImportsFromACascStorageAndPrintsBothSummaries) {
    TempDir dir;
    const Bytes laterWolf = varnu::test::texturedModel({{0, 0, "Creature\\Wolf\\Fur.blp"}}, 1000).bytes();
    const Bytes skin = varnu::test::skinDrawing({0});
    // The skin is stored with no name and is reachable only through the skin id listed in the
    // wolf's container.
    varnu::test::CascBuilder()
        .file("creature/wolf/wolf.m2", 1001, varnu::test::M2ContainerBuilder().model(laterWolf).skinIds({4001}).bytes())
        .file("", 4001, skin)
        .file("creature/wolf/fur.blp", 1002, varnu::test::patternBytes(200, 7))
        .write(dir / "legion");
    const std::string root = dir / "out/expansions/wotlk";
    // Two models already in the extraction are what the lines counting models already here report.
    // The wolf is the one the later installation can replace.
    dir.write("out/expansions/wotlk/creature/wolf/wolf.m2", varnu::test::M2Builder(264).headerU32(0x3C, 100).bytes());
    dir.write("out/expansions/wotlk/world/tree.m2", varnu::test::M2Builder(264).headerU32(0x3C, 100).bytes());

    const ProcessResult result = runProgram(dir, {"--import-later", dir / "legion", dir / "out"});
    // The import's own lines come through the printing sink as they are.
    const std::string kCompared = "    2 models already here to compare against\n";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Order of output: the clean-up summary, the storage's file count, one pair of lines per
    // folder looked through, the model totals, then the skin totals.
    EXPECT_EQ(result.out, std::string(kNothingCleared) + "\n" + "3 files in " + (dir / "legion") + "\n" +
                              "looking through creature\n" + kCompared + "looking through world\n" + kCompared +
                              "looking through item\n" + kCompared +
                              "took 1 models, left 0 alone as no better\n" +
                              "0 creature skins brought; earlier imports: 0 dressed, 0 removed as nothing can dress them\n");
    // The extraction's wolf now holds the later model's bytes, and its skin is written beside it
    // as wolf00.skin.
    EXPECT_EQ(varnu::readFileBytes(root + "/creature/wolf/wolf.m2"), laterWolf);
    EXPECT_EQ(varnu::readFileBytes(root + "/creature/wolf/wolf00.skin"), skin);
}

TEST(ConsoleImport, RefusesAnOutputFolderInsideTheLaterInstallation) {
    TempDir dir;
    const std::string later = dir.mkdir("legion");
    // Extractions the run would otherwise find and write into.
    dir.mkdir("legion/expansions/wotlk");
    dir.mkdir("legion/out/expansions/wotlk");
    fs::create_directory_symlink(later, dir / "link");
    struct Case {
        const char* name;
        std::string later;
        std::string output;
        std::string root;
    };
    // Covers the installation itself, a folder inside it, paths spelled with a trailing slash, "."
    // and "..", and an installation reached through a link. The message prints both paths as they
    // were given.
    const Case cases[] = {
        {"the installation itself", later, later, later + "/expansions/wotlk"},
        {"a folder inside it", later, later + "/out", later + "/out/expansions/wotlk"},
        {"written another way", later + "/", dir / "legion/./x/../out", dir / "legion/./x/../out/expansions/wotlk"},
        {"through a link", dir / "link", later + "/out", later + "/out/expansions/wotlk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runInProcess(c.later, c.output);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "Nothing is written into an installation, and " + c.root +
                                   " lies inside the later installation " + c.later + "\n");
    }

    // A sibling whose name merely begins like the installation's is no part of it.
    dir.mkdir("legion2");
    // "legion2" begins with the same letters as "legion" but is not inside it. This run gets past
    // the refusal and stops only at the missing extraction.
    const Outcome sibling = runInProcess(later, dir / "legion2");
    EXPECT_TRUE(sibling.failed);
    EXPECT_EQ(sibling.err, "No extraction at " + (dir / "legion2/expansions/wotlk") + "\n");
}

TEST(ConsoleImport, AnExtractionBehindAFolderWithoutAccessCountsAsMissing) {
    TempDir dir;
    dir.mkdir("locked/out/expansions/wotlk");
    const std::string later = dir.mkdir("legion");
    dir.openToEveryone();
    // The owner-only folder cannot be entered by the other user, so the extraction behind it reads
    // as missing rather than as an error.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    const std::string output = dir / "locked/out";
    // The lambda runs as the other user, and its return value comes back as the code; each number
    // marks which check failed.
    const int code = varnu::test::runAsOtherUser([&] {
        const Outcome outcome = runInProcess(later, output);
        if (!outcome.failed) return 1;
        if (outcome.err != "No extraction at " + output + "/expansions/wotlk\n") return 2;
        return outcome.out.empty() ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
}
