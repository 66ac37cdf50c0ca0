// The wizard page drawn headless on fixture folders: what each frame draws, and what clicking
// its widgets does to the App.

#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/expansion_inventory.h"
#include "tests/assets/job_testing.h"
#include "tests/app/usable_game.h"
#include "tests/support/capture.h"
#include "tests/support/casc_builder.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/paper_harness.h"
#include "tests/support/zip_builder.h"
#include "ui/paper_ui.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::InstallStatus;
using varnu::test::DrawnText;
using varnu::test::FrameRecord;
using varnu::test::PaperHarness;
using varnu::test::TempDir;
using varnu::ui::PaperUI;

namespace {

// These are the page's exact texts; lookups and clicks match a drawn text by its whole string.
const char* const kQuestion3 = "3.  Do you want updated assets?";
const char* const kQuestion4 = "4.  What will happen";
const char* const kNothingBuilt = "Nothing built here yet. This is where the client looks for its assets.";
const char* const kDone = "Done - your assets are ready.";
const char* const kUnfinished = "Finished, but some steps did not complete.";

/// A folder of empty archives named as a game's are: enough for inspection to tell the game.
std::string fakeGame(const TempDir& dir, const std::string& folder, const std::vector<std::string>& archives) {
    // dir.write creates the folder on the way; each archive is an empty file, and the folder's
    // full path is returned for a path field.
    for (const std::string& name : archives) dir.write(folder + "/" + name, "");
    return dir / folder;
}

// These three archive names are what inspection reads as Wrath. The folder name is a parameter, so
// one TempDir can hold the game twice.
std::string wotlkFolder(const TempDir& dir, const std::string& folder = "wotlk") {
    return fakeGame(dir, folder, {"common.mpq", "lichking.mpq", "patch.mpq"});
}

// Writes the files usableGame describes under output, so that scanning output finds a finished
// game with that folder and display name.
void writeUsableGame(const std::string& output, const std::string& folder, const std::string& name) {
    varnu::test::writeTree(output, varnu::test::usableGame(folder, name));
}

/// Sets the flag when it goes out of scope, so a blocked fake stage is let go on every path out
/// of a test before the App's destructor waits for the job.
struct ReleaseOnExit {
    std::atomic<bool>& flag;
    // Tests declare this after the App, so it is destroyed first and the fake stage returns before
    // the App waits on the job.
    ~ReleaseOnExit() { flag = true; }
};

/// The page drawn over a tall window frame by frame, clicked where its texts were drawn.
struct PageRig {
    // Borrowed: the App must outlive the rig.
    App& app;
    PaperHarness h;
    // Passed to app.draw each frame as the page's whole area, from the origin.
    ImVec2 size;

    explicit PageRig(App& a, ImVec2 windowSize = ImVec2(980, 1800)) : app(a), h(windowSize), size(windowSize) {
        // The mouse is parked outside the window so nothing is hovered. The constructor draws one
        // frame so the lookups have a record before the first explicit frame().
        h.mouse(ImVec2(-100, -100), false);
        frame();
    }
    const FrameRecord& frame() {
        // Each call draws the whole page again; the record it returns is the one h.last() hands to
        // every lookup below.
        return h.frame([&](PaperUI& ui) { app.draw(ui, ImVec2(0, 0), size); });
    }
    // Lookups only see the latest frame, so after changing App state a test draws a frame before
    // asking.
    const DrawnText* text(const std::string& label) const { return h.last().find(label); }
    bool drew(const std::string& label) const { return text(label) != nullptr; }
    size_t count(const std::string& label) const { return h.last().findAll(label).size(); }
    bool drewStarting(const std::string& start) const { return h.last().hasTextStarting(start); }
    ImU32 colourOf(const std::string& label) const { return h.last().colourOf(label); }
    /// Presses on the drawn text and lets go in the next frame; false when it is not drawn.
    bool click(const std::string& label) {
        const DrawnText* t = text(label);
        if (t == nullptr) return false;
        // The point is a few pixels inside the text's drawn position, so it falls on the widget
        // rather than on its edge.
        const ImVec2 at(t->pos.x + 3, t->pos.y + 4);
        h.mouse(at, true);
        // Down in one frame and up in the next, so the page sees a press followed by a release.
        frame();
        h.mouse(at, false);
        frame();
        // Moved away so later frames do not hover or press the widget again.
        h.mouse(ImVec2(-100, -100), false);
        return true;
    }
};

// Fills the three path fields directly and then examines them. No frame is drawn here, so the page
// shows the result only from its next frame.
void examine(App& app, const std::string& game, const std::string& second, const std::string& output) {
    app.gamePath.setText(game);
    app.secondPath.setText(second);
    app.outputPath.setText(output);
    app.examineGameFolder();
}

}  // namespace

