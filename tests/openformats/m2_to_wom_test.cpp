/*
 * Checks the conversion of M2 models into WOMModel. loadM2AsWOM takes model and skin bytes and
 * returns the converted model, or an empty one when either input cannot be used. toWOMModel maps
 * an in-memory M2Model directly, which lets cases set single fields. The cases cover vertex
 * cleanup and bounds, texture renaming, batch texture and material lookup, dropping of zero-length
 * animations and merging of the three bone tracks. In these cases the version is 1 for plain
 * geometry, 2 with bones and animations, and 3 with batches.
 */
#include "openformats/m2_to_wom.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "openformats/wom_loader.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_skin_builder.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wom_checks.h"

using varnu::loadM2AsWOM;
using varnu::M2AnimationTrack;
using varnu::M2Batch;
using varnu::M2Model;
using varnu::M2Sequence;
using varnu::M2TrackKeys;
using varnu::M2Vertex;
using varnu::toWOMModel;
using varnu::WOMKeyframe;
using varnu::WOMModel;
using varnu::test::expectEmptyModel;
using varnu::test::M2Builder;
using varnu::test::M2SkinBuilder;

namespace {

// Non-finite values let the cleanup of positions, normals and texture coordinates be observed.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

M2Sequence sequenceOf(uint32_t id, uint32_t duration) {
    M2Sequence sequence;
    sequence.id = id;
    sequence.duration = duration;
    // A fixed nonzero speed lets a test check that the speed is copied into the animation.
    sequence.movingSpeed = 2.5f;
    return sequence;
}

/// A track whose key set at `sequence` holds the times and values given; earlier sets empty.
M2AnimationTrack trackAt(size_t sequence, std::vector<uint32_t> times, std::vector<varnu::M2Vec3> vec3 = {},
                         std::vector<varnu::M2Quat> quats = {}) {
    M2AnimationTrack track;
    // Key sets are indexed like model.sequences, so sets 0..sequence-1 stay empty and only set
    // `sequence` holds keys.
    track.keys.resize(sequence + 1);
    track.keys[sequence].timestamps = std::move(times);
    track.keys[sequence].vec3Values = std::move(vec3);
    track.keys[sequence].quatValues = std::move(quats);
    return track;
}

// The smallest model with one bone and one 1000-long sequence, so bone tracks produce an
// animation.
M2Model oneBoneModel() {
    M2Model model;
    model.vertices.resize(3);
    model.indices = {0, 1, 2};
    model.bones.resize(1);
    model.sequences = {sequenceOf(0, 1000)};
    return model;
}

}  // namespace

// The four empty results come from no model bytes, a skin without triangles, no skin, and the bare
// magic. The last block shows that the same builder does convert when both inputs are whole.
TEST(M2ToWOM, EmptyOrUnusableBytesGiveTheEmptyModel) {
    const std::vector<uint8_t> skin = M2SkinBuilder().lookup({0, 1, 2}).triangles({0, 1, 2}).bytes();
    M2Builder model(264);
    model.name("Cube").vertices(3);
    expectEmptyModel(loadM2AsWOM({}, skin));
    expectEmptyModel(loadM2AsWOM(model.bytes(), M2SkinBuilder().lookup({0, 1, 2}).bytes()));
    expectEmptyModel(loadM2AsWOM(model.bytes(), {}));
    expectEmptyModel(loadM2AsWOM({'M', 'D', '2', '1'}, skin));

    const WOMModel cube = loadM2AsWOM(model.bytes(), skin);
    EXPECT_EQ(cube.name, "Cube");
    EXPECT_EQ(cube.vertices.size(), 3u);
    EXPECT_EQ(cube.indices, (std::vector<uint32_t>{0, 1, 2}));
}

