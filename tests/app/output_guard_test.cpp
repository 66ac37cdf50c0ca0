// The output folder may be neither an installation, nor inside one, nor hold one.

#include "app/output_guard.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/working_folder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::TempDir;

// foldersOverlap compares whole path components after resolving trailing separators, dot-dot parts
// and symbolic links, even where the tail of a path does not exist yet. An empty path never
// overlaps. Each case is checked in both orders, so the relation must be symmetric.
TEST(OutputGuard, FoldersOverlapByWholeNames) {
    TempDir dir;
    dir.mkdir("wow/Data");
    dir.mkdir("wow2");
    dir.mkdir("out");
    // The link lets the "through a link" case reach wow/Data under another name; the Out part
    // below it does not exist.
    fs::create_directory_symlink(dir / "wow", dir / "link");
    struct Case {
        const char* name;
        std::string a, b;
        bool overlap;
    };
    const Case cases[] = {
        {"same", dir / "wow", dir / "wow", true},
        {"trailing separator", dir / "wow/", dir / "wow", true},
        {"inside", dir / "wow/Data/out", dir / "wow", true},
        {"holding", dir / "wow", dir / "wow/Data", true},
        {"dot dot", dir / "out/../wow/Data", dir / "wow", true},
        {"through a link", dir / "link/Data/Out", dir / "wow", true},
        {"a shared prefix is not a parent", dir / "wow2", dir / "wow", false},
        {"siblings", dir / "out", dir / "wow", false},
        {"not yet made, beside", dir / "new/out", dir / "wow", false},
        {"empty", "", dir / "wow", false},
        {"empty other", dir / "wow", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(foldersOverlap(c.a, c.b), c.overlap);
        EXPECT_EQ(foldersOverlap(c.b, c.a), c.overlap);
    }
}

TEST(OutputGuard, RelativeNamesAreTakenFromTheWorkingFolder) {
    TempDir dir;
    dir.mkdir("wow");
    // This changes the working folder until the end of the test, so the relative names below
    // resolve under wow.
    varnu::test::WorkingFolder inside(dir / "wow");
    EXPECT_TRUE(foldersOverlap("Data", dir / "wow"));
    EXPECT_TRUE(foldersOverlap(".", dir / "wow"));
    // "../out" resolves to a sibling of wow, so there is no overlap.
    EXPECT_FALSE(foldersOverlap("../out", dir / "wow"));
}

TEST(OutputGuard, ReasonNamesTheGameFolderFirst) {
    TempDir dir;
    const std::string game = dir.mkdir("game");
    const std::string second = dir.mkdir("legion");
    // Without any overlap, or with no installations named, the reason is empty.
    EXPECT_EQ(outputOverlapReason(dir / "out", game, second), "");
    EXPECT_EQ(outputOverlapReason(dir / "out", "", ""), "");
    // The temporary folder holds both installations, yet only the game folder is named, because it
    // is checked first.
    EXPECT_EQ(outputOverlapReason(dir.path(), game, second),
              "Choose another output folder: it overlaps the game folder, and nothing is ever written into an "
              "installation.");
    EXPECT_EQ(outputOverlapReason(dir / "legion/Data", game, second),
              "Choose another output folder: it overlaps the second installation, and nothing is ever written into "
              "an installation.");
    // An empty second installation is not checked, so a folder inside legion passes.
    EXPECT_EQ(outputOverlapReason(dir / "legion/Data", game, ""), "");
}
