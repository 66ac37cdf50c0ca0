/*
 * Gives the WOM tests one reference model, a field-by-field comparison and a round trip through
 * files. sampleWOMModel builds that model. expectSameModel compares every field, checking each
 * list's length with a fatal assertion before walking it, so the walk never indexes past the
 * shorter list. savedWOMBytes and loadWOMBytes pass WOMLoader a path without an extension and go
 * through the "model.wom" file in a fresh TempDir, so tests can compare raw bytes or feed in
 * hand-built ones.
 */
#pragma once

// Shared by the tests of the WOM writer, reader and conversions: a model that uses every part of
// the format, a field-by-field comparison, and saving or loading through a temporary folder.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "openformats/wom_loader.h"
#include "openformats/wom_model.h"
#include "tests/support/temp_dir.h"

namespace varnu::test {

/// Four vertices, two triangles, two textures, two bones, one animation and two batches (so a
/// WOM3 model), every value distinct and inside the format's rules.
inline WOMModel sampleWOMModel() {
    // With i from 0 to 3, positions run (i, i + 0.5, -i), so i = 1 gives (1, 1.5, -1).
    WOMModel model;
    model.name = "Crate";
    for (int i = 0; i < 4; ++i) {
        const auto f = static_cast<float>(i);
        WOMVertex vertex;
        vertex.position = {f, f + 0.5f, -f};
        // A unit normal, since 0.36 + 0.64 = 1.
        vertex.normal = {0.0f, 0.6f, 0.8f};
        vertex.texCoord = {f / 4, 1 - f / 4};
        // The weights add up to 255, which is all of a byte-sized weight.
        vertex.boneWeights = {200, 55, 0, 0};
        vertex.boneIndices = {0, 1, 0, 0};
        model.vertices.push_back(vertex);
    }
    model.indices = {0, 1, 2, 2, 3, 0};
    model.texturePaths = {"World\\Crate.png", "world/lid.png"};
    model.bones = {{7, -1, {1, 2, 3}, 0x200}, {8, 0, {0, 0, 1}, 0}};
    WOMAnimation stand;
    stand.id = 0;
    stand.duration = 1000;
    stand.movingSpeed = 1.5f;
    // Two track lists, matching the two bones: the first holds two keys and the second holds one.
    stand.boneTracks = {{{0, {1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}, {500, {2, 0, 0}, {0, 0.6f, 0, 0.8f}, {2, 2, 2}}},
                        {{250, {0, 0, 3}, {0.6f, 0, 0, 0.8f}, {1, 1, 0.5f}}}};
    model.animations = {stand};
    model.batches = {{0, 3, 1, 2, 0x10}, {3, 3, 0, 0, 0}};
    // boundMin and boundMax span the positions exactly: x from 0 to 3, y from 0.5 to 3.5 and z
    // from -3 to 0.
    model.boundRadius = 4.5f;
    model.boundMin = {0, 0.5f, -3};
    model.boundMax = {3, 3.5f, 0};
    // Version 3 because the model has batches.
    model.version = 3;
    return model;
}

inline void expectSameVertex(const WOMVertex& actual, const WOMVertex& expected) {
    // EXPECT_EQ compares floats exactly, so each value must come back bit for bit after a save and
    // load.
    EXPECT_EQ(actual.position, expected.position);
    EXPECT_EQ(actual.normal, expected.normal);
    EXPECT_EQ(actual.texCoord, expected.texCoord);
    EXPECT_EQ(actual.boneWeights, expected.boneWeights);
    EXPECT_EQ(actual.boneIndices, expected.boneIndices);
}

inline void expectSameKey(const WOMKeyframe& actual, const WOMKeyframe& expected) {
    EXPECT_EQ(actual.time, expected.time);
    EXPECT_EQ(actual.translation, expected.translation);
    EXPECT_EQ(actual.rotation, expected.rotation);
    EXPECT_EQ(actual.scale, expected.scale);
}

/// Expects every field of the two models equal.
inline void expectSameModel(const WOMModel& actual, const WOMModel& expected) {
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.boundRadius, expected.boundRadius);
    EXPECT_EQ(actual.boundMin, expected.boundMin);
    EXPECT_EQ(actual.boundMax, expected.boundMax);
    // A fatal assertion only leaves this helper, not the calling test, so the caller's later
    // checks still run.
    ASSERT_EQ(actual.vertices.size(), expected.vertices.size());
    for (size_t i = 0; i < actual.vertices.size(); ++i) expectSameVertex(actual.vertices[i], expected.vertices[i]);
    EXPECT_EQ(actual.indices, expected.indices);
    EXPECT_EQ(actual.texturePaths, expected.texturePaths);
    ASSERT_EQ(actual.bones.size(), expected.bones.size());
    for (size_t b = 0; b < actual.bones.size(); ++b) {
        EXPECT_EQ(actual.bones[b].keyBoneId, expected.bones[b].keyBoneId);
        EXPECT_EQ(actual.bones[b].parent, expected.bones[b].parent);
        EXPECT_EQ(actual.bones[b].pivot, expected.bones[b].pivot);
        EXPECT_EQ(actual.bones[b].flags, expected.bones[b].flags);
    }
    ASSERT_EQ(actual.animations.size(), expected.animations.size());
    for (size_t a = 0; a < actual.animations.size(); ++a) {
        const WOMAnimation& got = actual.animations[a];
        const WOMAnimation& want = expected.animations[a];
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.duration, want.duration);
        EXPECT_EQ(got.movingSpeed, want.movingSpeed);
        // Track counts and key counts are asserted before indexing, for the same reason as the
        // vertex count.
        ASSERT_EQ(got.boneTracks.size(), want.boneTracks.size());
        for (size_t b = 0; b < got.boneTracks.size(); ++b) {
            ASSERT_EQ(got.boneTracks[b].size(), want.boneTracks[b].size());
            for (size_t k = 0; k < got.boneTracks[b].size(); ++k) expectSameKey(got.boneTracks[b][k], want.boneTracks[b][k]);
        }
    }
    ASSERT_EQ(actual.batches.size(), expected.batches.size());
    for (size_t i = 0; i < actual.batches.size(); ++i) {
        EXPECT_EQ(actual.batches[i].indexStart, expected.batches[i].indexStart);
        EXPECT_EQ(actual.batches[i].indexCount, expected.batches[i].indexCount);
        EXPECT_EQ(actual.batches[i].textureIndex, expected.batches[i].textureIndex);
        EXPECT_EQ(actual.batches[i].blendMode, expected.batches[i].blendMode);
        EXPECT_EQ(actual.batches[i].flags, expected.batches[i].flags);
    }
}

/// Expects the empty model that every refusal returns.
inline void expectEmptyModel(const WOMModel& model) { expectSameModel(model, WOMModel()); }

/// The bytes WOMLoader::save writes for `model`; empty when it failed.
inline std::vector<uint8_t> savedWOMBytes(const WOMModel& model) {
    TempDir dir;
    // save is given the name without an extension, and the written file is read back as
    // "model.wom".
    if (!WOMLoader::save(model, dir / "model")) return {};
    return readFileBytes(dir / "model.wom");
}

/// The model WOMLoader::load reads from a file holding `bytes`.
inline WOMModel loadWOMBytes(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    // The bytes are written under the name load expects once it adds ".wom" to the path it is
    // given.
    dir.write("model.wom", bytes);
    return WOMLoader::load(dir / "model");
}

}  // namespace varnu::test