// ---- Questions -------------------------------------------------------------------------------

TEST(WizardPage, EmptyFieldsAskForTheGameFirst) {
    TempDir dir;
    App app;
    examine(app, "", "", "");
    PageRig rig(app);
    for (const char* line :
         {"1.  Which game's assets do you want to use?", "The World of Warcraft installation to take them from",
          "You can also drag the folder onto this window.", "Where the assets should go", kNothingBuilt,
          "2.  Which game does your server run?", "Choose the installation above first.", "Build my assets",
          "Install a pack...", "Save what I have as a pack"}) {
        // The streamed line names the text that was missing.
        EXPECT_TRUE(rig.drew(line)) << line;
    }
    // Only the game folder's and the output folder's rows are drawn, since no second installation
    // is asked for yet.
    EXPECT_EQ(rig.count("Browse..."), 2u);
    for (const char* absent : {kQuestion3, kQuestion4, "Stop", "Already here:"}) EXPECT_FALSE(rig.drew(absent)) << absent;

    // Neither a build nor a save can start; the output folder's text picks nothing.
    ASSERT_TRUE(rig.click("Build my assets"));
    ASSERT_TRUE(rig.click("Save what I have as a pack"));
    EXPECT_FALSE(app.buildStarted);
    // The job has neither run nor finished.
    EXPECT_FALSE(app.job.running.load() || app.job.finished.load());
    EXPECT_FALSE(app.packing.load());
}

TEST(WizardPage, AGameFolderOffersItsUpdatesWithTheirInstallations) {
    TempDir dir;
    App app;
    examine(app, wotlkFolder(dir), "", dir / "out");
    // The three archive names were enough for inspection to read the game as Wrath.
    ASSERT_EQ(app.gameInspection.expansion, "wotlk");
    PageRig rig(app);
    // A default Palette gives the colours the page draws with, for comparing against.
    const PaperUI::Palette colours;
    EXPECT_EQ(rig.colourOf("Found a game here - 3 archives, readable."), colours.green);
    EXPECT_TRUE(rig.drew("Wrath of the Lich King   3.3.5a     (this is what you pointed at)"));
    EXPECT_TRUE(rig.drew("Cataclysm   4.3.4"));
    EXPECT_TRUE(rig.drew("Vanilla   1.12"));
    // The first frame took the inspected expansion as the chosen game.
    EXPECT_EQ(app.gameId, "wotlk");

    // Every update applies to Wrath: the Cataclysm and the Legion block each once, and the second
    // Legion update points back at the first.
    EXPECT_TRUE(rig.drew(kQuestion3));
    for (const char* line : {"Sharper foliage", "Cataclysm's trees and doodads", "Legion's creatures and doodads",
                             "Legion's player character models", "Uses the same Legion installation as above."}) {
        EXPECT_TRUE(rig.drew(line)) << line;
    }
    // Each installation block is drawn once, though more than one update needs it.
    EXPECT_EQ(rig.count("Your Cataclysm installation"), 1u);
    EXPECT_EQ(rig.count("Your Legion (or later) installation"), 1u);
    EXPECT_EQ(rig.colourOf("Needs a Cataclysm installation as well."), colours.accentDark);
    EXPECT_EQ(rig.colourOf("Needs a Legion or later installation as well."), colours.accentDark);
    // Game, output, Cataclysm and Legion each have their own Browse button.
    EXPECT_EQ(rig.count("Browse..."), 4u);
    EXPECT_FALSE(rig.drew("Check it"));  // only for a Legion installation that is there

    EXPECT_TRUE(rig.drew(kQuestion4));
    EXPECT_EQ(rig.colourOf("1. Extract Wrath of the Lich King"), colours.ink);
    EXPECT_TRUE(rig.drew("About 8 minutes. Nothing is written into your game install."));

    // An update whose need is not met stays ticked, listed as skipped, and holds the build back.
    app.updateIds = {"legion-models"};
    rig.frame();
    // A paragraph's word wrap draws the three blanks before " - skipped" as one.
    EXPECT_EQ(rig.colourOf("2. Legion's creatures and doodads - skipped, no later installation to take models from"),
              colours.inkSoft);
    // The estimate grows from 8 to 26 minutes with this update listed, though it is skipped.
    EXPECT_TRUE(rig.drew("About 26 minutes. Nothing is written into your game install."));
    ASSERT_TRUE(rig.click("Build my assets"));
    // A ticked update with an unmet need keeps the build from starting.
    EXPECT_FALSE(app.buildStarted);
    app.updateIds.clear();

    // Cataclysm chosen: its own trees are not offered, and the Legion block carries the label.
    ASSERT_TRUE(rig.click("Cataclysm   4.3.4"));
    EXPECT_EQ(app.gameId, "cata");
    rig.frame();
    EXPECT_FALSE(rig.drew("Cataclysm's trees and doodads"));
    EXPECT_FALSE(rig.drew("Your Cataclysm installation"));
    EXPECT_EQ(rig.count("Your Legion (or later) installation"), 1u);
    EXPECT_TRUE(rig.drew("Uses the same Legion installation as above."));
    EXPECT_TRUE(rig.drew("1. Extract Cataclysm"));
    EXPECT_TRUE(rig.drew("Wrath of the Lich King   3.3.5a     (this is what you pointed at)"));
}

