/*
 * Tests for importLaterModels and writeFileList, run against a FakeModelSource and a temporary
 * extraction folder. Each Fixture writes local models into its TempDir and puts the later models,
 * skins, animations and textures into the fake source. run() then imports with the folder given as
 * both path arguments and keeps every logged line. The tests compare whole counter lists through
 * listOf, along with the bytes written and which files exist. They cover the vertex rule, skin and
 * animation lookup, each kind of refusal, texture caching, names that leave the folder, earlier
 * imports under override, the stop flag, category filtering and unwritable folders.
 */
#include "updates/model_import.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "formats/m2/m2_header.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/fake_model_source.h"
#include "tests/support/m2_container_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/textured_model.h"

namespace fs = std::filesystem;
using varnu::M2Header;
using varnu::readFileBytes;
using varnu::assets::ImportCounts;
using varnu::assets::importLaterModels;
using varnu::assets::NamedFile;
using varnu::assets::writeFileList;
using varnu::test::FakeModelSource;
using varnu::test::M2Builder;
using varnu::test::M2ContainerBuilder;
using varnu::test::M2SequenceFixture;
using varnu::test::M2TextureFixture;
using varnu::test::patternBytes;
using varnu::test::skinDrawing;
using varnu::test::TempDir;
using varnu::test::texturedModel;
using Bytes = std::vector<uint8_t>;

namespace {

// Local paths are lower case with forward slashes while kFur's name is mixed case with
// backslashes; the tests expect the texture to be written as creature/wolf/fur.blp.
const std::string kWolf = "creature/wolf/wolf.m2";
const std::string kWolfSkin = "creature/wolf/wolf00.skin";
const std::vector<M2TextureFixture> kFur{{0, 0, "Creature\\Wolf\\Fur.blp"}};

Bytes localModel(uint32_t vertices) { return M2Builder(264).headerU32(M2Header::kVertices, vertices).bytes(); }

/// The counters as one list, in their order, for whole comparisons.
std::vector<uint64_t> listOf(const ImportCounts& c) {
    // The expected count vectors in the tests are written in this order, so index 4 is notWholeC,
    // index 6 is creatureSkinsBrought and index 10 is noBetter.
    return {c.taken, c.notWholeA, c.notWholeB, c.textureNamesCleared, c.notWholeC, c.notWholeD,
            c.creatureSkinsBrought, c.earlierImportsDressed, c.earlierImportsRemoved, c.withParticles, c.noBetter};
}

// A fresh Fixture per case gives each case its own folder, source, log and a stop flag that starts
// false.
struct Fixture {
    TempDir root;  // the extraction folder
    FakeModelSource source;
    std::vector<std::string> log;
    std::atomic<bool> stop{false};

    /// A local model and a better later one at the same path, with a first skin that draws
    /// every texture and the textures themselves.
    void betterModel(const std::string& path, const std::vector<M2TextureFixture>& textures = kFur) {
        root.write(path, localModel(100));
        source.add(path, texturedModel(textures, 1000).bytes());
        std::vector<uint16_t> all;
        for (size_t i = 0; i < textures.size(); ++i) all.push_back(static_cast<uint16_t>(i));
        // The first skin path drops the three characters ".m2" and adds "00.skin", so
        // creature/wolf/wolf.m2 becomes creature/wolf/wolf00.skin.
        source.add(path.substr(0, path.size() - 3) + "00.skin", skinDrawing(all));
        for (const M2TextureFixture& t : textures) {
            // Only type 0 entries with a name get a texture file; entries such as type 11 name no
            // file.
            if (t.type == 0 && !t.fileName.empty()) source.add(t.fileName, patternBytes(64, 9));
        }
    }

    ImportCounts run(const std::string& category = "", float factor = 1.3f) {
        return importLaterModels(source, root.path(), root.path(), category,
                                 [this](const std::string& line) { log.push_back(line); }, factor, &stop);
    }