// As checked below, non-finite position and texture components become 0, and a non-finite normal
// component takes the matching component of (0,0,1). The bounds come from the cleaned positions
// stretched to contain the origin, ignoring the given boundMin. With (0,2,7) and (4,-1,9), that
// gives a minimum of (0,-1,0) and a maximum of (4,2,9).
TEST(M2ToWOM, CleansVerticesAndBoundsTheOrigin) {
    M2Model model;
    M2Vertex a;
    a.position = {kNaN, 2, 7};
    a.normal = {0.3f, 0.4f, kNaN};
    a.texCoords = {kInf, 0.5f};
    a.texCoords2 = {9, 9};
    a.boneWeights = {100, 155, 0, 0};
    a.boneIndices = {3, 4, 0, 0};
    M2Vertex b;
    b.position = {4, -1, 5};
    b.normal = {kInf, kNaN, 0.5f};
    // Overrides the 5 set above, so the maximum z becomes 9.
    b.position[2] = 9;
    model.vertices = {a, b};
    // 70000 % 65536 is 4464, and the index is copied as given.
    model.indices = {0, 1, 70000 % 65536};
    model.boundRadius = 0;
    model.boundMin = {-50, -50, -50};

    const WOMModel wom = toWOMModel(model);
    ASSERT_EQ(wom.vertices.size(), 2u);
    EXPECT_EQ(wom.vertices[0].position, (std::array<float, 3>{0, 2, 7}));
    EXPECT_EQ(wom.vertices[0].normal, (std::array<float, 3>{0.3f, 0.4f, 1}));
    EXPECT_EQ(wom.vertices[0].texCoord, (std::array<float, 2>{0, 0.5f}));
    EXPECT_EQ(wom.vertices[0].boneWeights, (std::array<uint8_t, 4>{100, 155, 0, 0}));
    EXPECT_EQ(wom.vertices[0].boneIndices, (std::array<uint8_t, 4>{3, 4, 0, 0}));
    EXPECT_EQ(wom.vertices[1].normal, (std::array<float, 3>{0, 0, 0.5f}));
    EXPECT_EQ(wom.boundMin, (std::array<float, 3>{0, -1, 0}));
    EXPECT_EQ(wom.boundMax, (std::array<float, 3>{4, 2, 9}));
    EXPECT_EQ(wom.boundRadius, 0.0f);
    EXPECT_EQ(wom.indices, (std::vector<uint32_t>{0, 1, 4464}));
    EXPECT_EQ(wom.version, 1);
}

// From the last dot on, the text becomes .png whatever its case, even when a backslash follows;
// "a.b\\c" becomes "a.png". Names without a dot and the empty name are left alone.
TEST(M2ToWOM, RenamesTexturesToPNG) {
    const std::pair<std::string, std::string> cases[] = {
        {"World\\Tree\\Oak.blp", "World\\Tree\\Oak.png"}, {"TEX.BLP", "TEX.png"}, {"a.b\\c", "a.png"},
        {"noext", "noext"}, {"", ""},
    };
    M2Model model;
    for (const auto& [name, png] : cases) model.textures.push_back({0, 0, name});
    const WOMModel wom = toWOMModel(model);
    ASSERT_EQ(wom.texturePaths.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(wom.texturePaths[i], cases[i].second);
}

TEST(M2ToWOM, ResolvesEachBatchsTextureAndMaterial) {
    M2Model model;
    model.textureLookup = {1, 65535, 0};
    // Each entry is {flags, blendMode}, as the first case's expected 7 and 0x1 show.
    model.materials = {{0x4, 2}, {0x1, 7}};
    struct Case {
        uint16_t combo, material;
        uint32_t texture;
        uint16_t blendMode, flags;
    };
    const Case cases[] = {
        {0, 1, 1, 7, 0x1},  // the lookup's entry and the material's fields
        {1, 0, 0, 2, 0x4},  // 65535 is -1: no texture
        {3, 2, 0, 0, 0},    // past the lookup and past the materials
    };
    for (const Case& c : cases) {
        M2Batch batch;
        batch.textureComboIndex = c.combo;
        batch.materialIndex = c.material;
        batch.indexStart = 6;
        batch.indexCount = 9;
        model.batches.push_back(batch);
    }
    const WOMModel wom = toWOMModel(model);
    ASSERT_EQ(wom.batches.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wom.batches[i].indexStart, 6u);
        EXPECT_EQ(wom.batches[i].indexCount, 9u);
        EXPECT_EQ(wom.batches[i].textureIndex, cases[i].texture);
        EXPECT_EQ(wom.batches[i].blendMode, cases[i].blendMode);
        EXPECT_EQ(wom.batches[i].flags, cases[i].flags);
    }
    EXPECT_EQ(wom.version, 3);
}

