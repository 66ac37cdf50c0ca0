/*
 * Tests cleanEarlierImports, which walks the override folder under a root, examines each
 * later-version model with its 00 skin, and zeroes the name length and offset of texture entries
 * whose file is in neither the root nor override and which the skin never draws. The counts hold
 * models examined, models rewritten, names cleared and missing names left because they are drawn.
 * Models come from texturedModel, each entry two numbers and a name, and skins from skinDrawing,
 * given the entries drawn.
 */
#include "updates/earlier_import_cleanup.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/textured_model.h"

namespace fs = std::filesystem;
using varnu::readFileBytes;
using varnu::assets::CleanupCounts;
using varnu::assets::cleanEarlierImports;
using varnu::test::M2TextureFixture;
using varnu::test::skinDrawing;
using varnu::test::TempDir;
using varnu::test::texturedModel;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kModel = "override/creature/bear/bear.m2";
const std::string kSkin = "override/creature/bear/bear00.skin";

void expectCounts(const CleanupCounts& c, uint64_t examined, uint64_t rewritten, uint64_t cleared, uint64_t drawn) {
    EXPECT_EQ(c.examined, examined);
    EXPECT_EQ(c.importsRewritten, rewritten);
    EXPECT_EQ(c.textureNamesCleared, cleared);
    EXPECT_EQ(c.drawnLeft, drawn);
}

/// `model` with the name length and offset of each texture entry in `indices` set to zero.
Bytes withNamesCleared(Bytes model, const std::vector<size_t>& indices) {
    for (size_t index : indices) {
        const size_t at = varnu::loadU32LE(model.data() + 0x54) + 16 * index + 8;
        std::fill(model.begin() + at, model.begin() + at + 8, 0);
    }
    return model;
}

}  // namespace

TEST(CleanEarlierImports, ClearsOnlyMissingTexturesTheSkinNeverDraws) {
    TempDir root;
    // Entry 0 is missing but drawn, 1 missing and undrawn, 2 and 3 unnamed, 4 found in the
    // extraction despite backslashes and capitals, 5 found in override; only entry 1 may be
    // cleared.
    const Bytes model = texturedModel({{0, 0, "creature/bear/gone-drawn.blp"},
                                       {0, 0, "creature/bear/gone.blp"},
                                       {11, 0, ""},
                                       {0, 0, ""},
                                       {0, 0, "Creature\\Bear\\Fur.BLP"},
                                       {0, 0, "creature/bear/claws.blp"}})
                            .bytes();
    root.write(kModel, model);
    root.write(kSkin, skinDrawing({0, 2}));
    root.write("creature/bear/fur.blp", "in the extraction");
    root.write("override/creature/bear/claws.blp", "in override");

    // One model examined and rewritten, one name cleared, and entry 0 left as drawn.
    expectCounts(cleanEarlierImports(root.path()), 1, 1, 1, 1);
    EXPECT_EQ(readFileBytes(root / kModel), withNamesCleared(model, {1}));

    // A second run finds nothing more to clear.
    expectCounts(cleanEarlierImports(root.path()), 1, 0, 0, 1);
}

TEST(CleanEarlierImports, NamesThatLeaveTheFoldersCountAsMissing) {
    TempDir root;
    root.write("outside.blp", "beside the extraction");
    // outside.blp exists beside the root, but a name reaching it through .. or an absolute path
    // counts as missing; the skin draws only entry 1.
    const Bytes model = texturedModel({{0, 0, "../outside.blp"}, {0, 0, "/etc/hostname"}, {0, 0, "..\\outside.blp"}}).bytes();
    root.write("game/" + kModel, model);
    root.write("game/" + kSkin, skinDrawing({1}));

    // Entries 0 and 2 are cleared; /etc/hostname is drawn, so it is left and counted.
    expectCounts(cleanEarlierImports(root / "game"), 1, 1, 2, 1);
    EXPECT_EQ(readFileBytes(root / ("game/" + kModel)), withNamesCleared(model, {0, 2}));
}