    // Exactly one match is required, so a line logged twice fails the check as well as a line
    // never logged.
    bool logged(const std::string& line) const { return std::count(log.begin(), log.end(), line) == 1; }
};

/// The name length and offset of texture entry `index` of a written model.
uint64_t nameFieldsOf(const Bytes& model, size_t index) {
    // The u32 at 0x54 is the texture table offset and entries are 16 bytes apart; the u64 at +8
    // covers the name length and name offset together, so 0 means both were cleared.
    return varnu::loadU64LE(model.data() + varnu::loadU32LE(model.data() + 0x54) + 16 * index + 8);
}

}  // namespace

TEST(ImportLaterModels, VertexRule) {
    struct Case {
        uint32_t local;
        uint32_t later;
        float factor;
        bool taken;
    };
    // Apart from the 19 against 1000000 case, taken means later > local * factor in float: 20 *
    // 1.3 = 26, so 27 is taken and 26 is not; at factor 0, 5 > 0; at factor -1, 1 > -5.
    const Case cases[] = {
        {1000, 1300, 1.3f, false},  // 1000 * 1.3 rounds to 1300 in floats
        {1000, 1301, 1.3f, true},   {19, 1000000, 1.3f, false}, {20, 27, 1.3f, true},
        {20, 26, 1.3f, false},      {5, 5, 0.0f, true},          {5, 1, -1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.local) + " against " + std::to_string(c.later));
        Fixture f;
        f.betterModel(kWolf);
        // The case's counts overwrite the fixture's model pair, while the skin and fur from
        // betterModel stay in place.
        f.root.write(kWolf, localModel(c.local));
        f.source.add(kWolf, texturedModel(kFur, c.later).bytes());
        const ImportCounts counts = f.run("", c.factor);
        EXPECT_EQ(counts.taken, c.taken ? 1u : 0u);
        // Every refusal in this test is counted in noBetter and in no other counter.
        EXPECT_EQ(counts.noBetter, c.taken ? 0u : 1u);
    }
}

