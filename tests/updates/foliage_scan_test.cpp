/*
 * Checks scanFoliageModels, which walks a folder tree for .m2 models whose names and header sizes
 * mark them as foliage and collects the texture files those models name. It also checks the header
 * and texture-name readers the scan depends on. Each test builds models with M2Builder and writes
 * them, along with stub texture files, into a temporary folder through Tree. It then compares the
 * scan's textures, foliageModels and sharedSheetsLeftAlone. Expected texture lists hold full paths
 * under the tree, each once, sorted by byte order. A name is lowercased, and its backslashes
 * turned into slashes, before the file it points to is looked up.
 */
#include "updates/foliage_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "formats/m2/m2_header.h"
#include "tests/support/m2_builder.h"
#include "tests/support/temp_dir.h"
#include "updates/foliage_model_header.h"

using namespace varnu::assets;
using varnu::M2Header;
using varnu::test::M2Builder;
using varnu::test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a whole model with M2Builder at the given version; tests then cut or patch the returned
// copy to make broken inputs.
Bytes model(uint32_t version, const std::vector<std::string>& textures) {
    M2Builder b(version);
    if (!textures.empty()) b.textures(textures);
    return b.bytes();
}

// Stores value little-endian, lowest byte first; bytes.at throws std::out_of_range when at + 3
// lies past the end, so a wrong offset fails the test instead of writing outside the buffer.
void setU32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Where entry `index` of a later-layout model's texture table lies.
size_t textureEntry(const Bytes& bytes, uint32_t index) { return varnu::loadU32LE(&bytes.at(0x54)) + 16 * index; }

// A tree with the textures below it as files, as an extraction holds them.
struct Tree {
    // Declared before root because members are initialised in declaration order, so the temporary
    // folder exists when root's initialiser calls mkdir.
    TempDir dir;
    std::string root = dir.mkdir("expansions/wotlk");

    void model(const std::string& relative, const Bytes& bytes) const { dir.write("expansions/wotlk/" + relative, bytes); }
    std::string texture(const std::string& relative) const {
        return dir.write("expansions/wotlk/" + relative, std::string("BLP2"));
    }
    // Expected result paths are formed here as full paths under the temporary folder, the form the
    // scan reports.
    std::string path(const std::string& relative) const { return dir / ("expansions/wotlk/" + relative); }
};

}  // namespace

TEST(FoliageScan, RootThatIsNoFolderGivesNothing) {
    TempDir dir;
    const std::string file = dir.write("file", std::string("x"));
    for (const std::string& root : {dir / "missing", file, std::string()}) {
        const FoliageScan scan = scanFoliageModels(root, 8);
        EXPECT_TRUE(scan.textures.empty());
        EXPECT_EQ(scan.foliageModels, 0u);
        EXPECT_EQ(scan.sharedSheetsLeftAlone, 0u);
    }
}

