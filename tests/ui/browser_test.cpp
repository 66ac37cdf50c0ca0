/*
 * Exercises the file and folder picker through its public state and its drawn frames. start picks
 * the first folder from the field text, then HOME, then USERPROFILE, then the working folder, and
 * lists it once: directories first, hidden names left out, and files kept by a case-insensitive
 * end match. BrowserRig draws the dialog in a headless harness and clicks where a label was drawn,
 * so a test must start or open the browser and draw a frame before it presses anything.
 * EnvironmentValue and WorkingFolder set process-wide values, which each case changes in turn.
 */
#include "ui/browser.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/paper_harness.h"
#include "tests/support/working_folder.h"
#include "ui/paper_ui.h"
#include "ui/text_field.h"

using varnu::assets::Browser;
using varnu::assets::entryLess;
using varnu::test::DrawnText;
using varnu::test::PaperHarness;
using varnu::test::TempDir;
using varnu::ui::PaperUI;
using varnu::ui::TextField;
using varnu::ui::withAlpha;

namespace fs = std::filesystem;

namespace {

// Matched word for word, both in browser.error and inside the drawn folder line.
const char* const kCannotRead = "Cannot read this folder.";

/// Sets (or unsets, for nullopt) an environment variable until the end of the scope.
class EnvironmentValue {
public:
    // Saves any current value before changing it, so the destructor can put it back. An empty
    // string sets the variable to empty instead of unsetting it, and the start-folder cases rely
    // on that difference.
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // A variable that was unset before the guard is unset again, not left empty.
    ~EnvironmentValue() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    // A copy would restore the old value a second time when it was destroyed, so copying is
    // deleted.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    // Keeps the caller's pointer, not a copy; the tests pass string literals, which outlive the
    // guard.
    const char* name_;
    std::optional<std::string> old_;
};

// start takes a TextField rather than a string, so each case wraps its path in one.
TextField fieldWith(const std::string& text) {
    TextField field;
    field.setText(text);
    return field;
}

std::vector<std::string> rowLabels(const Browser& browser) {
    std::vector<std::string> labels;
    // Adds "/" after directory names, matching the drawn row labels that press looks up (for
    // example "alpha/").
    for (const Browser::Entry& e : browser.entries) labels.push_back(e.isDirectory ? e.name + "/" : e.name);
    return labels;
}

/// The listing fixture: three directories and four files, hidden ones among both.
void makeListingFixture(const TempDir& dir) {
    for (const char* folder : {"Beta", "alpha", ".cache"}) dir.mkdir(folder);
    // "a.zip.part" checks that the filter must match the end of the name, and "b.ZIP" checks that
    // letter case is ignored.
    for (const char* file : {"b.ZIP", "a.zip.part", "notes", ".hidden.zip"}) dir.write(file, "x");
}

/// An open browser drawn frame by frame, clicked where its texts were drawn.
struct BrowserRig {
    PaperHarness h;
    Browser browser;
    bool picked = false;
    // Starts as "untouched", so a test can tell that the browser wrote nothing.
    std::string out = "untouched";

    // Parks the released mouse off-screen, so the first frame neither hovers nor clicks anything.
    BrowserRig() { h.mouse(ImVec2(-100, -100), false); }
    void frame() {
        // Overwritten on every frame, so picked only holds the result of the latest draw.
        h.frame([&](PaperUI& ui) { picked = browser.draw(ui, &out); });
    }
    // Searches only the last frame, so a label must have been drawn in that frame to be found.
    const DrawnText* text(const std::string& label) const { return h.last().find(label); }
    /// Whether a text that begins with `start` was drawn.
    bool drewLineStarting(const std::string& start) const { return h.last().hasTextStarting(start); }
    ImU32 colourOf(const std::string& label) const { return h.last().colourOf(label); }
    /// Presses on the drawn text; false when it is not drawn.
    bool press(const std::string& label, bool release = true) {
        const DrawnText* t = text(label);
        if (t == nullptr) return false;
        // Aims 3 and 4 pixels inside the text's top-left corner, so the point falls within the
        // label.
        const ImVec2 at(t->pos.x + 3, t->pos.y + 4);
        // Button-down and button-up each get their own frame, so the UI sees the press and then
        // the release. With release false the button stays held, which ends a double click on its
        // second press.
        h.mouse(at, true);
        frame();
        if (release) {
            h.mouse(at, false);
            frame();
        }
        return true;
    }
    bool doubleClick(const std::string& label) {
        // Both presses run at the default frame step of 1/60 s, well inside the double-click time.
        if (!press(label) || !press(label)) return false;
        // Let the double-click time run out, so the next click counts as a first one.
        h.gui().setDeltaTime(1.0f);
        frame();
        // Restores the normal step, so the next pair of presses can form a double click again.
        h.gui().setDeltaTime(1.0f / 60);
        return true;
    }
};

}  // namespace

