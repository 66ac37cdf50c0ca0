/*
 * Exercises the App's background pack worker. It covers naming a pack file beside the output
 * folder, saving the output folder into a zip and installing that zip elsewhere, and the status
 * lines the worker leaves behind. startPack and startImport launch a thread that keeps
 * App::packing or App::installing set while it runs and writes App::workerStatus under
 * workerMutex, so the tests wait until both flags are clear before reading the status. An import
 * whose pack is refused up front, or a save whose thread cannot start, sets the status at once and
 * leaves no joinable thread. Cases that kill, time out or limit a process run in a child process.
 */
#include "app/pack_worker.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/expansion_inventory.h"
#include "assets/pack_inspector.h"
#include "tests/assets/install/install_world.h"
#include "tests/assets/job_testing.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/working_folder.h"
#include "tests/app/usable_game.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::FileTree;
using varnu::test::TempDir;
using varnu::test::usableGame;
using varnu::test::ZipBuilder;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// This fixed date keeps the expected names stable. tm_year counts from 1900 and tm_mon from zero,
// so 126 and 2 give March 5th, 2026, and the pack names end in 20260305.
std::tm march5th2026() {
    std::tm date{};
    date.tm_year = 2026 - 1900;
    date.tm_mon = 2;
    date.tm_mday = 5;
    return date;
}

// This is the local date at run time. It is needed because startPack takes no date, and the
// expected pack path must match the one that startPack names.
std::tm today() {
    const std::time_t now = std::time(nullptr);
    std::tm date{};
    localtime_r(&now, &date);
    return date;
}

// Returns true once neither a save nor an install is running. Both flags are checked so that one
// helper serves both kinds of job.
bool waitUntilIdle(const App& app) {
    return varnu::test::waitFor([&app] { return !app.packing.load() && !app.installing.load(); });
}

// The lock is needed because the worker thread writes the status while the test reads it.
std::string statusOf(App& app) {
    std::lock_guard<std::mutex> lock(app.workerMutex);
    return app.workerStatus;
}

}  // namespace

// Only an expansion that is complete counts. tbc loses its world file, and cata has only an
// interface file. The name returned is the display name from expansion.json, not the folder name.
// A missing output folder yields no names.
TEST(PackWorker, BuiltNamesCountOnlyUsableGames) {
    TempDir dir;
    FileTree tree = usableGame("wotlk", "Wrath");
    FileTree tbc = usableGame("tbc", "Burning Crusade");
    tbc.erase("expansions/tbc/world/a.txt");  // built, but without "world"
    tree.insert(tbc.begin(), tbc.end());
    tree["expansions/cata/interface/a.txt"] = bytesOf("never built");
    varnu::test::writeTree(dir / "out", tree);
    EXPECT_EQ(builtExpansionNames(dir / "out"), std::vector<std::string>{"Wrath"});
    EXPECT_TRUE(builtExpansionNames(dir / "missing").empty());
}