TEST(WizardPage, TheDetectedGameIsPreselectedOnce) {
    TempDir dir;
    App app;
    // Set beforehand to check that an unknown game leaves it alone.
    app.gameId = "classic";
    examine(app, fakeGame(dir, "unknown", {"a.mpq", "b.mpq"}), "", "");
    PageRig rig(app);
    EXPECT_TRUE(rig.drew("Found 2 archives here, but not which game they are from."));
    EXPECT_EQ(app.gameId, "classic");  // an unknown game preselects nothing
    // The preselection has not been used up yet.
    EXPECT_FALSE(app.gameIdTaken);

    examine(app, wotlkFolder(dir), "", "");
    rig.frame();
    EXPECT_EQ(app.gameId, "wotlk");
    // Marked as taken once a game has been preselected.
    EXPECT_TRUE(app.gameIdTaken);

    examine(app, fakeGame(dir, "tbc", {"common.mpq", "expansion.mpq", "patch.mpq"}), "", "");
    rig.frame();
    // The folder reads as Burning Crusade, but the choice stays because preselection happens only
    // once.
    EXPECT_EQ(app.gameId, "wotlk");
    EXPECT_TRUE(rig.drew("The Burning Crusade   2.4.3     (this is what you pointed at)"));
    EXPECT_TRUE(rig.drew("Wrath of the Lich King   3.3.5a"));
}

TEST(WizardPage, UpdatesAreKeptInTheOrderTheyWereTicked) {
    TempDir dir;
    App app;
    // Any MPQ game serves as the Cataclysm installation.
    examine(app, wotlkFolder(dir), fakeGame(dir, "cata", {"art.mpq", "world.mpq", "expansion3.mpq"}), dir / "out");
    PageRig rig(app);
    EXPECT_FALSE(rig.drew("Needs a Cataclysm installation as well."));
    EXPECT_TRUE(rig.drew("Needs a Legion or later installation as well."));

    ASSERT_TRUE(rig.click("Cataclysm's trees and doodads"));
    ASSERT_TRUE(rig.click("Sharper foliage"));
    // Ids are appended in click order, not page order.
    EXPECT_EQ(app.updateIds, (std::vector<std::string>{"cata-trees", "sharper"}));
    // The label is drawn, so the click returns true, but nothing is ticked.
    ASSERT_TRUE(rig.click("Legion's creatures and doodads"));  // disabled: no Legion installation
    ASSERT_TRUE(rig.click("Cataclysm's trees and doodads"));
    // Unticking removes only that id and keeps the order of the rest.
    EXPECT_EQ(app.updateIds, (std::vector<std::string>{"sharper"}));
    rig.frame();
    // Step 1 is the extraction, so the only update left is listed as step 2.
    EXPECT_TRUE(rig.drew("2. Sharper foliage"));
    EXPECT_FALSE(rig.drew("3. Sharper foliage"));
}

