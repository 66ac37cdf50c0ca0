/*
 * Tests two pack-path helpers. packInstallPath maps a pack member name onto a path under an
 * install target, or gives nullopt when the name must be refused. It also normalises the target it
 * is given. stagingNameKind sorts folder names into TargetsOwn, Area or None, matching them the
 * way a drive may fold them, and isInstallStagingName is checked against it. Each table runs case
 * by case under SCOPED_TRACE, so a failure names the input.
 */
#include "assets/pack_paths.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

using varnu::assets::isInstallStagingName;
using varnu::assets::packInstallPath;
using varnu::assets::StagingName;
using varnu::assets::stagingNameKind;

// With target "/t/out", only one leading "Data/" is stripped, and only in that case: "Data/Data/x"
// gives "/t/out/Data/x", while "data/x" and "readme.txt" keep their whole name. Staging names are
// refused in any folder and in any case, but a longer name such as ".varnu-installed" passes.
TEST(PackPaths, NamesInstallInsideTheTargetOrNotAtAll) {
    struct Case {
        std::string name;
        // nullopt where the name is refused.
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"Data/expansions/wotlk/x.blp", "/t/out/expansions/wotlk/x.blp"},
        {"readme.txt", "/t/out/readme.txt"},
        {"Data/Data/x", "/t/out/Data/x"},
        {"data/x", "/t/out/data/x"},
        // An empty part is refused, not folded: after "Data/", the rest would read as an absolute path.
        {"a//b", std::nullopt},
        {"Data//var/tmp/x.txt", std::nullopt},
        {"Data/x//", std::nullopt},
        {"a..b/...", "/t/out/a..b/..."},
        {"../evil.txt", std::nullopt},
        {"/etc/x", std::nullopt},
        {"\\temp\\x", std::nullopt},
        {"C:/x", std::nullopt},
        {"a/./b", std::nullopt},
        {"a/../b", std::nullopt},
        {"Data", std::nullopt},
        {"Data/", std::nullopt},
        {"Data\\x.blp", std::nullopt},
        {"a/b\\c", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"x/..", std::nullopt},
        {"Data/..", std::nullopt},
        {"Data/.varnu-install/x.tmp-1-0", std::nullopt},
        {".varnu-install/x", std::nullopt},
        {"Data/x/.varnu-install/y", std::nullopt},  // a staging folder may stand in any folder
        {"Data/x/.varnu-install", std::nullopt},
        {"Data/x/.varnu-install-0123abcd/1.new", std::nullopt},  // another target's, on a shared file system
        {"Data/x/.varnu-installed", "/t/out/x/.varnu-installed"},
        // On exFAT and FAT a name of another case is the staging folder itself.
        {"Data/.VARNU-INSTALL/readme.txt", std::nullopt},
        {"Data/sub/.Varnu-Install/record", std::nullopt},
        {"Data/x/.VARNU-INSTALL-00FF/0/0.new", std::nullopt},
        {"Data/x/.VARNU-INSTALLED", "/t/out/x/.VARNU-INSTALLED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals means a refused name must give nullopt, not an empty path.
        EXPECT_EQ(packInstallPath("/t/out", c.name), c.path);
    }
}

// The target is normalised before the member is joined to it. "/t/./a/../out" folds to "/t/out",
// giving "/t/out/x", and "." vanishes, giving plain "x". A leading ".." has nothing to fold into,
// so it stays, as in "../x".
TEST(PackPaths, TargetIsNormalisedToo) {
    EXPECT_EQ(packInstallPath("/t/out/", "Data/x"), "/t/out/x");
    EXPECT_EQ(packInstallPath("/t/./a/../out", "Data/x"), "/t/out/x");
    EXPECT_EQ(packInstallPath("rel", "Data/x"), "rel/x");
    EXPECT_EQ(packInstallPath(".", "Data/x"), "x");
    EXPECT_EQ(packInstallPath("./", "Data/a/b"), "a/b");
    EXPECT_EQ(packInstallPath("/", "Data/x"), "/x");
    EXPECT_EQ(packInstallPath("..", "Data/x"), "../x");
}

TEST(PackPaths, StagingNamesMatchAsAnyDriveMayFoldThem) {
    struct Case {
        const char* name;
        StagingName kind;
    };
    // A dot and a dash are both required: "varnu-install" and ".varnu_install" are None. A
    // trailing dot or blank is dropped before matching, so ".varnu-install ." is TargetsOwn, yet
    // ".varnu-install.x" is None. A bare dash suffix already makes an Area.
    const Case cases[] = {
        {".varnu-install", StagingName::TargetsOwn},
        {".VARNU-INSTALL", StagingName::TargetsOwn},
        {".Varnu-Install", StagingName::TargetsOwn},
        {".varnu-install-", StagingName::Area},
        {".varnu-install-0a1b", StagingName::Area},
        {".VARNU-Install-0A1B", StagingName::Area},
        {".varnu-installed", StagingName::None},
        {".varnu-instal", StagingName::None},
        {"varnu-install", StagingName::None},
        {"x.varnu-install", StagingName::None},
        {".varnu_install", StagingName::None},
        {"", StagingName::None},
        // As a drive may fold them: a dotless i, a long s, the dots and blanks FAT drops.
        {".varnu-\xc4\xb1nstall", StagingName::TargetsOwn},
        {".varnu-in\xc5\xbftall-0a1b", StagingName::Area},
        {".varnu-install.", StagingName::TargetsOwn},
        {".varnu-install .", StagingName::TargetsOwn},
        {".varnu-install-.", StagingName::Area},
        {".varnu-install.x", StagingName::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stagingNameKind(c.name), c.kind);
        // The bool form must agree with the kind on every case: true exactly when the kind is not
        // None.
        EXPECT_EQ(isInstallStagingName(c.name), c.kind != StagingName::None);
    }
}