TEST(ImportLaterModels, TakesAModelWithItsSkinsAnimationsAndTextures) {
    Fixture f;
    // lacking.blp is never added to the source, so its name is cleared (textureNamesCleared = 1);
    // the model is still taken because the skin draws only entry 0.
    const std::vector<M2TextureFixture> textures{{0, 0, "Creature\\Wolf\\Fur.blp"}, {0, 0, "creature/wolf/lacking.blp"}};
    f.root.write(kWolf, localModel(100));
    M2SequenceFixture stand, walk;
    stand.id = 0;
    walk.id = 4;
    walk.variationIndex = 1;
    // Walk is sequence id 4, variation 1, so its keys come from wolf0004-01.anim.
    walk.flags = 0;  // keys in an .anim file
    const Bytes later = texturedModel(textures, 1000).sequences({stand, walk}).bytes();
    f.source.add(kWolf, later);
    f.source.add(kWolfSkin, skinDrawing({0})).add("creature/wolf/wolf01.skin", skinDrawing({}));
    f.source.add("creature/wolf/wolf0004-01.anim", patternBytes(40, 4));
    // Stand keeps its default flags and is expected to need no .anim file, so this file must not
    // be copied.
    f.source.add("creature/wolf/wolf0000-00.anim", patternBytes(40, 5));  // its sequence needs none
    f.source.add("Creature\\Wolf\\Fur.blp", patternBytes(64, 9));

    const ImportCounts counts = f.run("creature");
    EXPECT_EQ(listOf(counts), (std::vector<uint64_t>{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    const Bytes written = readFileBytes(f.root / kWolf);
    // Clearing a name leaves the model's size unchanged; only the name fields of entry 1 become
    // zero.
    ASSERT_EQ(written.size(), later.size());
    EXPECT_EQ(varnu::loadU32LE(written.data() + 4), 264u);
    EXPECT_NE(nameFieldsOf(written, 0), 0u);
    EXPECT_EQ(nameFieldsOf(written, 1), 0u);
    EXPECT_EQ(readFileBytes(f.root / kWolfSkin), skinDrawing({0}));
    EXPECT_EQ(readFileBytes(f.root / "creature/wolf/wolf01.skin"), skinDrawing({}));
    EXPECT_EQ(readFileBytes(f.root / "creature/wolf/wolf0004-01.anim"), patternBytes(40, 4));
    EXPECT_FALSE(fs::exists(f.root / "creature/wolf/wolf0000-00.anim"));
    EXPECT_EQ(readFileBytes(f.root / "creature/wolf/fur.blp"), patternBytes(64, 9));
    // The first log line reports how many local models exist to compare against.
    EXPECT_EQ(f.log.front(), "    1 models already here to compare against");
    EXPECT_TRUE(f.logged("    texture not in this install: creature/wolf/lacking.blp"));
}

TEST(ImportLaterModels, ContainerSkinsByIdThenByName) {
    const Bytes model = texturedModel(kFur, 1000).bytes();
    // Skin ids 4001 and 4002 and animation 60 variation 1 with id 5001; animation 61 has id 0.
    const Bytes container =
        M2ContainerBuilder().model(model).skinIds({4001, 4002}).animationIds({{60, 1, 5001}, {61, 0, 0}}).bytes();
    for (const bool withIds : {true, false}) {
        SCOPED_TRACE(withIds ? "a source with file data ids" : "a source without (MPQ)");
        Fixture f;
        f.betterModel(kWolf);
        f.source.add(kWolf, container);
        f.source.add("creature/wolf/wolf01.skin", skinDrawing({0}));
        // Only 4001 and 5001 are served by id; 4002 has no entry.
        if (withIds) f.source.addById(4001, skinDrawing({0, 0})).addById(5001, patternBytes(30, 1));

        EXPECT_EQ(f.run().taken, 1u);
        EXPECT_EQ(readFileBytes(f.root / kWolf), model);  // the payload alone
        // With ids, the skin served as 4001 replaces the wolf00.skin that betterModel put there by
        // name.
        EXPECT_EQ(readFileBytes(f.root / kWolfSkin), withIds ? skinDrawing({0, 0}) : skinDrawing({0}));
        // When skins come by id, the wolf01.skin held under its name is never written.
        EXPECT_EQ(fs::exists(f.root / "creature/wolf/wolf01.skin"), !withIds);
        EXPECT_EQ(fs::exists(f.root / "creature/wolf/wolf0060-01.anim"), withIds);
        // Without ids, skins are searched by name and the search reads wolf03.skin once; with ids
        // it never does.
        EXPECT_EQ(f.source.readsOf("creature/wolf/wolf03.skin"), withIds ? 0u : 1u);
    }
}

// Only wolf02.skin exists, so it is checked as the first skin.
TEST(ImportLaterModels, ASkinFoundOnlyAsNumberTwoIsTheFirstSkin) {
    Fixture f;
    f.root.write(kWolf, localModel(100));
    f.source.add(kWolf, texturedModel({{0, 0, "creature/wolf/lacking.blp"}}, 1000).bytes());
    f.source.add("creature/wolf/wolf02.skin", skinDrawing({0}));
    // Texture entry 0 is lacking and this skin draws entry 0, so the model is refused as
    // notWholeB.
    EXPECT_EQ(f.run().notWholeB, 1u);  // its skin draws the lacking texture

    // add on an existing path replaces its bytes; the second run uses the same folder.
    f.source.add("creature/wolf/wolf02.skin", skinDrawing({}));
    EXPECT_EQ(f.run().taken, 1u);
    EXPECT_EQ(readFileBytes(f.root / "creature/wolf/wolf02.skin"), skinDrawing({}));
    // The skin is written under the name it was found by; no wolf00.skin is made.
    EXPECT_FALSE(fs::exists(f.root / kWolfSkin));
}

TEST(ImportLaterModels, EachRefusalIsCountedOnce) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setUp;
        std::vector<uint64_t> counts;
    };
    // Empty or 299-byte later models change no counter. Ribbons and particles both count as
    // withParticles, a missing skin as notWholeC, a drawn nameless entry as notWholeA, a drawn
    // lacking file as notWholeB, and a type 11 slot without display rows as notWholeD.
    const Case cases[] = {
        {"no later model", [](Fixture& f) { f.source.add(kWolf, {}); }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"short probe", [](Fixture& f) { f.source.add(kWolf, Bytes(299, 0)); }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ribbons", [](Fixture& f) { f.source.add(kWolf, texturedModel(kFur, 1000).headerU32(0x120, 12).bytes()); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"particles", [](Fixture& f) { f.source.add(kWolf, texturedModel(kFur, 1000).headerU32(0x128, 1).bytes()); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"no skin", [](Fixture& f) { f.source.add(kWolfSkin, {}); }, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"drawn nameless texture",
         [](Fixture& f) { f.source.add(kWolf, texturedModel({{0, 0, ""}}, 1000).bytes()); },
         {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"drawn lacking texture", [](Fixture& f) { f.source.add(kFur[0].fileName, {}); },
         {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no display rows", [](Fixture& f) { f.source.add(kWolf, texturedModel({{11, 0, ""}}, 1000).bytes()); },
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.betterModel(kWolf);
        c.setUp(f);
        EXPECT_EQ(listOf(f.run()), c.counts);
        // No refusal touches the local model.
        EXPECT_EQ(readFileBytes(f.root / kWolf), localModel(100));
    }
    Fixture f;
    f.betterModel(kWolf);
    f.source.add(kWolf, texturedModel(kFur, 1000).headerU32(0x120, 12).bytes());
    f.run();
    // Ribbons are refused from the first read alone, with no skin or texture reads after it.
    EXPECT_EQ(f.source.calls().size(), 1u);  // the probe alone
    f.source.add(kWolf, texturedModel({{12, 0, ""}}, 1000).bytes());
    f.run();
    // Type 12 with no display tables is logged with this reason.
    EXPECT_TRUE(f.logged("    creature/wolf/wolf.m2 not taken: no display row names its skins"));
}

TEST(ImportLaterModels, TexturesAreAskedForOncePerCall) {
    Fixture f;
    const std::vector<M2TextureFixture> shared{{0, 0, "creature/shared/fur.blp"}, {0, 0, "creature/shared/lacking.blp"}};
    f.betterModel("creature/bear/bear.m2", shared);
    f.betterModel(kWolf, shared);
    // Both skins draw only entry 0, so the shared lacking texture is cleared and does not block
    // either model.
    for (const char* skin : {"creature/bear/bear00.skin", kWolfSkin.c_str()}) f.source.add(skin, skinDrawing({0}));
    f.source.add("creature/shared/lacking.blp", {});

    const ImportCounts counts = f.run();
    EXPECT_EQ(counts.taken, 2u);
    EXPECT_EQ(counts.textureNamesCleared, 2u);
    // Each texture is read from the source once per run, even though two models name it.
    EXPECT_EQ(f.source.readsOf("creature/shared/fur.blp"), 1u);
    EXPECT_EQ(f.source.readsOf("creature/shared/lacking.blp"), 1u);
    // The lacking texture is logged once, not once per model.
    EXPECT_TRUE(f.logged("    texture not in this install: creature/shared/lacking.blp"));
    EXPECT_EQ(nameFieldsOf(readFileBytes(f.root / kWolf), 1), 0u);
    EXPECT_EQ(nameFieldsOf(readFileBytes(f.root / "creature/bear/bear.m2"), 1), 0u);
}

TEST(ImportLaterModels, NamesThatLeaveTheExtractionAreNeverReadOrWritten) {
    Fixture f;
    const std::vector<M2TextureFixture> hostile{{0, 0, "creature/wolf/fur.blp"}, {0, 0, "../../evil.blp"},
                                             {0, 0, "/tmp/varnu-import-evil.blp"}, {0, 0, "..\\..\\EVIL.blp"}};
    f.betterModel(kWolf, hostile);
    f.source.add(kWolfSkin, skinDrawing({0}));
    const ImportCounts counts = f.run();
    EXPECT_EQ(counts.taken, 1u);
    // Three names are cleared: the relative, the absolute and the backslash escape.
    EXPECT_EQ(counts.textureNamesCleared, 3u);
    for (const char* name : {"../../evil.blp", "/tmp/varnu-import-evil.blp"}) {
        EXPECT_EQ(f.source.readsOf(name), 0u) << name;
        EXPECT_TRUE(f.logged(std::string("    texture not in this install: ") + name)) << name;
    }
    // Nothing may be written at the absolute path or two levels above the folder.
    EXPECT_FALSE(fs::exists("/tmp/varnu-import-evil.blp"));
    EXPECT_FALSE(fs::exists(fs::path(f.root.path()).parent_path().parent_path() / "evil.blp"));

    // Drawn, such a name keeps the model out.
    Fixture drawn;
    // Skin draws entry 1, "../../evil.blp", so the model is refused.
    drawn.betterModel(kWolf, hostile);
    drawn.source.add(kWolfSkin, skinDrawing({1}));
    EXPECT_EQ(drawn.run().notWholeB, 1u);
}

TEST(WriteFileList, WritesInsideTheFolderAndCountsWhatIsInPlace) {
    TempDir root;
    ImportCounts counts;
    writeFileList(root / "override",
                  {NamedFile{"creature/wolf/a.blp", {1}}, NamedFile{"../escape.blp", {2}}, NamedFile{"/abs.blp", {3}}},
                  counts);
    // Only the name inside the folder is written and counted; the escaping and absolute names are
    // neither.
    EXPECT_EQ(counts.creatureSkinsBrought, 1u);
    EXPECT_EQ(readFileBytes(root / "override/creature/wolf/a.blp"), Bytes{1});
    EXPECT_FALSE(fs::exists(root / "escape.blp"));
}

namespace {

/// An earlier import under `override` that draws creature skin slot 0, the display tables that
/// name creature/wolf/grey.blp for it, and a later model of `laterVertices` at its path.
void earlierImport(Fixture& f, uint32_t localVertices, uint32_t laterVertices) {
    // The earlier import draws one type 11 slot. The local model has 5 vertices, and the display
    // row ties model row 7 to the name Grey, which the tests expect as creature/wolf/grey.blp.
    f.root.write("override/" + kWolf, texturedModel({{11, 0, ""}}, localVertices).bytes());
    f.root.write("override/" + kWolfSkin, skinDrawing({0}));
    f.root.write("override/creature/wolf/wolf0004-00.anim", "anim");
    f.root.write(kWolf, localModel(5));
    varnu::test::DBCBuilder models, displays;
    models.fields(3).row({7, 0, "Creature\\Wolf\\Wolf.mdx"});
    displays.fields(9).row({1, 7, 0, 0, 0, 0, "Grey", "", ""});
    f.root.write("dbfilesclient/creaturemodeldata.dbc", models.wdbc());
    f.root.write("dbfilesclient/creaturedisplayinfo.dbc", displays.wdbc());
    f.source.add(kWolf, texturedModel({{11, 0, ""}}, laterVertices).bytes());
}

}  // namespace

TEST(ImportLaterModels, EarlierImportsAreDressedOrRemoved) {
    Fixture f;
    earlierImport(f, 1000, 1000);
    f.source.add("creature/wolf/grey.blp", patternBytes(50, 3));
    ImportCounts counts = f.run();
    // The later model (1000 vertices) is no better than the earlier import (1000), so it counts as
    // noBetter. Grey is brought in and the import is dressed.
    EXPECT_EQ(listOf(counts), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1}));
    EXPECT_EQ(readFileBytes(f.root / "override/creature/wolf/grey.blp"), patternBytes(50, 3));
    // grey.blp is already in place, so a second run dresses nothing.
    counts = f.run();  // dressed already
    EXPECT_EQ(counts.earlierImportsDressed, 0u);

    Fixture lacking;
    earlierImport(lacking, 1000, 1000);
    // Without grey.blp in the source, the earlier import is removed.
    counts = lacking.run();
    EXPECT_EQ(counts.earlierImportsRemoved, 1u);
    EXPECT_TRUE(lacking.logged(
        "    removed an earlier import of creature/wolf/wolf.m2: the later install has no creature/wolf/grey.blp"));
    EXPECT_FALSE(fs::exists(lacking.root / ("override/" + kWolf)));
    EXPECT_FALSE(fs::exists(lacking.root / ("override/" + kWolfSkin)));
    EXPECT_FALSE(fs::exists(lacking.root / "override/creature/wolf/wolf0004-00.anim"));
    // Removal takes the override model, skin and .anim file, but leaves the local model.
    EXPECT_TRUE(fs::exists(lacking.root / kWolf));
}

TEST(ImportLaterModels, EarlierImportsOfAnotherMeshAreRemoved) {
    struct Case {
        uint32_t later;
        bool removed;
    };
    // Against an earlier import of 1000 vertices, later counts of 1050 and 1100 keep it, while
    // 1101, 1200 and 900 remove it.
    for (const Case& c : {Case{1200, true}, Case{1050, false}, Case{1100, false}, Case{1101, true}, Case{900, true}}) {
        SCOPED_TRACE(c.later);
        Fixture f;
        earlierImport(f, 1000, c.later);
        f.source.add("creature/wolf/grey.blp", patternBytes(50, 3));
        const ImportCounts counts = f.run();
        EXPECT_EQ(counts.earlierImportsRemoved, c.removed ? 1u : 0u);
        EXPECT_EQ(fs::exists(f.root / ("override/" + kWolf)), !c.removed);
        if (c.removed) {
            EXPECT_TRUE(f.logged("    removed an earlier import of creature/wolf/wolf.m2: not the later client's "
                                 "model at this path (1000 vertices here, " + std::to_string(c.later) +
                                 " in the later install), so the skins named for this path do not fit it"));
        }
    }
}

namespace {

/// Sets the stop flag once a model has been read whole.
class StoppingSource : public FakeModelSource {
public:
    explicit StoppingSource(std::atomic<bool>& stop) : stop_(stop) {}
    // A maxBytes of 0 is taken as a whole read, so the flag is set after the probe, once the model
    // itself is fetched.
    std::vector<uint8_t> read(const std::string& path, size_t maxBytes) override {
        if (maxBytes == 0 && path.size() > 3 && path.compare(path.size() - 3, 3, ".m2") == 0) stop_ = true;
        return FakeModelSource::read(path, maxBytes);
    }

private:
    std::atomic<bool>& stop_;
};

}  // namespace

TEST(ImportLaterModels, AStopEndsTheRunBeforeTheNextModel) {
    Fixture f;
    f.betterModel("creature/bear/bear.m2");
    f.betterModel(kWolf);
    StoppingSource source(f.stop);
    // The whole bytes are copied from the fixture source into the stopping source.
    for (const auto& path : {"creature/bear/bear.m2", "creature/bear/bear00.skin", kWolf.c_str(), kWolfSkin.c_str()}) {
        source.add(path, f.source.read(path, 0));
    }
    source.add(kFur[0].fileName, patternBytes(64, 9));
    const ImportCounts counts = importLaterModels(source, f.root.path(), f.root.path(), "", nullptr, 1.3f, &f.stop);
    // The bear must be handled before the wolf: the stop set while reading the bear lets the bear
    // finish, and the wolf is then never even probed.
    EXPECT_EQ(counts.taken, 1u);  // the model that had begun is finished
    EXPECT_EQ(source.readsOf(kWolf), 0u);
}

TEST(ImportLaterModels, CategoryIsAPathPrefix) {
    struct Case {
        std::string category;
        uint64_t considered;
    };
    // Category matches a path prefix without regard to case: "item" matches items/sword.m2 and
    // "CREATURE" matches creature/, while "world/x" matches nothing.
    for (const Case& c : {Case{"", 3}, Case{"item", 1}, Case{"CREATURE", 1}, Case{"world/x", 0}}) {
        SCOPED_TRACE(c.category);
        Fixture f;
        for (const char* path : {"creature/wolf/wolf.m2", "items/sword.m2", "world/tree.m2"}) f.betterModel(path);
        EXPECT_EQ(f.run(c.category).taken, c.considered);
    }
}

TEST(ImportLaterModels, AModelWhoseFilesCannotAllBeWrittenIsNotTaken) {
    Fixture f;
    f.betterModel(kWolf);
    f.root.openToEveryone();
    // The folder takes no new file for the other user: neither the skin nor the model.
    fs::permissions(f.root / "creature/wolf", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const int code = varnu::test::runAsOtherUser([&f] { return f.run().taken == 0 ? 0 : 1; });
    EXPECT_EQ(code, 0);
    // Permissions are restored before the checks, so the folder can be read and later removed.
    fs::permissions(f.root / "creature/wolf", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(readFileBytes(f.root / kWolf), localModel(100));
    // No part of the model is written: the local model is unchanged and no skin appears.
    EXPECT_FALSE(fs::exists(f.root / kWolfSkin));
}