TEST(WizardPage, TypingIntoEitherSecondRowEditsTheFieldOnce) {
    TempDir dir;
    App app;
    // "legio" does not exist, so typing one 'n' names the folder made below.
    examine(app, wotlkFolder(dir), dir / "legio", dir / "out");
    PageRig rig(app);
    // Both rows are shown and both edit secondPath.
    ASSERT_EQ(rig.count("Your Legion (or later) installation") + rig.count("Your Cataclysm installation"), 2u);
    // Created after the first frame, so only the typed path can find it.
    dir.mkdir("legion/Data/data");  // the shape of a later client
    // Focusing the field by its id sends the next key into the second path.
    rig.h.ui().focus("second.path");
    rig.frame();
    rig.h.gui().type('n');
    rig.frame();
    // The character went in once, even though two rows show the same field.
    EXPECT_EQ(app.secondPath.text, dir / "legion");
    // Typing examined the edited path again, which now reads as a later client.
    EXPECT_EQ(app.secondInspection.status, InstallStatus::CascInstall);
    rig.frame();
    // Check it is offered only for a later client's installation that is there.
    EXPECT_TRUE(rig.drew("Check it"));
    EXPECT_TRUE(rig.drew("Reads its file table - about a second."));
}

TEST(WizardPage, CheckItReadsTheStorageAndForgetsItsLastError) {
    TempDir dir;
    App app;
    // indices exists but data/data does not, so reading the storage fails.
    dir.mkdir("legion/Data/indices");  // the shape of a later client, but nothing to read
    examine(app, wotlkFolder(dir), dir / "legion", dir / "out");
    PageRig rig(app);
    ASSERT_TRUE(rig.click("Check it"));
    // A failed check stores its message and stays unchecked.
    EXPECT_FALSE(app.secondChecked);
    const std::string error = "no data/data directory - is this a Warlords or later install?";
    EXPECT_EQ(app.secondCheckMessage, error);
    rig.frame();
    // The button comes back after a failure.
    EXPECT_TRUE(rig.drew("Check it"));  // offered again
    EXPECT_EQ(rig.colourOf(error), PaperUI::Palette().accent);

    // A storage holding one file, written over the same folder.
    varnu::test::CascBuilder().file("creature/bear/bear.m2", 1001, std::vector<uint8_t>(300, 1)).write(dir / "legion");
    ASSERT_TRUE(rig.click("Check it"));
    EXPECT_TRUE(app.secondChecked);
    // A successful check clears the previous error.
    EXPECT_EQ(app.secondCheckMessage, "");
    rig.frame();
    EXPECT_FALSE(rig.drew("Check it"));
    EXPECT_FALSE(rig.drew(error));
    // Only the start of the line is checked.
    EXPECT_TRUE(rig.drewStarting("Read it: 1 files."));
}

// ---- Output folder ---------------------------------------------------------------------------

TEST(WizardPage, WhatTheOutputFolderHoldsNamesTheSaveButton) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> games;  // folder, display name
        const char* closing;
        const char* save;
    };
    const Case cases[] = {
        {"two games", {{"tbc", "Burning Crusade"}, {"wotlk", "Wrath"}}, "The client offers all of them at its login screen.",
         "Save all 2 as one pack"},
        {"one game", {{"wotlk", "Wrath"}},
         "Build another game into this same folder and you can choose between them when the client starts.",
         "Save what I have as a pack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir / "out";
        // Each game is written into the same output folder.
        for (const auto& [folder, name] : c.games) writeUsableGame(out, folder, name);
        App app;
        examine(app, "", "", out);
        PageRig rig(app);
        EXPECT_EQ(rig.colourOf("Already here:"), PaperUI::Palette().green);
        // Each line's text comes from expansionStatusLine, so the test follows its wording.
        for (const ExpansionInfo& entry : scanExpansions(out).entries) {
            EXPECT_TRUE(rig.drew(expansionStatusLine(entry))) << expansionStatusLine(entry);
        }
        EXPECT_TRUE(rig.drew(c.closing));
        EXPECT_FALSE(rig.drew(kNothingBuilt));
        // The save button names the count once there is more than one game.
        EXPECT_TRUE(rig.drew(c.save));
    }
}

