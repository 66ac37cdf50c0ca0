/*
 * Checks toM2Model, which turns a WOMModel into an M2Model. The mesh is copied with its indices
 * cut to 16 bits. Texture names ending in ".png" become ".blp", with a one-to-one texture lookup.
 * Each WOM batch becomes one batch and one material, and bones and animations carry over without
 * key data. A model missing vertices or indices converts to the all-empty record that
 * expectEmptyM2 checks.
 */
#include "openformats/wom_to_m2.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "openformats/wom_model.h"
#include "tests/support/wom_checks.h"

using varnu::M2Model;
using varnu::toM2Model;
using varnu::WOMModel;

namespace {

// The smallest usable input: three default vertices and one triangle, so the conversion does not
// fall back to the empty record.
WOMModel triangle() {
    WOMModel model;
    model.vertices.resize(3);
    model.indices = {0, 1, 2};
    return model;
}

// Checks every field the empty-record result must leave at its default.
void expectEmptyM2(const M2Model& model) {
    EXPECT_TRUE(model.name.empty());
    EXPECT_EQ(model.boundRadius, 0.0f);
    EXPECT_TRUE(model.vertices.empty());
    EXPECT_TRUE(model.indices.empty());
    EXPECT_TRUE(model.textures.empty());
    EXPECT_TRUE(model.textureLookup.empty());
    EXPECT_TRUE(model.batches.empty());
    EXPECT_TRUE(model.materials.empty());
    EXPECT_TRUE(model.bones.empty());
    EXPECT_TRUE(model.sequences.empty());
}

}  // namespace

TEST(WOMToM2, AModelWithoutVerticesOrIndicesGivesTheEmptyRecord) {
    WOMModel noIndices = varnu::test::sampleWOMModel();
    noIndices.indices.clear();
    WOMModel noVertices = varnu::test::sampleWOMModel();
    noVertices.vertices.clear();
    // Even with textures, bones and animations present, a missing mesh empties everything, the
    // name and radius included.
    expectEmptyM2(toM2Model(noIndices));
    expectEmptyM2(toM2Model(noVertices));
}

TEST(WOMToM2, CopiesTheMeshAndCutsIndicesTo16Bits) {
    const WOMModel sample = varnu::test::sampleWOMModel();
    WOMModel model = sample;
    // 70000 vertices go past the 65535 that a 16-bit index can reach, yet all of them are copied.
    model.vertices.resize(70000, sample.vertices[1]);
    model.indices = {0, 65537, 69999};
    const M2Model m2 = toM2Model(model);
    EXPECT_EQ(m2.name, "Crate");
    EXPECT_EQ(m2.boundRadius, 4.5f);
    EXPECT_EQ(m2.boundMin, (varnu::M2Vec3{0, 0, 0}));
    EXPECT_EQ(m2.boundMax, (varnu::M2Vec3{0, 0, 0}));
    EXPECT_EQ(m2.version, 0u);
    ASSERT_EQ(m2.vertices.size(), 70000u);
    EXPECT_EQ(m2.vertices[2].position, sample.vertices[2].position);
    EXPECT_EQ(m2.vertices[2].normal, sample.vertices[2].normal);
    EXPECT_EQ(m2.vertices[2].texCoords, sample.vertices[2].texCoord);
    // The second texture coordinate has no WOM source and stays zero.
    EXPECT_EQ(m2.vertices[2].texCoords2, (varnu::M2Vec2{0, 0}));
    EXPECT_EQ(m2.vertices[2].boneWeights, sample.vertices[2].boneWeights);
    EXPECT_EQ(m2.vertices[2].boneIndices, sample.vertices[2].boneIndices);
    // Indices are cut to their low 16 bits rather than clamped: 65537 becomes 1 and 69999 becomes
    // 4463.
    EXPECT_EQ(m2.indices, (std::vector<uint16_t>{0, 1, 69999 - 65536}));
}

TEST(WOMToM2, NamesTexturesBLPWherePathsEndInPNG) {
    // Only a ".png" suffix in all lower or all upper case is renamed. "x.Png", a ".png" in the
    // middle and a bare "png" are kept, while ".png" alone becomes ".blp".
    const std::pair<std::string, std::string> cases[] = {
        {"x.png", "x.blp"}, {"x.PNG", "x.blp"}, {"x.Png", "x.Png"}, {"a.png.tga", "a.png.tga"},
        {".png", ".blp"},   {"png", "png"},
    };
    WOMModel model = triangle();
    for (const auto& [path, blp] : cases) model.texturePaths.push_back(path);
    const M2Model m2 = toM2Model(model);
    ASSERT_EQ(m2.textures.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(m2.textures[i].fileName, cases[i].second);
        EXPECT_EQ(m2.textures[i].type, 0u);
        // Texture lookup entry i points at texture i.
        EXPECT_EQ(m2.textureLookup.at(i), i);
    }
}

