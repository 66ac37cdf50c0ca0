/*
 * Checks WOMLoader's lookup. exists reports whether any directory entry sits at a base path plus
 * ".wom". find turns a model name into a relative path and tries it under each given root, then
 * under custom_zones/models, then under output/models. It passes over folders and models without
 * vertices, and returns a default model when nothing is left. Each find case builds its files in a
 * fresh TempDir and makes it the working folder, so the relative fixed folders resolve inside it.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "openformats/wom_loader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wom_builder.h"
#include "tests/support/working_folder.h"

using varnu::WOMLoader;
using varnu::test::TempDir;
using varnu::test::WomBuilder;
using varnu::test::WorkingFolder;

namespace {

/// A usable model (a triangle) named `name`, or one without vertices when `usable` is false.
std::vector<uint8_t> modelNamed(const std::string& name, bool usable = true) {
    WomBuilder file(1);
    file.name(name);
    if (usable) file.vertices(3).indices({0, 1, 2});
    return file.bytes();
}

}  // namespace

TEST(WOMLoader, ExistsForAnyEntryAtThePath) {
    TempDir dir;
    dir.write("file.wom", std::string("x"));
    dir.mkdir("folder.wom");
    // The link points nowhere, yet exists still reports it, so the check looks at the entry itself
    // and does not follow the link.
    std::filesystem::create_symlink(dir / "nowhere", dir / "link.wom");
    EXPECT_TRUE(WOMLoader::exists(dir / "file"));
    EXPECT_TRUE(WOMLoader::exists(dir / "folder"));
    EXPECT_TRUE(WOMLoader::exists(dir / "link"));
    EXPECT_FALSE(WOMLoader::exists(dir / "absent"));
    // A path that runs through a regular file gives false rather than an error.
    EXPECT_FALSE(WOMLoader::exists(dir / "file.wom/below"));
}

TEST(WOMLoader, FindTriesTheRootsThenTheFixedFolders) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        std::string found;  // the name of the model found; empty for none
    };
    // Each case adds a file that should win over, or lose to, those before it: a root beats
    // custom_zones, which beats output.
    const Case cases[] = {
        {"the last fixed folder", {{"output/models/Tree/Oak.wom", modelNamed("output")}}, "output"},
        {"the first fixed folder before the last",
         {{"output/models/Tree/Oak.wom", modelNamed("output")},
          {"custom_zones/models/Tree/Oak.wom", modelNamed("custom")}},
         "custom"},
        {"a root before the fixed folders",
         {{"custom_zones/models/Tree/Oak.wom", modelNamed("custom")}, {"a/Tree/Oak.wom", modelNamed("root")}},
         "root"},
        {"a model without vertices is passed over",
         {{"custom_zones/models/Tree/Oak.wom", modelNamed("custom")}, {"a/Tree/Oak.wom", modelNamed("root", false)}},
         "custom"},
        {"a folder at the name is passed over", {{"a/Tree/Oak.wom/x", modelNamed("inside")}}, ""},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [path, bytes] : c.files) dir.write(path, bytes);
        WorkingFolder inside(dir.path());
        // The name Tree\Oak.m2 must find Tree/Oak.wom: the backslash acts as a folder separator,
        // and what follows the last dot gives way to ".wom".
        const varnu::WOMModel model = WOMLoader::find("Tree\\Oak.m2", {"a/"});
        EXPECT_EQ(model.name, c.found);
        EXPECT_EQ(model.vertices.empty(), c.found.empty());
    }
}

TEST(WOMLoader, FindCutsTheNameAtItsLastDot) {
    TempDir dir;
    dir.write("models/World.v2/Oak.wom", modelNamed("whole"));
    dir.write("models/World.wom", modelNamed("cut"));
    // The cut is at the last dot of the whole name, not of its final part: "World.v2/Oak" loses
    // ".v2/Oak" and finds models/World.wom, while "World.v2\Oak.m2" loses only ".m2".
    EXPECT_EQ(WOMLoader::find("World.v2/Oak", {dir / "models/"}).name, "cut");
    EXPECT_EQ(WOMLoader::find("World.v2\\Oak.m2", {dir / "models/"}).name, "whole");
}