TEST(CleanEarlierImports, WithoutAUsableSkinNothingIsCleared) {
    const Bytes model = texturedModel({{0, 0, "gone.blp"}, {0, 0, "gone-too.blp"}}).bytes();
    const Bytes skin = skinDrawing({});
    Bytes noMagic = skin;
    noMagic[0] = 'X';
    struct Case {
        const char* name;
        Bytes skin;
        uint64_t drawnLeft;
    };
    // A bad magic or a skin cut to 43 bytes counts both missing names as drawn, whereas no skin
    // file counts none; the model stays untouched either way.
    const Case cases[] = {
        {"no SKIN magic", noMagic, 2},
        {"43 bytes", Bytes(skin.begin(), skin.begin() + 43), 2},
        {"no skin file", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        root.write(kModel, model);
        if (!c.skin.empty()) root.write(kSkin, c.skin);
        expectCounts(cleanEarlierImports(root.path()), 1, 0, 0, c.drawnLeft);
        EXPECT_EQ(readFileBytes(root / kModel), model);
    }
}

TEST(CleanEarlierImports, TakesOnlyLaterModelsByNameAndHeader) {
    TempDir root;
    const Bytes model = texturedModel({{0, 0, "gone.blp"}}).bytes();
    Bytes early = model;
    // Bytes 4 and 5 hold the version little-endian, so 0x0100 makes it 256, which is not taken as
    // a later model.
    early[4] = 0x00;  // version 256
    early[5] = 0x01;
    root.write("override/a/early.m2", early);
    root.write("override/a/early00.skin", skinDrawing({}));
    // 135 bytes is too short to be taken.
    root.write("override/a/short.m2", Bytes(model.begin(), model.begin() + 135));
    root.write("override/a/short00.skin", skinDrawing({}));
    // Names starting with ._, an .mdx extension and models outside override are skipped; BEAR.M2
    // is taken despite its capitals.
    root.write("override/a/._bear.m2", model);
    root.write("override/a/._bear00.skin", skinDrawing({}));
    root.write("override/a/bear.mdx", model);
    root.write("override/a/bear00.skin", skinDrawing({}));
    root.write("override/b/BEAR.M2", model);
    root.write("override/b/BEAR00.skin", skinDrawing({}));
    root.write("creature/outside-override.m2", model);
    root.write("creature/outside-override00.skin", skinDrawing({}));

    // Only BEAR.M2 is examined and its one name cleared; its skin draws nothing, so nothing is
    // left as drawn.
    expectCounts(cleanEarlierImports(root.path()), 1, 1, 1, 0);
    EXPECT_EQ(readFileBytes(root / "override/b/BEAR.M2"), withNamesCleared(model, {0}));
    EXPECT_EQ(readFileBytes(root / "creature/outside-override.m2"), model);
    EXPECT_EQ(readFileBytes(root / "override/a/._bear.m2"), model);
}

TEST(CleanEarlierImports, NoOverrideFolderGivesZeros) {
    TempDir root;
    // override here is a file, and the second root does not exist: both give all zeros.
    root.write("override", "a file, not a folder");
    expectCounts(cleanEarlierImports(root.path()), 0, 0, 0, 0);
    expectCounts(cleanEarlierImports(root / "missing"), 0, 0, 0, 0);
}

TEST(CleanEarlierImports, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir root;
    const Bytes model = texturedModel({{0, 0, "gone.blp"}}).bytes();
    const std::string installed = root.write("game-install/bear.m2", model);
    root.mkdir("out/override/creature/bear");
    // The override model is a link into the install; cleaning must put a new regular file in its
    // place and leave the install's bytes as they were.
    fs::create_symlink(installed, root / ("out/" + kModel));
    root.write("out/" + kSkin, skinDrawing({}));

    expectCounts(cleanEarlierImports(root / "out"), 1, 1, 1, 0);
    EXPECT_EQ(readFileBytes(installed), model);
    EXPECT_FALSE(fs::is_symlink(root / ("out/" + kModel)));
    EXPECT_EQ(readFileBytes(root / ("out/" + kModel)), withNamesCleared(model, {0}));
}

TEST(CleanEarlierImports, AFailedWriteIsNotCounted) {
    TempDir root;
    const Bytes model = texturedModel({{0, 0, "gone.blp"}}).bytes();
    root.write(kModel, model);
    root.write(kSkin, skinDrawing({}));
    root.openToEveryone();
    // With write permission gone from the model's folder, a run as another user cannot write the
    // model.
    fs::permissions(root / "override/creature/bear", fs::perms::owner_write | fs::perms::group_write |
                                                         fs::perms::others_write, fs::perm_options::remove);
    // The child exits 0 only if the model was examined yet nothing was counted as rewritten or
    // cleared.
    const int code = varnu::test::runAsOtherUser([&root] {
        const CleanupCounts c = cleanEarlierImports(root.path());
        return c.examined == 1 && c.importsRewritten == 0 && c.textureNamesCleared == 0 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFileBytes(root / kModel), model);
}