TEST(WOMToM2, OneBatchAndMaterialPerWOMBatch) {
    WOMModel model = triangle();
    model.texturePaths = {"a.png", "b.png", "c.png"};
    // The third value of each batch is its texture. Texture 7 lies past the three textures and
    // maps to combo index 2, the last lookup entry, while texture 1 stays 1.
    model.batches = {{0, 3, 7, 2, 0x10}, {3, 6, 1, 1, 0x1}};
    const M2Model m2 = toM2Model(model);
    ASSERT_EQ(m2.batches.size(), 2u);
    ASSERT_EQ(m2.materials.size(), 2u);
    EXPECT_EQ(m2.batches[0].textureComboIndex, 2u);
    EXPECT_EQ(m2.batches[1].textureComboIndex, 1u);
    for (uint16_t i = 0; i < 2; ++i) {
        EXPECT_EQ(m2.batches[i].materialIndex, i);
        EXPECT_EQ(m2.batches[i].textureCount, 1u);
        // Index ranges are copied as given, without being checked against the three indices, and
        // every batch spans all three vertices.
        EXPECT_EQ(m2.batches[i].indexStart, model.batches[i].indexStart);
        EXPECT_EQ(m2.batches[i].indexCount, model.batches[i].indexCount);
        EXPECT_EQ(m2.batches[i].vertexStart, 0u);
        EXPECT_EQ(m2.batches[i].vertexCount, 3u);
        EXPECT_EQ(m2.materials[i].flags, model.batches[i].flags);
        EXPECT_EQ(m2.materials[i].blendMode, model.batches[i].blendMode);
    }

    // Without textures every batch draws lookup entry 0, the only one.
    model.texturePaths.clear();
    const M2Model untextured = toM2Model(model);
    // The lookup still has one entry, so combo index 0 stays valid.
    EXPECT_EQ(untextured.textureLookup, (std::vector<uint16_t>{0}));
    EXPECT_EQ(untextured.batches[0].textureComboIndex, 0u);
    EXPECT_EQ(untextured.batches[1].textureComboIndex, 0u);
}

TEST(WOMToM2, AModelWithoutBatchesIsDrawnWhole) {
    WOMModel model = triangle();
    model.indices = {0, 1, 2, 2, 1, 0};
    for (const bool textured : {false, true}) {
        SCOPED_TRACE(textured);
        model.texturePaths = textured ? std::vector<std::string>{"a.png"} : std::vector<std::string>{};
        const M2Model m2 = toM2Model(model);
        // With no WOM batches, one batch covers all six indices with blend mode 0, and it binds a
        // texture only when there is one.
        ASSERT_EQ(m2.batches.size(), 1u);
        EXPECT_EQ(m2.batches[0].indexStart, 0u);
        EXPECT_EQ(m2.batches[0].indexCount, 6u);
        EXPECT_EQ(m2.batches[0].vertexCount, 3u);
        EXPECT_EQ(m2.batches[0].textureCount, textured ? 1u : 0u);
        EXPECT_EQ(m2.batches[0].materialIndex, 0u);
        ASSERT_EQ(m2.materials.size(), 1u);
        EXPECT_EQ(m2.materials[0].blendMode, 0u);
    }
}

TEST(WOMToM2, BonesGetEmptyTracksAndAnimationsOnlyTheirHeadings) {
    const WOMModel sample = varnu::test::sampleWOMModel();
    const M2Model m2 = toM2Model(sample);
    ASSERT_EQ(m2.bones.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
        EXPECT_EQ(m2.bones[b].keyBoneId, sample.bones[b].keyBoneId);
        EXPECT_EQ(m2.bones[b].parent, sample.bones[b].parent);
        EXPECT_EQ(m2.bones[b].pivot, sample.bones[b].pivot);
        EXPECT_EQ(m2.bones[b].flags, sample.bones[b].flags);
        EXPECT_EQ(m2.bones[b].submeshId, 0u);
        // All three tracks of every bone are empty, with interpolation 0 and global sequence -1.
        for (const varnu::M2AnimationTrack* track : {&m2.bones[b].translation, &m2.bones[b].rotation, &m2.bones[b].scale}) {
            EXPECT_EQ(track->interpolation, 0);
            EXPECT_EQ(track->globalSequence, -1);
            EXPECT_TRUE(track->keys.empty());
        }
    }
    ASSERT_EQ(m2.sequences.size(), 1u);
    EXPECT_EQ(m2.sequences[0].id, sample.animations[0].id);
    // Each sequence keeps its animation's id, duration and moving speed and gets flags 0 and next
    // animation 0; the sample's animation gives a duration of 1000.
    EXPECT_EQ(m2.sequences[0].duration, 1000u);
    EXPECT_EQ(m2.sequences[0].movingSpeed, 1.5f);
    EXPECT_EQ(m2.sequences[0].flags, 0u);
    EXPECT_EQ(m2.sequences[0].nextAnimation, 0);
}