TEST(Browser, StartFolderRules) {
    TempDir dir;
    const std::string folder = dir.mkdir("games/wow");
    const std::string file = dir.write("games/readme.txt", "x");
    const std::string home = dir.mkdir("home");
    const std::string profile = dir.mkdir("profile");
    dir.mkdir("cwd");
    // A "./" and a trailing slash would change under normalisation, so the expected folder shows
    // that start keeps the field text unchanged.
    const std::string unchanged = dir.path() + "/games/./wow/";  // used as written
    struct Case {
        const char* name;
        std::string field;
        std::optional<std::string> home;
        std::optional<std::string> profile;
        // A nullopt HOME or USERPROFILE unsets that variable for the case; an empty string sets it
        // to empty.
        std::string expected;  // empty: the working folder
    };
    const std::vector<Case> cases = {
        {"an existing folder", folder, home, profile, folder},
        {"its text unchanged", unchanged, home, profile, unchanged},
        {"a file falls through to HOME", file, home, profile, home},
        {"a missing folder too", dir.path() + "/missing", home, profile, home},
        {"an empty field too", "", home, profile, home},
        {"HOME unset: USERPROFILE", "", std::nullopt, profile, profile},
        {"HOME empty: USERPROFILE", "", std::string(), profile, profile},
        {"both unset: the working folder", "", std::nullopt, std::nullopt, ""},
        {"both empty: the working folder", "", std::string(), std::string(), ""},
        {"HOME is used untested", "", std::string("/no/such/home"), profile, "/no/such/home"},
    };
    // Makes the last fallback a folder created here, not wherever the test runner was started.
    varnu::test::WorkingFolder cwd(dir.path() + "/cwd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case's variables are undone before the next case sets
        // its own.
        EnvironmentValue homeValue("HOME", c.home);
        EnvironmentValue profileValue("USERPROFILE", c.profile);
        Browser browser;
        browser.start(Browser::Kind::Folder, "Choose a folder", fieldWith(c.field), "");
        EXPECT_TRUE(browser.isOpen);
        EXPECT_EQ(browser.folder, c.expected.empty() ? fs::current_path().string() : c.expected);
        // Every case but the missing HOME opens without an error. That one still becomes the
        // folder, but its listing fails and sets error.
        EXPECT_EQ(browser.error.empty(), c.expected != "/no/such/home");
    }
}

