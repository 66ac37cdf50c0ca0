/*
 * Checks indexLocalModels, which walks a folder for .m2 files and keys each by its lowercased
 * stem. It reads a vertex count from each file's header and keeps one LocalModel per key, returned
 * sorted by key. Tests write models into a TempDir and compare key, the root-relative path,
 * vertexCount and filePath. When two files share a key, the one with more vertices wins. A file
 * under an override folder wins regardless of its count and reports its path without that folder,
 * and a tie goes to the first file met.
 */
#include "updates/local_model_index.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "formats/m2/m2_header.h"
#include "tests/support/m2_builder.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"

using varnu::M2Header;
using varnu::assets::indexLocalModels;
using varnu::assets::LocalModel;
using varnu::test::M2Builder;
using varnu::test::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes modelWith(uint32_t vertices, uint32_t version = 264) {
    return M2Builder(version).headerU32(M2Header::kVertices, vertices).bytes();
}

// Seeds the output with a stale entry so every test also proves the index replaces the vector
// rather than appending to it, and checks the returned count against the final size.
std::vector<LocalModel> indexOf(const std::string& root) {
    std::vector<LocalModel> models{{"stale", "", 0, ""}};
    const uint64_t count = indexLocalModels(root, &models);
    EXPECT_EQ(count, models.size());
    return models;
}

}  // namespace

// Six files give three entries: ._bear.m2, bear.m2.bak and the text-filled notes.m2 are left out;
// Wolf.M2 is keyed as wolf while path keeps its capitals; and short.m2 stays with a count of 0
// because its header ends before the count.
TEST(IndexLocalModels, OneEntryPerFileNameInKeyOrder) {
    TempDir root;
    root.write("creature/wolf/Wolf.M2", modelWith(300));
    root.write("creature/bear/bear.m2", modelWith(200));
    root.write("creature/bear/._bear.m2", modelWith(900));
    root.write("creature/bear/bear.m2.bak", modelWith(900));
    root.write("creature/bear/notes.m2", "not a model");
    root.write("world/short.m2", Bytes{'M', 'D', '2', '0', 8, 1, 0, 0});  // vertex count past its end

    const std::vector<LocalModel> models = indexOf(root.path());
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].key, "bear");
    EXPECT_EQ(models[0].path, "creature/bear/bear.m2");
    EXPECT_EQ(models[0].vertexCount, 200u);
    EXPECT_EQ(models[0].filePath, root / "creature/bear/bear.m2");
    EXPECT_EQ(models[1].key, "short");
    EXPECT_EQ(models[1].vertexCount, 0u);
    EXPECT_EQ(models[2].key, "wolf");
    EXPECT_EQ(models[2].path, "creature/wolf/Wolf.M2");
}

// The keys early and later sort in that order, so the counts 77 and 88 show that each header form
// was read.
TEST(IndexLocalModels, VertexCountFollowsTheHeaderForm) {
    TempDir root;
    root.write("a/early.m2", modelWith(77, 256));
    root.write("a/later.m2", modelWith(88, 264));
    const std::vector<LocalModel> models = indexOf(root.path());
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].vertexCount, 77u);
    EXPECT_EQ(models[1].vertexCount, 88u);
}

// Merging is per key: more vertices win, except that a file under an override folder, in any case,
// beats one outside it and reports its path with that folder removed.
TEST(IndexLocalModels, MergeRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, uint32_t>> files;  // written in this order
        std::string winner;
        std::string path;
    };
    const Case cases[] = {
        {"more vertices win", {{"a/wolf.m2", 10}, {"b/wolf.m2", 20}}, "b/wolf.m2", "b/wolf.m2"},
        {"override wins with fewer", {{"creature/wolf.m2", 500}, {"override/creature/wolf.m2", 5}},
         "override/creature/wolf.m2", "creature/wolf.m2"},
        {"override folder in capitals", {{"creature/wolf.m2", 500}, {"Override/creature/wolf.m2", 5}},
         "Override/creature/wolf.m2", "creature/wolf.m2"},
        {"more vertices within override", {{"override/a/wolf.m2", 5}, {"override/b/wolf.m2", 6}},
         "override/b/wolf.m2", "b/wolf.m2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        for (const auto& [path, vertices] : c.files) root.write(path, modelWith(vertices));
        const std::vector<LocalModel> models = indexOf(root.path());
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0].filePath, root / c.winner);
        EXPECT_EQ(models[0].path, c.path);
    }
}

TEST(IndexLocalModels, FirstMetWinsATie) {
    TempDir root;
    root.write("a/wolf.m2", modelWith(10));
    root.write("b/wolf.m2", modelWith(10));
    // Which is met first depends on the folder listing; the index must keep that one.
    std::string first;
    // The same recursive listing finds the first regular file, on the premise that the index meets
    // files in that order.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        if (entry.is_regular_file()) {
            first = entry.path().string();
            break;
        }
    }
    EXPECT_EQ(indexOf(root.path()).at(0).filePath, first);
}

TEST(IndexLocalModels, MissingRootGivesNothing) {
    TempDir root;
    EXPECT_TRUE(indexOf(root / "missing").empty());
    // A null output pointer is accepted and the count is still returned, here 0.
    EXPECT_EQ(indexLocalModels(root / "missing", nullptr), 0u);
}

// Needs the real model file, which is linked into a creature folder rather than copied, so the
// index also reads a model through a file link; 154 is that file's vertex count.
TEST(IndexLocalModels, RealModel) {
    VARNU_REQUIRE_REALDATA(rabbit, "m2/blizzardry_Rabbit.m2");
    TempDir root;
    std::filesystem::create_directories(root / "creature/rabbit");
    std::filesystem::create_symlink(rabbit, root / "creature/rabbit/rabbit.m2");  // read in place
    const std::vector<LocalModel> models = indexOf(root.path());
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].key, "rabbit");
    EXPECT_EQ(models[0].vertexCount, 154u);
}