TEST(PackWorker, PackFileSitsBesideTheOutputFolder) {
    TempDir dir;
    varnu::test::writeTree(dir / "one", usableGame("wotlk", "Wrath"));
    FileTree two = usableGame("wotlk", "Wrath");
    const FileTree tbc = usableGame("tbc", "Burning Crusade");
    two.insert(tbc.begin(), tbc.end());
    varnu::test::writeTree(dir / "two", two);
    struct Case {
        const char* name;
        std::string output;
        std::string path;
        std::string packName;
    };
    // The pack is named varnu-<name>-<YYYYMMDD>.zip in the parent of the output folder. A trailing
    // separator or a trailing "/." still resolves to that same parent. When two usable games are
    // built, the name becomes "universal". A missing folder keeps the name it was given.
    const Case cases[] = {
        {"one game", dir / "one", dir / "varnu-wotlk-sharper-20260305.zip", "wotlk-sharper"},
        {"two games", dir / "two", dir / "varnu-universal-20260305.zip", "universal"},
        {"trailing separator", dir / "one/", dir / "varnu-wotlk-sharper-20260305.zip", "wotlk-sharper"},
        {"trailing dot", dir / "one/.", dir / "varnu-wotlk-sharper-20260305.zip", "wotlk-sharper"},
        {"nothing there", dir / "none", dir / "varnu-wotlk-sharper-20260305.zip", "wotlk-sharper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PackFile pack = packFileFor(c.output, "wotlk-sharper", march5th2026());
        EXPECT_EQ(pack.path, c.path);
        EXPECT_EQ(pack.name, c.packName);
    }

    // An empty output field: the working folder's "Data" is saved into the working folder.
    varnu::test::WorkingFolder inside(dir / "two");
    App app;
    EXPECT_EQ(outputFolderOf(app), (fs::current_path() / "Data").string());
    // The pack lands in the working folder, which is the parent of Data. The two games there sit
    // under two/, not under two/Data, so the name stays "wotlk".
    EXPECT_EQ(packFileFor(outputFolderOf(app), "wotlk", march5th2026()).path,
              (fs::current_path() / "varnu-wotlk-20260305.zip").string());
}

TEST(PackWorker, SavesAndInstallsThroughTheWorker) {
    TempDir dir;
    FileTree tree = usableGame("wotlk", "Wrath");
    tree["expansions/wotlk/world/maps/tile.adt"] = Bytes(3000, 7);
    // The tree holds eight files: the manifest, expansion.json, one file in each required folder
    // and the 3000-byte tile.
    varnu::test::writeTree(dir / "out", tree);

    App saver;
    saver.outputPath.setText(dir / "out");
    const std::string packPath = packFileFor(dir / "out", "wotlk", today()).path;
    startPack(saver, "wotlk");
    ASSERT_TRUE(waitUntilIdle(saver));
    // The save reports nine files but the install reports eight. Every byte count here rounds to
    // 0.0 GB.
    EXPECT_EQ(statusOf(saver), "Saved 9 files - 0.0 GB of assets in a 0.0 GB file. " + packPath);
    // Reading the pack back gives the name passed to startPack.
    EXPECT_EQ(inspectPack(packPath).name, "wotlk");

    App installer;
    installer.outputPath.setText(dir / "installed");
    startImport(installer, packPath);
    ASSERT_TRUE(waitUntilIdle(installer));
    EXPECT_EQ(statusOf(installer), "Installed 8 files - 0.0 GB - into " + (dir / "installed"));
    // The installed tree equals the source tree byte for byte.
    EXPECT_EQ(varnu::test::readTree(dir / "installed"), tree);

    // A failed save says why and leaves the App idle again.
    saver.outputPath.setText(dir / "gone");
    // The same App is reused once it is idle; here the output folder no longer exists.
    startPack(saver, "wotlk");
    ASSERT_TRUE(waitUntilIdle(saver));
    EXPECT_EQ(statusOf(saver), "Could not save: there is nothing at " + (dir / "gone"));
}

TEST(PackWorker, AnInstallThatHadBeenCutOffIsNamedInTheLastLine) {
    TempDir dir;
    ZipBuilder zip;
    zip.deflated("Data/a.txt", bytesOf("a"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    // Cut off as soon as its one file is in place: before the install recorded itself finished.
    const int code = varnu::test::runInChild([&] {
        varnu::test::installWatched(pack, dir / "out", [&](uint64_t, InstallStepKind) {
            if (fs::exists(dir / "out/a.txt")) ::raise(SIGKILL);
            return 0;
        });
        return 0;
    });
    // runInChild reports a child killed by a signal as that signal's number, negated.
    ASSERT_EQ(code, -SIGKILL);

    App installer;
    installer.outputPath.setText(dir / "out");
    startImport(installer, pack);
    ASSERT_TRUE(waitUntilIdle(installer));
    // A fresh App installing into the same folder notices the unfinished earlier install, undoes
    // it, then installs, and says both in one line.
    EXPECT_EQ(statusOf(installer), "Installed 1 files - 0.0 GB - into " + (dir / "out") + " An earlier install into " +
                                       (dir / "out") + " had been cut off; it has now been undone.");
}

TEST(PackWorker, AFileThatIsNoPackStartsNoThread) {
    TempDir dir;
    const std::string text = dir.write("notes.txt", std::string("not a zip at all"));
    // One path holds plain text and the other does not exist. Both are refused with inspectPack's
    // own error, and the output folder is never created.
    for (const std::string& path : {text, dir / "missing.zip"}) {
        SCOPED_TRACE(path);
        App app;
        app.outputPath.setText(dir / "out");
        startImport(app, path);
        EXPECT_FALSE(app.installing.load());
        EXPECT_FALSE(app.worker.joinable());
        EXPECT_EQ(statusOf(app), "That does not look like a pack: " + inspectPack(path).error);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }

    // A named pipe with no writer is refused at once; in a child that an alarm ends, so that a
    // wait fails the test instead of hanging it.
    const std::string pipe = dir / "pipe.zip";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string said = dir / "said.txt";
    const int code = varnu::test::runInChild([&] {
        // If the open of the pipe waits for a writer, the alarm's default action ends the child,
        // and the exit code fails the test.
        alarm(10);
        App app;
        app.outputPath.setText(dir / "out");
        startImport(app, pipe);
        // Return code 1 means the refused pipe still started a worker.
        if (app.installing.load() || app.worker.joinable()) return 1;
        // The status is written to a file because the parent cannot read the child's memory.
        std::ofstream(said) << statusOf(app);
        return 0;
    });
    ASSERT_EQ(code, 0);
    std::ifstream in(said);
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, "That does not look like a pack: That is a named pipe, not a file.");
}

TEST(PackWorker, APackTheInstallWouldRefuseStartsNoThreadAndSaysWhy) {
    TempDir dir;
    const std::string out = dir / "out";
    struct Case {
        const char* title;
        ZipBuilder zip;
        std::string error;  // "<pack>" stands for the pack
    };
    std::vector<Case> cases;
    // Each case builds its own zip. A name containing an empty component is refused as lying
    // outside the target folder.
    cases.push_back({"empty part", {},
                     "That pack contains a path outside the folder it would be installed into, and was not trusted: "
                     "Data/a//b.txt"});
    cases.back().zip.deflated("Data/a//b.txt", bytesOf("b"));
    // "Data/a.txt" and "a.txt" both map to out/a.txt once the "Data/" prefix is dropped, so the
    // pack names one target twice.
    cases.push_back({"one path twice", {}, "<pack> names " + out + "/a.txt twice."});
    cases.back().zip.deflated("Data/a.txt", bytesOf("one"));
    cases.back().zip.deflated("a.txt", bytesOf("two"));
    // The status line shows a name's escape sequence and line breaks escaped, as every message does.
    cases.push_back({"control characters in a name", {}, "Unsupported compression in: Data/\\x1b[2J\\x0d\\x0a.txt"});
    // deflated returns the new entry, and its compression method is overwritten with one the
    // reader refuses.
    cases.back().zip.deflated("Data/\x1b[2J\r\n.txt", bytesOf("c")).method = 14;
    cases.push_back({"a file and a folder of one name", {},
                     "A file and a folder would have the same name, so nothing was installed: " + out + "/f"});
    cases.back().zip.deflated("Data/f", bytesOf("file"));
    cases.back().zip.deflated("Data/f/g", bytesOf("below"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The same p.zip is overwritten in each case.
        const std::string pack = dir.write("p.zip", c.zip.bytes());
        std::string error = c.error;
        // The "<pack>" placeholder, six characters long, is replaced by the real pack path.
        if (error.rfind("<pack>", 0) == 0) error.replace(0, 6, pack);
        App app;
        app.outputPath.setText(out);
        startImport(app, pack);
        EXPECT_FALSE(app.installing.load());
        EXPECT_FALSE(app.worker.joinable());
        EXPECT_EQ(statusOf(app), "That does not look like a pack: " + error);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(PackWorker, StatusLinesUsePlainCountsAndGigabytes) {
    // GB here means bytes divided by 2^30, shown with one decimal: 3 * gib prints 3.0 and gib
    // prints 1.0.
    const uint64_t gib = 1073741824;
    PackResult big;
    big.files = 34567;
    big.bytes = 3 * gib;
    big.packedBytes = gib;
    EXPECT_EQ(savedLine(big, "/p/varnu-x.zip"), "Saved 34567 files - 3.0 GB of assets in a 1.0 GB file. /p/varnu-x.zip");
    // Left-out files get a sentence of their own, with "file"/"it" for one and "files"/"them" for
    // more.
    big.leftOut = 1;
    EXPECT_EQ(savedLine(big, "/p/x.zip"),
              "Saved 34567 files - 3.0 GB of assets in a 1.0 GB file. /p/x.zip Left out 1 file: unfinished, or named so "
              "no install would take it.");
    big.leftOut = 2;
    EXPECT_EQ(savedLine(big, "/p/x.zip"),
              "Saved 34567 files - 3.0 GB of assets in a 1.0 GB file. /p/x.zip Left out 2 files: unfinished, or named "
              "so no install would take them.");
    PackResult small;
    small.files = 12;
    // 53687090 bytes is about 0.04999 of a gigabyte, so it rounds down to 0.0.
    small.bytes = gib / 20 - 1;  // just under 0.05
    EXPECT_EQ(installedLine(small, "/out"), "Installed 12 files - 0.0 GB - into /out");

    // Paths as the disk gives them: their control characters are shown escaped.
    EXPECT_EQ(installedLine(small, "/out\x1b[2J\n"), "Installed 12 files - 0.0 GB - into /out\\x1b[2J\\x0a");
    EXPECT_EQ(savedLine(small, "/p\r.zip"), "Saved 12 files - 0.0 GB of assets in a 0.0 GB file. /p\\x0d.zip");

    const std::string longPath = "/" + std::string(600, 'p');
    // A 601-character path is cut, so the whole line stops at 511 characters.
    EXPECT_EQ(savedLine(small, longPath).size(), 511u);
    EXPECT_EQ(installedLine(small, longPath).size(), 511u);

    PackInfo info;
    info.fileCount = 12;
    // A pack without a name is called "a pack".
    EXPECT_EQ(installStartLine(info), "Installing a pack - 12 files...");
    info.name = "wotlk-sharper";
    info.fileCount = 1200;
    EXPECT_EQ(installStartLine(info), "Installing wotlk-sharper - 1200 files...");
    // Every step of an install counts the files it writes, against one total.
    EXPECT_EQ(installProgressLine(MovesStep::Staging, 64, 39551), "Unpacking 64 of 39551 files...");
    EXPECT_EQ(installProgressLine(MovesStep::Placing, 1024, 39551), "Putting 1024 of 39551 files in place...");
    EXPECT_EQ(installProgressLine(MovesStep::Finishing, 39551, 39551),
              "All 39551 files in place, writing them to the disk...");
    EXPECT_EQ(installProgressLine(MovesStep::ClearingUp, 20000, 39551), "Clearing up after 20000 of 39551 files...");
}

TEST(PackWorker, AWorkerThatCannotStartLeavesTheAppIdle) {
    const int code = varnu::test::runAsUnsharedUser([] {
        // A process limit of zero makes thread creation fail. Running as an unshared user keeps
        // the limit away from the user's other processes.
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) return 1;
        App app;
        app.outputPath.setText("/nonexistent/out");
        startPack(app, "wotlk");
        if (app.packing.load() || app.worker.joinable()) return 2;
        // Codes 1 to 3 tell apart which check failed. The system's reason follows in parentheses.
        return statusOf(app).rfind("Could not save: no worker thread could be started (", 0) == 0 ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
}
