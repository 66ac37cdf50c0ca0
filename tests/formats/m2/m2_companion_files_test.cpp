/*
 * Tests the path helpers for files that go with an M2 model, and the loading of a separate .anim
 * file. getSkinPath and toM2Path are checked as pure string transforms over tables of paths.
 * loadAnim is checked against a built model of two bones and three sequences. It fills only the
 * requested sequence's empty key sets from the .anim bytes, logs one DEBUG line with the number of
 * patched tracks, and on bad inputs patches and logs nothing.
 */
#include <gtest/gtest.h>

#include "formats/m2/m2_header.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_anim_builder.h"
#include "tests/support/m2_builder.h"

using namespace varnu;
using namespace varnu::test;

TEST(M2SkinPath, NamesTheFirstSkinBesideTheModel) {
    const struct {
        const char* path;
        const char* skin;
    } cases[] = {
        {"Creature/Bear/Bear.m2", "Creature/Bear/Bear00.skin"},
        {"Creature\\Bear\\Bear.M2", "Creature\\Bear\\Bear00.skin"},
        {"Creature/Bear/Bear", "Creature/Bear/Bear00.skin"},
        {"Creature/Bear.v2/Bear", "Creature/Bear.v2/Bear00.skin"},
        {"Creature\\Bear.v2\\Bear", "Creature\\Bear.v2\\Bear00.skin"},
        {"Bear.", "Bear00.skin"},
        {"Bear.tar.m2", "Bear.tar00.skin"},
        {".m2", "00.skin"},
        {"", "00.skin"},
    };
    // The extension after the last dot of the final path part, in any case, is replaced by
    // "00.skin". Dots in directory names stay, either slash works, a trailing dot is dropped, and
    // a path without an extension just gets the suffix.
    for (const auto& c : cases) EXPECT_EQ(M2Loader::getSkinPath(c.path), c.skin) << c.path;
}

TEST(M2ToM2Path, RenamesOlderModelNames) {
    const struct {
        const char* path;
        const char* m2;
    } cases[] = {
        {"Creature\\Bear\\Bear.MDX", "Creature\\Bear\\Bear.m2"},
        {"World/Tree.Mdl", "World/Tree.m2"},
        {"Tree.mdx", "Tree.m2"},
        {".mdx", ".m2"},
        {"mdx", "mdx"},
        {"Tree.m2", "Tree.m2"},
        {"Tree.mdxx", "Tree.mdxx"},
        {"Tree_mdx", "Tree_mdx"},
        {"", ""},
    };
    // Only a final ".mdx" or ".mdl", in any case, becomes ".m2"; a name without the dot, a longer
    // extension or an underscore form is left as given.
    for (const auto& c : cases) EXPECT_EQ(M2Loader::toM2Path(c.path), c.m2) << c.path;
}

