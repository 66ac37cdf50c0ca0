/*
 * Checks how the game's fonts are found on disk and loaded into Dear ImGui's font atlas.
 * fontSearchRoots turns the output and data folders into an ordered list of roots, and
 * findFontFile walks those roots for the first file of a given name. loadGameFonts loads whatever
 * it finds and registers each font under its file name, where the font registry's findFont can
 * look it up. When nothing loads, the atlas keeps Dear ImGui's built-in font. The tests that touch
 * the atlas clear it first, under a headless context, so that only fonts added by loadGameFonts
 * are counted.
 */
#include "app/game_fonts.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/ui/headless_imgui.h"
#include "ui/font_registry.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::HeadlessImGui;
using varnu::test::TempDir;

TEST(GameFonts, SearchRootsAreTheOutputFolderThenTheDataFolder) {
    using Roots = std::vector<fs::path>;
    // The output folder always comes before the data folder. An empty folder is dropped rather
    // than kept as an empty path, so an unset HOME leaves only the output root.
    EXPECT_EQ(fontSearchRoots("/out", "/home/me/.local/share/varnu/Data"),
              (Roots{"/out", "/home/me/.local/share/varnu/Data"}));
    EXPECT_EQ(fontSearchRoots("", "/data"), Roots{"/data"});
    EXPECT_EQ(fontSearchRoots("/out", ""), Roots{"/out"});  // HOME unset
    EXPECT_EQ(fontSearchRoots("", ""), Roots{});
}

TEST(GameFonts, TheFirstPlaceInSearchOrderWins) {
    // Each case builds its own temporary tree. The files hold placeholder text, which is enough
    // for the search to find them.
    struct Case {
        const char* name;
        std::vector<std::string> files;    // fonts written, relative to the temporary folder
        std::vector<std::string> folders;  // folders standing where a font might be
        std::string expected;              // relative; empty for none
    };
    // Together these cases fix the search order. Within one root it is fonts/, then misc/fonts/,
    // then the expansions' fonts/ and misc/fonts/. Every place under the output root comes before
    // any place under the data root. A folder of the font's name is skipped, and a file of another
    // name never matches.
    const Case cases[] = {
        {"the root's fonts before its misc/fonts",
         {"out/misc/fonts/frizqt__.ttf", "out/fonts/frizqt__.ttf"},
         {},
         "out/fonts/frizqt__.ttf"},
        {"the root's misc/fonts before its expansions",
         {"out/expansions/wotlk/fonts/frizqt__.ttf", "out/misc/fonts/frizqt__.ttf"},
         {},
         "out/misc/fonts/frizqt__.ttf"},
        {"an expansion's misc/fonts", {"out/expansions/wotlk/misc/fonts/frizqt__.ttf"}, {}, "out/expansions/wotlk/misc/fonts/frizqt__.ttf"},
        {"the output folder before the data folder",
         {"data/fonts/frizqt__.ttf", "out/expansions/tbc/misc/fonts/frizqt__.ttf"},
         {},
         "out/expansions/tbc/misc/fonts/frizqt__.ttf"},
        {"the data folder's expansions", {"data/expansions/classic/fonts/frizqt__.ttf"}, {}, "data/expansions/classic/fonts/frizqt__.ttf"},
        {"a folder of the font's name is passed over",
         {"out/misc/fonts/frizqt__.ttf"},
         {"out/fonts/frizqt__.ttf"},
         "out/misc/fonts/frizqt__.ttf"},
        {"a plain file among the expansions yields nothing",
         {"out/expansions/notes.txt", "data/fonts/frizqt__.ttf"},
         {},
         "data/fonts/frizqt__.ttf"},
        {"the other font does not count", {"out/fonts/morpheus.ttf"}, {}, ""},
        {"found nowhere", {}, {"out/expansions/wotlk/fonts"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& file : c.files) dir.write(file, "font");
        for (const std::string& folder : c.folders) dir.mkdir(folder);
        // The roots are passed in directly, not through fontSearchRoots, so only the walk itself
        // is tested here.
        const fs::path found = findFontFile({dir / "out", dir / "data"}, "frizqt__.ttf");
        // An empty expected name stands for no match, which findFontFile reports as a default,
        // empty path.
        EXPECT_EQ(found, c.expected.empty() ? fs::path() : fs::path(dir / c.expected));
    }
}

TEST(GameFonts, MissingFontsLeaveDearImGuisDefault) {
    TempDir dir;
    HeadlessImGui gui;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // The atlas is cleared so that only what loadGameFonts adds is counted below.
    atlas.Clear();
    loadGameFonts({dir / "out"});
    // The built-in font, baked at many sizes, stands for itself as the context's default.
    ASSERT_GT(atlas.Fonts.Size, 1);
    // An rfind at position 0 tests whether a string starts with another: every bake must come from
    // the built-in font.
    for (const ImFontConfig& bake : atlas.ConfigData) EXPECT_EQ(std::string(bake.Name).rfind("ProggyClean", 0), 0u);
    gui.buildAtlas();
    // The atlas is built before the default font's size is read. 13 pixels is the built-in font's
    // own size.
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 13.0f);
    EXPECT_EQ(varnu::ui::findFont(kBodyFontFile), nullptr);
    EXPECT_EQ(varnu::ui::findFont(kTitleFontFile), nullptr);
}

TEST(GameFonts, FoundFontsAreLoadedAndRegistered) {
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (!fs::exists(dejavu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TempDir dir;
    dir.mkdir("data/expansions/wotlk/misc/fonts");
    // The title font's file name is given to a real TrueType file placed under the data root's
    // expansion misc/fonts, which is the last kind of place searched.
    fs::copy_file(dejavu, dir / "data/expansions/wotlk/misc/fonts/morpheus.ttf");
    dir.write("out/fonts/frizqt__.ttf", "not a font");  // found first, but refused by the loader
    HeadlessImGui gui;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    loadGameFonts({dir / "out", dir / "data"});
    // A file found under the body font's name but refused by the loader leaves no registry entry
    // for that name.
    EXPECT_EQ(varnu::ui::findFont(kBodyFontFile), nullptr);
    ImFont* title = varnu::ui::findFont(kTitleFontFile);
    ASSERT_NE(title, nullptr);
    // A font loaded, so Dear ImGui's default one was not added.
    for (const ImFont* font : atlas.Fonts) EXPECT_NE(std::string(font->GetDebugName()).rfind("ProggyClean", 0), 0u);
}