TEST(WizardPage, AnOutputFolderWithoutGamesCannotBeSaved) {
    TempDir dir;
    // A game folder exists, but not a finished game.
    dir.mkdir("out/expansions/wotlk/world");  // something, but not a finished game
    App app;
    examine(app, "", "", dir / "out");
    PageRig rig(app);
    EXPECT_TRUE(rig.drew("Already here:"));
    ASSERT_TRUE(rig.click("Save what I have as a pack"));
    // The click returns true, but with no finished game no save starts.
    EXPECT_FALSE(app.packing.load());

    // An output folder that does not exist shows the empty message again.
    examine(app, "", "", dir / "empty");
    rig.frame();
    EXPECT_TRUE(rig.drew(kNothingBuilt));
}

TEST(WizardPage, TheOutputFolderMayNotOverlapAnInstallation) {
    TempDir dir;
    const std::string game = wotlkFolder(dir, "wow");
    // A usable game inside the game folder's Data, so the output really holds something.
    writeUsableGame(dir / "wow/Data/out", "wotlk", "Wrath");
    // The same inside the folder that holds the second installation.
    writeUsableGame(dir / "legion/out", "wotlk", "Wrath");
    dir.mkdir("legion/Data/data");
    struct Case {
        const char* name;
        std::string second;
        std::string output;
        const char* reason;
    };
    const Case cases[] = {
        {"inside the game folder", "", dir / "wow/Data/out",
         "Choose another output folder: it overlaps the game folder, and nothing is ever written into an "
         "installation."},
        {"holding the second installation", dir / "legion/Data", dir / "legion",
         "Choose another output folder: it overlaps the second installation, and nothing is ever written into an "
         "installation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Succeeding services let the build started at the end run through.
        App app(varnu::test::succeedingServices());
        examine(app, game, c.second, c.output);
        PageRig rig(app);
        EXPECT_EQ(rig.colourOf(c.reason), PaperUI::Palette().accentDark);
        for (const char* button : {"Build my assets", "Install a pack...", "Save what I have as a pack"}) {
            // The buttons are drawn, but none of them acts.
            ASSERT_TRUE(rig.click(button)) << button;
        }
        EXPECT_FALSE(app.buildStarted);
        // Install a pack... would otherwise have opened the browser.
        EXPECT_FALSE(app.browser.isOpen);
        EXPECT_FALSE(app.packing.load());

        // Once the output moves out of the installations, the reason goes and the build can start.
        app.outputPath.setText(dir / "elsewhere");
        rig.frame();
        EXPECT_FALSE(rig.drew(c.reason));
        ASSERT_TRUE(rig.click("Build my assets"));
        EXPECT_TRUE(app.buildStarted);
        // The job is waited on so it ends before the App goes out of scope.
        EXPECT_TRUE(varnu::test::waitUntilEnded(app.job));
    }
}

// ---- Building --------------------------------------------------------------------------------

TEST(WizardPage, BuildStartsTheJobWithTheDataFolderAndStopShowsFromTheNextFrame) {
    TempDir dir;
    // The fake extraction blocks until the test sets this.
    std::atomic<bool> release{false};
    std::mutex seenMutex;
    varnu::tools::Extractor::Options seen;
    JobServices services = varnu::test::succeedingServices();
    // Runs on the job's thread, so the options are copied under the mutex.
    services.extract = [&](const varnu::tools::Extractor::Options& options, varnu::tools::ExtractionCounts&) {
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            seen = options;
        }
        // The stage returns waitFor's result once released.
        return varnu::test::waitFor([&] { return release.load(); });
    };
    App app(services);
    // Declared after app, so it is destroyed first and the blocked stage is let go on every path
    // out.
    ReleaseOnExit releaseOnExit{release};
    dir.write("wow/Data/common.mpq", "");
    dir.write("wow/Data/lichking.mpq", "");
    examine(app, dir / "wow", "", dir / "out");
    // The data folder is the Data subfolder that holds the archives.
    ASSERT_EQ(app.gameInspection.dataFolder, dir / "wow/Data");
    PageRig rig(app);

    ASSERT_TRUE(rig.click("Build my assets"));
    EXPECT_TRUE(app.buildStarted);
    // The frames drawn during the click had already decided whether to show Stop.
    EXPECT_FALSE(rig.drew("Stop"));  // the running flag was read before the click
    // Polls until the worker has recorded the options it was given.
    ASSERT_TRUE(varnu::test::waitFor([&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        return !seen.dataDir.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        EXPECT_EQ(seen.dataDir, dir / "wow/Data");
        EXPECT_EQ(seen.outputDir, dir / "out");
    }
    rig.frame();
    EXPECT_TRUE(rig.drew("Stop"));
    EXPECT_TRUE(rig.drew("Extract Wrath of the Lich King"));  // the stage line
    // The log's header for the one stage, with its index and count.
    EXPECT_TRUE(rig.drew("=== [1/1] Extract Wrath of the Lich King"));

    // Stop is noticed once the extraction that has begun is through.
    ASSERT_TRUE(rig.click("Stop"));
    // Stop is pressed while the stage is blocked; the job ends only after release lets the stage
    // return.
    release = true;
    ASSERT_TRUE(varnu::test::waitUntilEnded(app.job));
    rig.frame();
    EXPECT_FALSE(rig.drew("Stop"));
    EXPECT_TRUE(rig.drew(kUnfinished));
}

TEST(WizardPage, TheTestGameFolderBuildsToItsEndThroughThePage) {
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "game");
    App app;
    examine(app, game.root, "", dir / "out");
    PageRig rig(app);
    ASSERT_EQ(app.gameInspection.status, InstallStatus::MpqGame);
    {
        // Captured so the full build's output stays off the test's console.
        varnu::test::StreamCapture out(std::cout);
        varnu::test::StreamCapture err(std::cerr);
        ASSERT_TRUE(rig.click("Build my assets"));
        ASSERT_TRUE(varnu::test::waitUntilEnded(app.job));
    }
    rig.frame();
    EXPECT_EQ(rig.colourOf(kDone), PaperUI::Palette().ink);
    EXPECT_TRUE(rig.drew("done"));  // the log's last line, its indent not seen
    EXPECT_TRUE(app.assetsReady());
    // A finished build writes the game's manifest into the output folder.
    EXPECT_TRUE(fs::is_regular_file(dir / "out/expansions/wotlk/manifest.json"));
}

TEST(WizardPage, TheLogFollowsItsEndWhileTheBuildRunsAndOnceMoreAsItEnds) {
    TempDir dir;
    std::atomic<bool> release{false};
    JobServices services = varnu::test::succeedingServices();
    services.extract = [&](const varnu::tools::Extractor::Options&, varnu::tools::ExtractionCounts&) {
        varnu::test::waitFor([&] { return release.load(); });
        // A failing stage makes the job write its closing lines as it ends.
        return false;  // the job's closing lines come as it ends
    };
    App app(services);
    ReleaseOnExit releaseOnExit{release};
    examine(app, wotlkFolder(dir), "", dir / "out");
    PageRig rig(app);
    ASSERT_TRUE(rig.click("Build my assets"));
    // Appended from the test's thread while the job waits.
    for (int i = 0; i < 60; ++i) app.job.appendLog("line " + std::to_string(i));
    rig.frame();
    // The region learns its content's height from the frame before, so it needs two frames.
    rig.frame();  // the region learns its content's height from the frame before
    EXPECT_TRUE(rig.drew("line 59"));
    EXPECT_FALSE(rig.drew("line 0"));  // only the visible lines are drawn

    app.job.appendLog("line 60");
    rig.frame();
    rig.frame();
    // The view keeps following the end as more lines come.
    EXPECT_TRUE(rig.drew("line 60"));

    release = true;
    ASSERT_TRUE(varnu::test::waitUntilEnded(app.job));
    rig.frame();
    rig.frame();
    // Two more frames let the view follow the closing lines once more.
    EXPECT_TRUE(rig.drew(kUnfinished));
    EXPECT_TRUE(rig.drew("this one is required - stopping here"));  // the last line, in view
    rig.frame();
    for (int i = 61; i < 70; ++i) app.job.appendLog("line " + std::to_string(i));
    rig.frame();
    rig.frame();
    // After the job has ended, new lines no longer move the view.
    EXPECT_FALSE(rig.drew("line 69"));  // afterwards the view stays where it was
    EXPECT_TRUE(rig.drew("this one is required - stopping here"));
}

// ---- Browser ---------------------------------------------------------------------------------

TEST(WizardPage, InstallAPackPicksAZipInTheOutputFolder) {
    TempDir dir;
    // A .zip that is not a pack, and a text file that the filter hides.
    dir.write("out/not-a-pack.zip", "just text");
    dir.write("out/notes.txt", "x");
    App app;
    examine(app, "", "", dir / "out");
    PageRig rig(app);
    ASSERT_TRUE(rig.click("Install a pack..."));
    ASSERT_TRUE(app.browser.isOpen);
    EXPECT_EQ(app.browser.kind, Browser::Kind::File);
    EXPECT_EQ(app.browser.title, "Choose a pack to install");
    EXPECT_EQ(app.browser.filter, ".zip");
    EXPECT_EQ(app.browser.folder, dir / "out");
    EXPECT_EQ(app.browseTarget, BrowseTarget::PackFile);
    rig.frame();
    EXPECT_FALSE(rig.drew("notes.txt"));

    // The page underneath ignores clicks while the browser is open.
    ASSERT_TRUE(rig.click("Save what I have as a pack"));
    EXPECT_FALSE(app.packing.load());

    ASSERT_TRUE(rig.click("not-a-pack.zip"));
    ASSERT_TRUE(rig.click("Open"));
    EXPECT_FALSE(app.browser.isOpen);
    EXPECT_EQ(app.browseTarget, BrowseTarget::None);
    std::string status;
    {
        // workerStatus is read under workerMutex.
        std::lock_guard<std::mutex> lock(app.workerMutex);
        status = app.workerStatus;
    }
    // rfind from 0 checks that the status starts with this text.
    EXPECT_EQ(status.rfind("That does not look like a pack: ", 0), 0u) << status;
    rig.frame();
    EXPECT_EQ(rig.colourOf(status), PaperUI::Palette().inkSoft);
}

TEST(WizardPage, AChosenFolderGoesWhereTheBrowserWasOpenedFor) {
    TempDir dir;
    const std::string game = wotlkFolder(dir);
    for (BrowseTarget target : {BrowseTarget::GameFolder, BrowseTarget::SecondInstall, BrowseTarget::OutputFolder,
                                BrowseTarget::None}) {
        // Printed as an int so each traced case can be told apart.
        SCOPED_TRACE(static_cast<int>(target));
        App app;
        PageRig rig(app);
        varnu::ui::TextField start;
        // The field's text is the browser's starting folder.
        start.setText(game);
        app.browser.start(Browser::Kind::Folder, "Choose", start, "");
        app.browseTarget = target;
        rig.frame();
        ASSERT_TRUE(rig.click("Use this folder"));
        EXPECT_FALSE(app.browser.isOpen);
        EXPECT_EQ(app.browseTarget, BrowseTarget::None);
        // Only the field the browser was opened for gets the folder; None leaves all three empty.
        EXPECT_EQ(app.gamePath.text, target == BrowseTarget::GameFolder ? game : "");
        EXPECT_EQ(app.secondPath.text, target == BrowseTarget::SecondInstall ? game : "");
        EXPECT_EQ(app.outputPath.text, target == BrowseTarget::OutputFolder ? game : "");
        // The two installation folders are examined when either is chosen.
        EXPECT_EQ(app.gameInspection.status,
                  target == BrowseTarget::GameFolder ? InstallStatus::MpqGame : InstallStatus::NoGame);
        EXPECT_EQ(app.secondInspection.status,
                  target == BrowseTarget::SecondInstall ? InstallStatus::MpqGame : InstallStatus::NoGame);
    }
}

// The pack browser is opened first, and the paths change while it is open.
TEST(WizardPage, APackIsNotInstalledOnceTheOutputFolderOverlapsAnInstallation) {
    TempDir dir;
    dir.write("out/pack.zip", "just text");
    App app;
    examine(app, "", "", dir / "out");
    PageRig rig(app);
    ASSERT_TRUE(rig.click("Install a pack..."));
    // A folder dropped on the window while the browser is open goes into the game field.
    examine(app, dir.path(), "", dir / "out");
    ASSERT_TRUE(rig.click("pack.zip"));
    ASSERT_TRUE(rig.click("Open"));
    EXPECT_FALSE(app.browser.isOpen);
    EXPECT_EQ(app.browseTarget, BrowseTarget::None);
    // No install starts and no status is set, because the output folder now overlaps the game
    // folder.
    EXPECT_FALSE(app.installing.load());
    // The lock is held until the test ends.
    std::lock_guard<std::mutex> lock(app.workerMutex);
    EXPECT_EQ(app.workerStatus, "");
}