// Sequences 0 and 9 have zero length and are dropped. The kept sequence 5 reads key set 1, its
// position in model.sequences, not set 0 with time 99. Its id, duration and speed are copied.
TEST(M2ToWOM, KeepsAnimationsOfNonZeroDurationWithTheirOwnKeySets) {
    M2Model model = oneBoneModel();
    model.bones[0].keyBoneId = 4;
    model.bones[0].parent = -1;
    model.bones[0].pivot = {1, 2, 3};
    model.bones[0].flags = 0x8;
    model.sequences = {sequenceOf(0, 0), sequenceOf(5, 500), sequenceOf(9, 0)};
    model.bones[0].translation = trackAt(1, {10}, {{1, 2, 3}});
    model.bones[0].translation.keys[0].timestamps = {99};
    model.bones[0].translation.keys[0].vec3Values = {{9, 9, 9}};

    const WOMModel wom = toWOMModel(model);
    ASSERT_EQ(wom.bones.size(), 1u);
    EXPECT_EQ(wom.bones[0].keyBoneId, 4);
    EXPECT_EQ(wom.bones[0].pivot, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(wom.bones[0].flags, 0x8u);
    ASSERT_EQ(wom.animations.size(), 1u);
    EXPECT_EQ(wom.animations[0].id, 5u);
    EXPECT_EQ(wom.animations[0].duration, 500u);
    EXPECT_EQ(wom.animations[0].movingSpeed, 2.5f);
    ASSERT_EQ(wom.animations[0].boneTracks.size(), 1u);
    ASSERT_EQ(wom.animations[0].boneTracks[0].size(), 1u);
    EXPECT_EQ(wom.animations[0].boneTracks[0][0].time, 10u);
    EXPECT_EQ(wom.animations[0].boneTracks[0][0].translation, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(wom.version, 2);
}

TEST(M2ToWOM, MergesTheThreeTracksInTheOrderTimesFirstOccur) {
    M2Model model = oneBoneModel();
    const varnu::M2Quat turn{0, 0.6f, 0, 0.8f};
    model.bones[0].translation = trackAt(0, {0, 100, 200}, {{1, 0, 0}, {2, 0, 0}});
    model.bones[0].rotation = trackAt(0, {0, 50, 100}, {}, {turn, turn, turn});
    model.bones[0].scale = trackAt(0, {100, 300}, {{3, 3, 3}});

    const WOMModel wom = toWOMModel(model);
    // Only translation has time 200, and its second value is the last one, so the third time gets
    // the default (0,0,0).
    const std::vector<WOMKeyframe>& keys = wom.animations.at(0).boneTracks.at(0);
    ASSERT_EQ(keys.size(), 5u);
    // Times appear in the order first met across translation, rotation and scale, not sorted: 0,
    // 100, 200, then 50 from rotation and 300 from scale.
    const uint32_t times[] = {0, 100, 200, 50, 300};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(keys[i].time, times[i]);
    // Time 0: translation and rotation; 100: all three; 200: a time without a value.
    EXPECT_EQ(keys[0].translation, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(keys[0].rotation, turn);
    EXPECT_EQ(keys[0].scale, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(keys[1].translation, (std::array<float, 3>{2, 0, 0}));
    EXPECT_EQ(keys[1].scale, (std::array<float, 3>{3, 3, 3}));
    EXPECT_EQ(keys[2].translation, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(keys[2].rotation, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(keys[3].translation, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(keys[3].rotation, turn);
    EXPECT_EQ(keys[3].scale, (std::array<float, 3>{1, 1, 1}));
    // Past the scale track's values: the default scale.
    EXPECT_EQ(keys[4].scale, (std::array<float, 3>{1, 1, 1}));
}

TEST(M2ToWOM, RealRabbitSavesAndReadsBack) {
    // The macro provides the data paths and skips the test when the files are absent.
    VARNU_REQUIRE_REALDATA(modelPath, "m2/blizzardry_Rabbit.m2");
    VARNU_REQUIRE_REALDATA(skinPath, "m2/blizzardry_Rabbit00.skin");
    const WOMModel rabbit = loadM2AsWOM(varnu::readFileBytes(modelPath), varnu::readFileBytes(skinPath));
    EXPECT_EQ(rabbit.name, "Rabbit");
    EXPECT_EQ(rabbit.bones.size(), 40u);
    EXPECT_EQ(rabbit.texturePaths.size(), 1u);
    varnu::test::TempDir dir;
    // Saving and loading must keep the counts; 321 indices make 107 triangles.
    ASSERT_TRUE(varnu::WOMLoader::save(rabbit, dir / "creature/rabbit"));
    const WOMModel loaded = varnu::WOMLoader::load(dir / "creature/rabbit");
    EXPECT_EQ(loaded.vertices.size(), 154u);
    EXPECT_EQ(loaded.indices.size(), 321u);
    EXPECT_EQ(loaded.version, rabbit.version);
    EXPECT_EQ(loaded.bones.size(), 40u);
    EXPECT_EQ(loaded.animations.size(), rabbit.animations.size());
}
