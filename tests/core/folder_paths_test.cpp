// Folder texts resolve to the folders they name, and "inside" is decided by whole names.

#include "core/folder_paths.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/working_folder.h"

namespace fs = std::filesystem;
using varnu::isSameOrInside;
using varnu::resolvedFolder;
using varnu::test::TempDir;

namespace {

// Makes wow/Data, legion, legion2 and link -> wow; returns wow, the tests' working folder.
std::string madeFolders(const TempDir& dir) {
    dir.mkdir("wow/Data");
    dir.mkdir("legion");
    dir.mkdir("legion2");
    // A directory link named link points to wow, so paths through it resolve into wow.
    fs::create_directory_symlink(dir / "wow", dir / "link");
    return dir / "wow";
}

// Members are built in declaration order: dir exists before base is taken and before madeFolders
// runs, and only then does the working folder move to wow, so the relative cases below resolve
// from wow.
class FolderPaths : public ::testing::Test {
protected:
    TempDir dir;
    // The temporary folder itself may be reached through a link.
    const fs::path base = fs::canonical(dir.path());

private:
    varnu::test::WorkingFolder insideWow_{madeFolders(dir)};
};

}  // namespace

TEST_F(FolderPaths, ResolvesToTheAbsoluteFolderNamed) {
    struct Case {
        const char* name;
        std::string text;
        fs::path expected;
    };
    // A link that names itself cannot be followed, so resolution through it fails.
    fs::create_directory_symlink(dir / "loop", dir / "loop");
    const Case cases[] = {
        {"existing", dir / "wow/Data", base / "wow/Data"},
        {"through a link", dir / "link/Data/new", base / "wow/Data/new"},
        {"relative, not yet made", "new/../out", base / "wow/out"},
        {"nothing exists", "/varnu-nowhere/a/../b", "/varnu-nowhere/b"},
        // A link loop cannot be resolved; the absolute, normal form stands.
        {"unresolvable", dir / "loop/x/../y", fs::path(dir.path()) / "loop/y"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolvedFolder(c.text), c.expected);
    }
}

TEST_F(FolderPaths, InsideIsDecidedByWholeNames) {
    struct Case {
        const char* name;
        std::string path, folder;
        bool inside;
    };
    // Both sides pass through resolvedFolder first, so relative texts, links and trailing
    // separators are compared as the folders they name.
    const Case cases[] = {
        {"equal", dir / "wow", dir / "wow", true},
        {"nested", dir / "wow/Data/out", dir / "wow", true},
        {"holding is not inside", dir / "wow", dir / "wow/Data", false},
        {"a shared prefix is not a parent", dir / "legion2/out", dir / "legion", false},
        {"siblings", dir / "legion", dir / "wow", false},
        {"trailing separator", dir / "wow/Data", dir / "wow/", true},
        {"trailing separator, not yet made", dir / "new/out", dir / "new/", true},
        {"trailing separator, equal, not yet made", dir / "new", dir / "new/", true},
        {"relative", "Data/out", dir / "wow", true},
        {"relative, outside", "../legion2", dir / "legion", false},
        {"through a link", dir / "link/Data", dir / "wow", true},
        {"into a link", dir / "wow/Data", dir / "link", true},
        {"nothing exists", "/varnu-nowhere/a/b", "/varnu-nowhere/a", true},
        {"nothing exists, left by ..", "/varnu-nowhere/a/../b", "/varnu-nowhere/a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSameOrInside(resolvedFolder(c.path), resolvedFolder(c.folder)), c.inside);
    }
}