namespace {

// A later-form model of two bones and three sequences: sequence 0 keeps its keys in the model
// file, sequences 1 and 2 in the .anim file.
struct AnimFixture {
    std::vector<uint8_t> modelFile;
    std::vector<uint8_t> animFile;
};

AnimFixture makeAnimFixture() {
    M2Builder b(264);
    // Only walk and run are given flags 0; stand keeps the fixture's default flags.
    M2SequenceFixture stand, walk, run;
    stand.id = 0;
    walk.id = 4;
    walk.flags = 0;
    run.id = 5;
    run.flags = 0;
    b.sequences({stand, walk, run});

    M2AnimBuilder anim;
    std::vector<M2BoneFixture> bones(2);
    for (size_t j = 0; j < bones.size(); ++j) {
        // f is 1 for bone 0 and 2 for bone 1, so each bone's values differ.
        const float f = static_cast<float>(j + 1);
        // Sequence 0's entries: one time and one key, both placed in the model file itself.
        const M2SequenceEntries inModel{1, b.placeU32s({0}), 1, b.place(m2Vec3Keys({{-f, -f, -f}}))};
        const M2SequenceEntries inModelRotation{1, b.placeU32s({0}), 1, b.place(m2PackedQuatKeys({{0, 0, 0, 0}}))};
        // anim.keys places keys in the .anim buffer and returns the entries that name them for
        // sequences 1 and 2.
        bones[j].translation = b.externalTrack({inModel, anim.keys({0, 500}, m2Vec3Keys({{f, 0, 0}, {f, 1, 0}}), 2),
                                                anim.keys({0}, m2Vec3Keys({{9, 9, 9}}), 1)});
        const std::vector<uint8_t> turns = m2PackedQuatKeys({{0, 0, 0, 0}, {32767, 32767, 32767, -1}});
        bones[j].rotation = b.externalTrack({inModelRotation, anim.keys({0, 500}, turns, 2),
                                             anim.keys({0}, m2PackedQuatKeys({{32767, 32767, 32767, -1}}), 1)});
        // Scale names no keys for sequence 2, so loadAnim has nothing to fill there.
        bones[j].scale = b.externalTrack({inModel, anim.keys({0, 250}, m2Vec3Keys({{f, f, f}, {1, 1, 1}}), 2), {}});
    }
    b.bones(bones);
    return {b.bytes(), anim.bytes()};
}

}  // namespace

TEST(M2LoadAnim, FillsSequencesKeptInTheAnimFile) {
    const AnimFixture f = makeAnimFixture();
    M2Model model = M2Loader::load(f.modelFile);
    ASSERT_EQ(model.bones.size(), 2u);
    ASSERT_EQ(model.bones[1].translation.keys.size(), 3u);
    // After M2Loader::load alone, the .anim sequences have slots but no keys.
    EXPECT_TRUE(model.bones[1].translation.keys[1].timestamps.empty());

    LogCapture log;
    M2Loader::loadAnim(f.modelFile, f.animFile, 1, model);
    // 2 bones × 3 tracks = 6 patched tracks.
    EXPECT_TRUE(log.has("DEBUG", "Loaded .anim for sequence 1 (id=4): patched 6 bone tracks"));
    for (size_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const float v = static_cast<float>(j + 1);
        const M2Bone& bone = model.bones[j];
        EXPECT_EQ(bone.translation.keys[1].timestamps, (std::vector<uint32_t>{0, 500}));
        EXPECT_EQ(bone.translation.keys[1].vec3Values, (std::vector<M2Vec3>{{v, 0, 0}, {v, 1, 0}}));
        ASSERT_EQ(bone.rotation.keys[1].quatValues.size(), 2u);
        EXPECT_EQ(bone.rotation.keys[1].quatValues[1], (M2Quat{0, 0, 0, 1}));
        EXPECT_EQ(bone.scale.keys[1].vec3Values, (std::vector<M2Vec3>{{v, v, v}, {1, 1, 1}}));
        // The model file's own sequence and the other .anim sequence are untouched.
        EXPECT_EQ(bone.translation.keys[0].vec3Values, (std::vector<M2Vec3>{{-v, -v, -v}}));
        EXPECT_TRUE(bone.translation.keys[2].timestamps.empty());
    }
}