TEST(Browser, ListsTheFixtureInBothModes) {
    TempDir dir;
    makeListingFixture(dir);
    struct Case {
        Browser::Kind kind;
        const char* filter;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {Browser::Kind::File, ".zip", {"alpha/", "Beta/", "b.ZIP"}},
        {Browser::Kind::File, ".ZIP", {"alpha/", "Beta/", "b.ZIP"}},
        {Browser::Kind::Folder, "", {"alpha/", "Beta/"}},
        {Browser::Kind::File, "", {"alpha/", "Beta/", "a.zip.part", "b.ZIP", "notes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + (c.kind == Browser::Kind::File ? " file" : " folder"));
        Browser browser;
        browser.start(c.kind, "Choose", fieldWith(dir.path()), c.filter);
        EXPECT_EQ(rowLabels(browser), c.rows);
        EXPECT_EQ(browser.error, "");
        // -1 means no row is selected, which is the state after every start.
        EXPECT_EQ(browser.selected, -1);
    }
    // No native dialog is available in this test run, so runNativeDialog returns false and leaves
    // the output string alone.
    EXPECT_FALSE(varnu::assets::nativeDialogAvailable());
    std::string out = "untouched";
    EXPECT_FALSE(varnu::assets::runNativeDialog(Browser::Kind::File, "Choose", fieldWith(dir.path()), "", &out));
    EXPECT_EQ(out, "untouched");
}

TEST(Browser, EntryLessPutsDirectoriesFirstThenLoweredBytes) {
    struct Case {
        Browser::Entry first;
        Browser::Entry second;
    };
    const std::vector<Case> cases = {
        {{"zeta", true}, {"alpha", false}},
        {{"10", false}, {"9", false}},
        {{"_x", false}, {"a", false}},
        {{"zeta", false}, {"\xC3\x84rger", false}},  // Ärger
        {{"Alpha", false}, {"beta", false}},
        {{"ab", true}, {"ABC", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.name + " before " + c.second.name);
        EXPECT_TRUE(entryLess(c.first, c.second));
        EXPECT_FALSE(entryLess(c.second, c.first));
    }
    // Names equal after lowering count as equivalent in both directions.
    EXPECT_FALSE(entryLess({"Data", true}, {"data", true}));
    EXPECT_FALSE(entryLess({"data", true}, {"Data", true}));
}

TEST(Browser, FollowsLinksAndListsOnlyRegularFilesForAFilter) {
    TempDir dir;
    dir.write("real/inner.zip", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_symlink(dir / "real/inner.zip", dir / "linked.zip");
    // Chosen, these would be opened as a pack: none of them is one.
    fs::create_symlink(dir / "nowhere", dir / "broken.zip");
    // A named pipe with a ".zip" name. It shows up with an empty filter, but like the broken link
    // it is left out once a filter asks for files.
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0644), 0);
    Browser every;
    every.start(Browser::Kind::File, "Choose", fieldWith(dir.path()), "");
    // Links are followed: a link to a directory is listed among the directories, and a link to a
    // file among the files.
    EXPECT_EQ(rowLabels(every), (std::vector<std::string>{"link/", "real/", "broken.zip", "linked.zip", "pipe.zip"}));
    BrowserRig rig;
    rig.browser.start(Browser::Kind::File, "Choose a pack to install", fieldWith(dir.path()), ".zip");
    EXPECT_EQ(rowLabels(rig.browser), (std::vector<std::string>{"link/", "real/", "linked.zip"}));
    rig.frame();
    ASSERT_TRUE(rig.doubleClick("link/"));
    // Entering through the link keeps the link's own path as the folder, not its target.
    EXPECT_EQ(rig.browser.folder, dir / "link");
    EXPECT_EQ(rowLabels(rig.browser), std::vector<std::string>{"inner.zip"});
}

TEST(Browser, UnreadableFolderShowsAClearLine) {
    TempDir dir;
    const std::string locked = dir.mkdir("locked");
    dir.write("locked/inside.zip", "x");
    dir.openToEveryone();
    // The temp folder is opened to every user, but locked is narrowed to its owner; runAsOtherUser
    // then lists it as another user, and each non-zero code marks which check failed.
    ASSERT_EQ(chmod(locked.c_str(), 0700), 0);
    const int code = varnu::test::runAsOtherUser([&] {
        Browser browser;
        browser.start(Browser::Kind::File, "Choose", fieldWith(locked), "");
        // A folder that cannot be read still becomes the current folder; only error and the empty
        // entries show the failure.
        if (browser.folder != locked) return 1;
        if (browser.error != kCannotRead || !browser.entries.empty()) return 2;
        browser.folder = dir.path();  // going up from it works
        browser.refresh();
        // The parent lists again without an error, and locked is its only entry.
        if (!browser.error.empty() || browser.entries.size() != 1) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);

    // The folder line, for a folder that does not open at all.
    BrowserRig rig;
    rig.browser.start(Browser::Kind::Folder, "Choose", fieldWith(locked), "");
    // A path that does not exist at all, relisted by refresh without another start.
    rig.browser.folder = dir.path() + "/gone";
    rig.browser.refresh();
    rig.frame();
    // The folder line is the path, three spaces, a dash and a space, then the message, and it is
    // drawn in the accent colour.
    const std::string line = rig.browser.folder + "   - " + kCannotRead;
    ASSERT_NE(rig.text(line), nullptr);
    EXPECT_EQ(rig.colourOf(line), rig.h.ui().palette.accent);
    // "Use this folder" still returns it.
    ASSERT_TRUE(rig.press("Use this folder"));
    EXPECT_TRUE(rig.picked);
    // The path comes back as shown, even though it does not exist.
    EXPECT_EQ(rig.out, dir.path() + "/gone");
}

TEST(Browser, UpLeadsToTheParentPath) {
    struct Case {
        const char* folder;
        std::vector<std::string> ups;  // the folder after each click; empty: Up is disabled
    };
    const std::vector<Case> cases = {
        {"/", {}},
        {"/a", {"/"}},
        {"/a/b/", {"/a/b", "/a", "/"}},
        {"Data", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        BrowserRig rig;
        rig.browser.isOpen = true;
        rig.browser.folder = c.folder;
        rig.frame();
        for (const std::string& expected : c.ups) {
            // Drawn in ink while it can go up; disabled, it is drawn in inkFaint.
            EXPECT_EQ(rig.colourOf("Up"), rig.h.ui().palette.ink);
            ASSERT_TRUE(rig.press("Up"));
            EXPECT_EQ(rig.browser.folder, expected);
            // The folder line of the frame of the click already shows the new folder.
            EXPECT_TRUE(rig.drewLineStarting(expected));
            rig.frame();
        }
        EXPECT_EQ(rig.colourOf("Up"), rig.h.ui().palette.inkFaint);  // disabled
        const std::string before = rig.browser.folder;
        ASSERT_TRUE(rig.press("Up"));
        // A press on the disabled Up leaves the folder as it was.
        EXPECT_EQ(rig.browser.folder, before);
    }
}

TEST(Browser, DoubleClickEntersFoldersAndPicksFiles) {
    TempDir dir;
    dir.write("alpha/inner.zip", "x");
    dir.write("b.zip", "x");
    BrowserRig rig;
    const PaperUI::Palette& colours = rig.h.ui().palette;
    // open returns false while the dialog is still up with nothing chosen, and it writes nothing.
    EXPECT_FALSE(rig.browser.open(Browser::Kind::File, "Choose a pack to install", fieldWith(dir.path()), ".zip",
                                  &rig.out));
    EXPECT_EQ(rig.out, "untouched");
    rig.frame();
    ASSERT_NE(rig.text("Choose a pack to install"), nullptr);
    EXPECT_EQ(rig.colourOf("alpha/"), colours.ink);
    // Directories are drawn in ink and files in inkSoft.
    EXPECT_EQ(rig.colourOf("b.zip"), colours.inkSoft);
    // The disabled Open button is inkFaint with alpha 0xE6; selecting a file turns it onAccent.
    const ImU32 disabled = withAlpha(colours.inkFaint, 0xE6);
    EXPECT_EQ(rig.colourOf("Open"), disabled);  // nothing selected

    ASSERT_TRUE(rig.press("alpha/"));
    EXPECT_EQ(rig.browser.selected, 0);
    EXPECT_EQ(rig.colourOf("Open"), disabled);  // a directory selected
    ASSERT_TRUE(rig.press("b.zip"));
    // The index counts into entries, where the directory comes first, so b.zip is row 1.
    EXPECT_EQ(rig.browser.selected, 1);
    EXPECT_EQ(rig.colourOf("Open"), colours.onAccent);
    rig.frame();
    // A one-second step ends the double-click time after the presses above, so doubleClick below
    // starts with a first click.
    rig.h.gui().setDeltaTime(1.0f);
    rig.frame();
    rig.h.gui().setDeltaTime(1.0f / 60);

    ASSERT_TRUE(rig.doubleClick("alpha/"));
    EXPECT_EQ(rig.browser.folder, dir / "alpha");
    // Entering a folder clears the selection, because the old index would point into the previous
    // listing.
    EXPECT_EQ(rig.browser.selected, -1);
    EXPECT_FALSE(rig.picked);
    EXPECT_EQ(rig.out, "untouched");

    ASSERT_TRUE(rig.press("inner.zip"));
    ASSERT_TRUE(rig.press("inner.zip", false));  // the second click of a double click
    EXPECT_TRUE(rig.picked);
    EXPECT_EQ(rig.out, dir.path() + "/alpha/inner.zip");
    // Picking a file also closes the dialog in the same frame.
    EXPECT_FALSE(rig.browser.isOpen);
    rig.frame();
    EXPECT_FALSE(rig.picked);
    EXPECT_TRUE(rig.h.last().texts.empty());  // closed: draws nothing
}

TEST(Browser, ChooseAndCancel) {
    TempDir dir;
    dir.mkdir("alpha");
    dir.write("b.zip", "x");
    struct Case {
        const char* name;
        Browser::Kind kind;
        const char* row;     // clicked first
        const char* button;  // then this
        bool picked;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"Use this folder returns the folder shown, not the highlighted row", Browser::Kind::Folder, "alpha/",
         "Use this folder", true, dir.path()},
        {"Open returns the selected file", Browser::Kind::File, "b.zip", "Open", true, dir.path() + "/b.zip"},
        {"Cancel closes and writes nothing", Browser::Kind::File, "b.zip", "Cancel", false, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserRig rig;
        // Only File mode gets a filter; Folder mode lists directories whatever the filter.
        rig.browser.start(c.kind, "Choose", fieldWith(dir.path()), c.kind == Browser::Kind::File ? ".zip" : "");
        rig.frame();
        // A row is pressed first, so Open has a selected file and "Use this folder" has a
        // highlighted row that it must ignore.
        ASSERT_TRUE(rig.press(c.row));
        ASSERT_TRUE(rig.press(c.button));
        EXPECT_EQ(rig.picked, c.picked);
        EXPECT_EQ(rig.out, c.out);
        EXPECT_FALSE(rig.browser.isOpen);
        EXPECT_EQ(rig.browser.folder, dir.path());  // kept until the next start
    }
}

TEST(Browser, ListsAgainOnlyWhenTheFolderChanges) {
    TempDir dir;
    dir.write("a.zip", "x");
    BrowserRig rig;
    rig.browser.start(Browser::Kind::File, "Choose", fieldWith(dir.path()), ".zip");
    rig.frame();
    // Written after the listing was made; drawing reuses that listing until refresh runs.
    dir.write("late.zip", "x");
    rig.frame();
    EXPECT_EQ(rig.text("late.zip"), nullptr);
    rig.browser.refresh();
    rig.frame();
    EXPECT_NE(rig.text("late.zip"), nullptr);
}