// Foliage is judged by file name and header size: the .m2 extension, in any case, must end the
// name and have a stem before it; rock and insect names are refused; and one byte under 212 for
// the later layout or 232 for the vanilla layout drops the model.
TEST(FoliageScan, WhichFilesCountAsFoliageModels) {
    struct Case {
        const char* name;
        std::string file;
        Bytes bytes;
        uint64_t counted;
    };
    const Bytes later = model(264, {"t.blp"});
    const Bytes vanilla = model(256, {"t.blp"});
    // Takes the bytes by value, so each case trims its own copy and later and vanilla stay whole
    // for the cases after it.
    auto cut = [](Bytes bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const Case cases[] = {
        {"capital extension", "TREE01.M2", later, 1},
        {"another extension after it", "tree01.m2.bak", later, 0},
        {"the extension alone", ".m2", later, 0},
        {"not foliage", "rock01.m2", later, 0},
        {"insect", "firefly_bush.m2", later, 0},
        {"later layout, 211 bytes", "tree01.m2", cut(later, 211), 0},
        {"later layout, 212 bytes", "tree01.m2", cut(later, 212), 1},
        {"vanilla layout, 231 bytes", "tree01.m2", cut(vanilla, 231), 0},
        {"vanilla layout, 232 bytes", "tree01.m2", cut(vanilla, 232), 1},
        {"fewer than 8 bytes", "tree01.m2", cut(later, 7), 0},
        {"empty", "tree01.m2", Bytes(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree per case keeps earlier models out of the count, and the world/ folder makes
        // the scan descend one level to find the model.
        Tree tree;
        tree.model("world/" + c.file, c.bytes);
        EXPECT_EQ(scanFoliageModels(tree.root, 8).foliageModels, c.counted);
    }
}

// The expected list is sorted by full path, fern before new before old, not by the order the
// models were written, and backslash names resolve to slash folders.
TEST(FoliageScan, BothLayoutsGiveTheirTextures) {
    Tree tree;
    tree.model("a/tree_old.m2", model(256, {"world\\old.blp"}));
    tree.model("b/tree_new.m2", model(264, {"world\\new.blp"}));
    tree.model("c/fern01.m2", model(263, {"world\\fern.blp"}));
    tree.texture("world/old.blp");
    tree.texture("world/new.blp");
    tree.texture("world/fern.blp");
    const FoliageScan scan = scanFoliageModels(tree.root, 8);
    EXPECT_EQ(scan.foliageModels, 3u);
    EXPECT_EQ(scan.textures, (std::vector<std::string>{tree.path("world/fern.blp"), tree.path("world/new.blp"),
                                                        tree.path("world/old.blp")}));
}

// The table holds one real entry and only the header's count is overwritten: a count of 0 or 257
// still counts the model as foliage but yields no names.
TEST(FoliageScan, TextureCountsOutsideTheLimitGiveNoNames) {
    for (uint32_t count : {0u, 257u}) {
        SCOPED_TRACE(count);
        Tree tree;
        M2Builder b(264);
        b.textures({"t.blp"}).headerU32(M2Header::kTextures, count);
        tree.model("bush01.m2", b.bytes());
        tree.texture("t.blp");
        const FoliageScan scan = scanFoliageModels(tree.root, 8);
        EXPECT_EQ(scan.foliageModels, 1u);
        EXPECT_TRUE(scan.textures.empty());
    }
}

// Cutting one byte leaves the third 16-byte entry partial, so c.blp is dropped while a.blp and
// b.blp stay; tree2 claims 200 entries but holds one, and only d.blp is read from it.
TEST(FoliageScan, TableRunningPastTheEndGivesTheWholeEntries) {
    Tree tree;
    // The builder places the table behind the names, at the end of the file.
    Bytes cut = model(264, {"a.blp", "b.blp", "c.blp"});
    cut.resize(cut.size() - 1);
    tree.model("tree1.m2", cut);
    M2Builder longer(264);
    longer.textures({"d.blp"}).headerU32(M2Header::kTextures, 200);
    tree.model("tree2.m2", longer.bytes());
    for (const char* name : {"a.blp", "b.blp", "c.blp", "d.blp"}) tree.texture(name);
    EXPECT_EQ(scanFoliageModels(tree.root, 8).textures,
              (std::vector<std::string>{tree.path("a.blp"), tree.path("b.blp"), tree.path("d.blp")}));
}

// Each name tests one rule: text after an embedded zero is cut, a name that starts with zero is
// empty and dropped, a zero length or an out-of-range span drops the entry, and Dir\\CAPS.BLP is
// lowered to find dir/caps.blp.
TEST(FoliageScan, NamesAreCutAtZeroAndTestedAgainstTheFile) {
    Tree tree;
    Bytes bytes = model(264, {std::string("cut.blp\0rest", 12), std::string("\0lead.blp", 9), "nolength.blp",
                              "outside.blp", "Dir\\CAPS.BLP", "kept.blp"});
    // Entries lie 16 bytes apart, so entry 2 is nolength.blp and entry 3 is outside.blp; the word
    // at offset 8 of each is overwritten.
    setU32(bytes, textureEntry(bytes, 2) + 8, 0);                   // no length
    setU32(bytes, textureEntry(bytes, 3) + 8, 0xFFFFFFF0u);         // runs past the end, and would wrap
    tree.model("grass01.m2", bytes);
    for (const char* name : {"cut.blp", "lead.blp", "nolength.blp", "outside.blp", "dir/caps.blp", "kept.blp"}) {
        tree.texture(name);
    }
    // weed01 names the lowercase path while the file on disk keeps its capitals, so the lookup
    // after lowering finds no file and the name is left out.
    tree.texture("Dir/Stored.blp");
    tree.model("weed01.m2", model(264, {"dir\\stored.blp"}));  // only the capitalised file exists
    EXPECT_EQ(scanFoliageModels(tree.root, 8).textures,
              (std::vector<std::string>{tree.path("cut.blp"), tree.path("dir/caps.blp"), tree.path("kept.blp")}));
}

// With a limit of 8, nine.blp appears 5 + 4 = 9 times, NINE.blp merging with it, and is left
// alone; eight.blp appears 4 + 4 = 8 times and is kept. The entries of rock.m2 would push
// eight.blp to 9 if they were counted.
TEST(FoliageScan, SheetsSharedByMoreThanTheLimitAreLeftAlone) {
    Tree tree;
    // Entries are counted, not models: "nine" is named nine times by two models, "eight" eight.
    tree.model("tree1.m2", model(264, {"nine.blp", "nine.blp", "nine.blp", "nine.blp", "nine.blp", "eight.blp",
                                       "eight.blp", "eight.blp", "eight.blp"}));
    tree.model("tree2.m2", model(264, {"NINE.blp", "nine.blp", "nine.blp", "nine.blp", "eight.blp", "eight.blp",
                                       "eight.blp", "eight.blp"}));
    tree.model("rock.m2", model(264, {"nine.blp", "eight.blp"}));  // not foliage: not counted
    tree.texture("nine.blp");
    tree.texture("eight.blp");
    const FoliageScan scan = scanFoliageModels(tree.root, 8);
    EXPECT_EQ(scan.foliageModels, 2u);
    EXPECT_EQ(scan.sharedSheetsLeftAlone, 1u);
    EXPECT_EQ(scan.textures, std::vector<std::string>{tree.path("eight.blp")});
}

// Names are kept once per lowercased path, so A.BLP merges with a.blp and shared.blp appears once;
// rock's stone.blp is left out; _first.blp sorts first because '_' is a smaller byte than 'a'; and
// leaf.m2, two folders down, is still found.
TEST(FoliageScan, ListsDistinctTexturesOfFoliageInByteOrder) {
    Tree tree;
    tree.model("z/tree.m2", model(264, {"b.blp", "a.blp", "shared.blp"}));
    tree.model("a/bush.m2", model(264, {"shared.blp", "c.blp", "A.BLP"}));
    tree.model("m/rock.m2", model(264, {"stone.blp"}));
    for (const char* name : {"a.blp", "b.blp", "c.blp", "shared.blp", "stone.blp", "_first.blp"}) tree.texture(name);
    tree.model("m/sub/leaf.m2", model(264, {"_first.blp"}));
    EXPECT_EQ(scanFoliageModels(tree.root, 8).textures,
              (std::vector<std::string>{tree.path("_first.blp"), tree.path("a.blp"), tree.path("b.blp"),
                                        tree.path("c.blp"), tree.path("shared.blp")}));
}

// Dropped names: an absolute path, parent steps that climb above the root, a name with a leading
// backslash, and world/../../inside.blp, which lands on an existing file one folder above the
// root.
TEST(FoliageScan, NamesThatLeaveTheTreeAreDropped) {
    Tree tree;
    const std::string outside = tree.dir.write("outside.blp", std::string("BLP2"));
    tree.dir.write("expansions/inside.blp", std::string("BLP2"));
    tree.texture("world/ok.blp");
    tree.model("world/tree.m2", model(264, {outside, "..\\..\\outside.blp", "../inside.blp", "world/../../inside.blp",
                                            "\\outside.blp", "world\\ok.blp"}));
    const FoliageScan scan = scanFoliageModels(tree.root, 8);
    EXPECT_EQ(scan.textures, std::vector<std::string>{tree.path("world/ok.blp")});
    EXPECT_EQ(scan.sharedSheetsLeftAlone, 0u);
}

// The linked folder holds a foliage model, yet the count stays 0 because the walk does not enter
// it.
TEST(FoliageScan, LinkedFoldersAreNotFollowed) {
    Tree tree;
    tree.dir.write("elsewhere/tree.m2", model(264, {"t.blp"}));
    tree.texture("t.blp");
    std::filesystem::create_directory_symlink(tree.dir / "elsewhere", tree.path("linked"));
    EXPECT_EQ(scanFoliageModels(tree.root, 8).foliageModels, 0u);
    // A link to a model file is a model file.
    std::filesystem::create_symlink(tree.dir / "elsewhere/tree.m2", tree.path("tree.m2"));
    EXPECT_EQ(scanFoliageModels(tree.root, 8).textures, std::vector<std::string>{tree.path("t.blp")});
}

// Covers versions 256, 263, 264 and 274; the six collision floats run from 1.5 to 6.5, with the
// first three read as boxMin and the last three as boxMax.
TEST(FoliageModelHeader, ReadsTheFieldsOfBothLayouts) {
    for (uint32_t version : {256u, 263u, 264u, 274u}) {
        SCOPED_TRACE(version);
        M2Builder b(version);
        b.headerU32(M2Header::kVertices, 321).textures({"x.blp", "y.blp"});
        for (int i = 0; i < 6; ++i) b.headerF32(M2Header::kCollisionBox + 4 * i, 1.5f + i);
        const Bytes bytes = b.bytes();
        FoliageModelHeader header;
        ASSERT_TRUE(readFoliageModelHeader(bytes.data(), bytes.size(), header));
        EXPECT_EQ(header.version, version);
        EXPECT_EQ(header.vertexCount, 321u);
        EXPECT_EQ(header.boxMin, (std::array<float, 3>{1.5f, 2.5f, 3.5f}));
        EXPECT_EQ(header.boxMax, (std::array<float, 3>{4.5f, 5.5f, 6.5f}));
        EXPECT_EQ(header.textureCount, 2u);
        EXPECT_EQ(readFoliageTextureNames(bytes.data(), bytes.size()), (std::vector<std::string>{"x.blp", "y.blp"}));
    }
}

// Each prefix length from 0 to the whole file is passed as the size: the header reads only from
// 212 bytes on, and no prefix yields more than the two names the model holds.
TEST(FoliageModelHeader, EveryPrefixIsReadSafely) {
    const Bytes bytes = model(264, {"a.blp", "b.blp"});
    for (size_t size = 0; size <= bytes.size(); ++size) {
        FoliageModelHeader header;
        EXPECT_EQ(readFoliageModelHeader(bytes.data(), size, header), size >= 212) << size;
        EXPECT_LE(readFoliageTextureNames(bytes.data(), size).size(), 2u);
    }
}