TEST(M2LoadAnim, PatchesOnlyWhatIsEmpty) {
    const AnimFixture f = makeAnimFixture();
    M2Model model = M2Loader::load(f.modelFile);
    const M2Model loaded = model;
    {
        // Sequence 0's keys came from the model file.
        LogCapture log;
        M2Loader::loadAnim(f.modelFile, f.animFile, 0, model);
        EXPECT_TRUE(log.has("DEBUG", "Loaded .anim for sequence 0 (id=0): patched 0 bone tracks"));
        EXPECT_EQ(model.bones[0].translation.keys[0].vec3Values, loaded.bones[0].translation.keys[0].vec3Values);
    }
    // Sequence 2: the scale tracks name no keys for it, so two tracks per bone are filled.
    LogCapture first;
    M2Loader::loadAnim(f.modelFile, f.animFile, 2, model);
    // 2 bones × (translation and rotation) = 4 patched tracks.
    EXPECT_TRUE(first.has("DEBUG", "Loaded .anim for sequence 2 (id=5): patched 4 bone tracks"));
    const M2Model patched = model;
    LogCapture second;
    M2Loader::loadAnim(f.modelFile, f.animFile, 2, model);
    // The second call finds those slots already filled, patches none and leaves the values as they
    // were.
    EXPECT_TRUE(second.has("DEBUG", "Loaded .anim for sequence 2 (id=5): patched 0 bone tracks"));
    EXPECT_EQ(model.bones[1].translation.keys[2].vec3Values, patched.bones[1].translation.keys[2].vec3Values);
    EXPECT_EQ(model.bones[1].rotation.keys[2].quatValues.size(), 1u);
}

TEST(M2LoadAnim, StopsOnMissingInputsAndBoundsTheBones) {
    const AnimFixture f = makeAnimFixture();
    const M2Model loaded = M2Loader::load(f.modelFile);
    // The tracks whose sequence 1 was filled, and the number of lines logged.
    const auto patchedTracks = [&](const std::vector<uint8_t>& modelFile, const std::vector<uint8_t>& animFile,
                                   uint32_t sequence, M2Model model) {
        // model is taken by value, so each case starts from its own copy of the loaded model.
        LogCapture log;
        M2Loader::loadAnim(modelFile, animFile, sequence, model);
        size_t filled = 0;
        for (const M2Bone& bone : model.bones) {
            for (const M2AnimationTrack* track : {&bone.translation, &bone.rotation, &bone.scale}) {
                // Counts only the tracks whose sequence 1 now has timestamps.
                if (track->keys.size() > 1 && !track->keys[1].timestamps.empty()) ++filled;
            }
        }
        return std::make_pair(filled, log.messages().size());
    };
    std::vector<uint8_t> oneBoneHeader = f.modelFile;
    // Overwrites the low byte of the bone count, 2, with 1.
    oneBoneHeader[M2Header::kBones] = 1;
    std::vector<uint8_t> noBoneOffset = f.modelFile;
    // Zeroes the four bytes after the count, which hold the bone array's offset.
    for (uint32_t k = 0; k < 4; ++k) noBoneOffset[M2Header::kBones + 4 + k] = 0;
    M2Model oneBone = loaded;
    oneBone.bones.pop_back();

    // A sequence index of 3 equals the count of three and is out of range. An empty .anim file, a
    // shortened model file or a zero bone offset also patch nothing and log nothing. When the
    // header names one bone, or the model holds one bone, the walk covers one bone: 1 × 3 = 3
    // tracks.
    const struct {
        const char* name;
        std::vector<uint8_t> modelFile;
        std::vector<uint8_t> animFile;
        uint32_t sequence;
        M2Model model;
        size_t filled;
        size_t lines;
    } cases[] = {
        {"whole", f.modelFile, f.animFile, 1, loaded, 6, 1},
        {"sequence index equal to the count", f.modelFile, f.animFile, 3, loaded, 0, 0},
        {"empty .anim file", f.modelFile, {}, 1, loaded, 0, 0},
        {"model file of 303 bytes", std::vector<uint8_t>(f.modelFile.begin(), f.modelFile.begin() + 303), f.animFile,
         1, loaded, 0, 0},
        {"no bone offset", noBoneOffset, f.animFile, 1, loaded, 0, 0},
        {"header names fewer bones", oneBoneHeader, f.animFile, 1, loaded, 3, 1},
        {"model holds fewer bones", f.modelFile, f.animFile, 1, oneBone, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [filled, lines] = patchedTracks(c.modelFile, c.animFile, c.sequence, c.model);
        EXPECT_EQ(filled, c.filled);
        EXPECT_EQ(lines, c.lines);
    }
}
