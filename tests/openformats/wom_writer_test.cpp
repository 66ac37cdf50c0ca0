/*
 * Checks WOMLoader::save, mostly through savedWOMBytes and loadWOMBytes round trips and by reading
 * fields straight from the written bytes. The variant follows the content: WOM3 when there are
 * batches, WOM2 for bones with animations, and otherwise WOM1, which writes no skeleton. Before
 * writing, unusable floats, out-of-range indices, parents and batches are replaced or left out,
 * and counts and texts are capped. A failed save returns false, logs nothing and leaves no
 * temporary file behind.
 */
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "openformats/wom_loader.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wom_checks.h"

using varnu::WOMAnimation;
using varnu::WOMBatch;
using varnu::WOMBone;
using varnu::WOMKeyframe;
using varnu::WOMLoader;
using varnu::WOMModel;
using varnu::WOMVertex;
using varnu::test::expectSameModel;
using varnu::test::LogCapture;
using varnu::test::loadWOMBytes;
using varnu::test::sampleWOMModel;
using varnu::test::savedWOMBytes;
using varnu::test::TempDir;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The four magic bytes, or an empty string for a file shorter than that.
std::string magicOf(const std::vector<uint8_t>& bytes) {
    return bytes.size() < 4 ? "" : std::string(bytes.begin(), bytes.begin() + 4);
}

// Reads a little-endian 32-bit value at a byte offset of the saved file.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) { return varnu::loadU32LE(bytes.data() + offset); }

/// Where the indices of a saved file begin.
size_t indicesOffset(const std::vector<uint8_t>& bytes) {
    // The name length is a 16-bit value at offset 44, and the name starts at 46. The vertex count
    // at offset 4, times 32 bytes per WOM1 vertex or 40 otherwise, skips the vertices. With a
    // 5-byte name and three WOM2 vertices, the indices begin at 46 + 5 + 120 = 171.
    const size_t nameEnd = 46 + varnu::loadU16LE(bytes.data() + 44);
    const size_t stride = magicOf(bytes) == "WOM1" ? 32 : 40;
    return nameEnd + u32At(bytes, 4) * stride;
}

WOMModel meshOf(uint32_t vertexCount, std::vector<uint32_t> indices) {
    WOMModel model;
    model.vertices.resize(vertexCount);
    model.indices = std::move(indices);
    return model;
}

// An animation with id 3, duration 100 and the given number of empty tracks.
WOMAnimation animationWithTracks(size_t tracks) {
    WOMAnimation animation;
    animation.id = 3;
    animation.duration = 100;
    animation.boneTracks.resize(tracks);
    return animation;
}

}  // namespace

TEST(WOMWriter, VariantFollowsTheContent) {
    WOMModel bonesOnly = meshOf(3, {0, 1, 2});
    // One bone alone does not lift the file past WOM1, and the bone is not written.
    bonesOnly.bones = {{1, -1, {}, 0}};
    WOMModel animated = bonesOnly;
    animated.animations = {animationWithTracks(1)};
    WOMModel batchesOnly = meshOf(3, {0, 1, 2});
    batchesOnly.batches = {{0, 3, 0, 0, 0}};
    // Animations without tracks go along with batches but no bones.
    batchesOnly.animations = {animationWithTracks(0), animationWithTracks(0)};

    struct Case {
        const char* name;
        WOMModel model;
        const char* magic;
        size_t bones;       // read back
        size_t animations;  // read back
    };
    const Case cases[] = {
        {"plain mesh", meshOf(3, {0, 1, 2}), "WOM1", 0, 0},
        {"bones without animations", bonesOnly, "WOM1", 0, 0},
        {"bones and animations", animated, "WOM2", 1, 1},
        {"batches without bones", batchesOnly, "WOM3", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = savedWOMBytes(c.model);
        EXPECT_EQ(magicOf(bytes), c.magic);
        const WOMModel loaded = loadWOMBytes(bytes);
        // The version read back is the digit at the end of the magic.
        EXPECT_EQ(loaded.version, c.magic[3] - '0');
        EXPECT_EQ(loaded.bones.size(), c.bones);
        ASSERT_EQ(loaded.animations.size(), c.animations);
        // Each animation read back has one track per bone read back.
        for (const WOMAnimation& animation : loaded.animations) EXPECT_EQ(animation.boneTracks.size(), c.bones);
    }
    // WOM3 without bones: a bone count of 0, then the animations, each without tracks.
    const std::vector<uint8_t> bytes = savedWOMBytes(batchesOnly);
    // Skipping the three 4-byte indices reaches the bone count, followed by the animation count
    // and then the first animation.
    const size_t sections = indicesOffset(bytes) + 3 * 4;
    EXPECT_EQ(u32At(bytes, sections), 0u);
    EXPECT_EQ(u32At(bytes, sections + 4), 2u);
    EXPECT_EQ(u32At(bytes, sections + 8), 3u);  // the first animation's id
}

TEST(WOMWriter, ReplacesBoundsThatAreNotUsable) {
    struct Case {
        float radius;
        float written;
    };
    // NaN, negative and infinite radii become 1.0, while -0.0 is written as it is, sign included.
    const Case cases[] = {{kNaN, 1.0f}, {-2.5f, 1.0f}, {kInf, 1.0f}, {-0.0f, -0.0f}, {0.25f, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        WOMModel model = meshOf(3, {0, 1, 2});
        model.boundRadius = c.radius;
        model.boundMin = {kNaN, -kInf, -1};
        model.boundMax = {kInf, 2, kNaN};
        const std::vector<uint8_t> bytes = savedWOMBytes(model);
        const float written = varnu::loadF32LE(bytes.data() + 16);
        // Equality cannot tell -0.0 from 0.0, so the sign bit is compared on its own.
        EXPECT_EQ(std::signbit(written), std::signbit(c.written));
        EXPECT_EQ(written, c.written);
        const WOMModel loaded = loadWOMBytes(bytes);
        EXPECT_EQ(std::signbit(loaded.boundRadius), std::signbit(c.written));
        EXPECT_EQ(loaded.boundRadius, c.written);
        // Bad bound components read back as 0, while -1 and 2 are kept.
        EXPECT_EQ(loaded.boundMin, (std::array<float, 3>{0, 0, -1}));
        EXPECT_EQ(loaded.boundMax, (std::array<float, 3>{0, 2, 0}));
    }
}

TEST(WOMWriter, ZeroesIndicesPastTheWrittenVertices) {
    struct Case {
        const char* name;
        WOMModel model;
        std::vector<uint32_t> written;
    };
    // Index 5 with three vertices, and every index with no vertices, is written as 0.
    const Case cases[] = {
        {"three vertices", meshOf(3, {0, 1, 5}), {0, 1, 0}},
        {"no vertices", meshOf(0, {4, 1, 2}), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = savedWOMBytes(c.model);
        const size_t at = indicesOffset(bytes);
        for (size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(u32At(bytes, at + 4 * i), c.written[i]);
    }
}

TEST(WOMWriter, UnlinksParentsPastTheWrittenBonesAndCleansSkeletonValues) {
    WOMModel model = meshOf(3, {0, 1, 2});
    // Each bone's id equals its parent. Parents 7 and 5 fall outside the five bones, while 3 and 0
    // point inside.
    for (int16_t parent : {-1, 7, 3, 5, 0}) model.bones.push_back({parent, parent, {kNaN, 1, kInf}, 0});
    WOMAnimation animation = animationWithTracks(1);
    animation.movingSpeed = kInf;
    animation.boneTracks[0] = {{9, {kNaN, 1, 2}, {kInf, 0, kNaN, kNaN}, {kNaN, 2, -kInf}}};
    model.animations = {animation};
    const WOMModel loaded = loadWOMBytes(savedWOMBytes(model));
    ASSERT_EQ(loaded.bones.size(), 5u);
    // Out-of-range parents become -1, while parent 3 on bone 2 is kept even though it points to a
    // later bone.
    const int16_t parents[] = {-1, -1, 3, -1, 0};
    for (size_t b = 0; b < 5; ++b) {
        EXPECT_EQ(loaded.bones[b].parent, parents[b]);
        EXPECT_EQ(loaded.bones[b].pivot, (std::array<float, 3>{0, 1, 0}));
    }
    ASSERT_EQ(loaded.animations.size(), 1u);
    EXPECT_EQ(loaded.animations[0].movingSpeed, 0.0f);
    // The single track is padded with empty ones to one track per bone.
    ASSERT_EQ(loaded.animations[0].boneTracks.size(), 5u);
    ASSERT_EQ(loaded.animations[0].boneTracks[0].size(), 1u);
    const WOMKeyframe& key = loaded.animations[0].boneTracks[0][0];
    EXPECT_EQ(key.time, 9u);
    EXPECT_EQ(key.translation, (std::array<float, 3>{0, 1, 2}));
    // Bad rotation components become 0 with w set to 1, and bad scale components become 1.
    EXPECT_EQ(key.rotation, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_EQ(key.scale, (std::array<float, 3>{1, 2, 1}));
    for (size_t b = 1; b < 5; ++b) EXPECT_TRUE(loaded.animations[0].boneTracks[b].empty());
}

TEST(WOMWriter, CapsVerticesAndTexts) {
    TempDir dir;
    // 1200000 vertices pass the cap of one million, and the name and the first texture path pass
    // 1024 characters.
    WOMModel model = meshOf(1200000, {0, 1, 2});
    model.vertices.back().position = {9, 9, 9};
    model.name = std::string(1030, 'n');
    model.texturePaths = {std::string(1500, 't'), "b.png"};
    LogCapture log;
    ASSERT_TRUE(WOMLoader::save(model, dir / "big"));
    // The log reports the capped count of 1000000 vertices.
    EXPECT_TRUE(log.has("INFO", "WOM1 saved: " + (dir / "big") + ".wom (1000000 verts, 0 bones, 0 anims, 0 batches)"));
    const WOMModel loaded = WOMLoader::load(dir / "big");
    EXPECT_EQ(loaded.vertices.size(), 1000000u);
    EXPECT_EQ(loaded.name, std::string(1024, 'n'));
    // Texts are cut to their first 1024 characters, and the short path is kept as it is.
    EXPECT_EQ(loaded.texturePaths, (std::vector<std::string>{std::string(1024, 't'), "b.png"}));
    EXPECT_EQ(loaded.indices, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(WOMWriter, LeavesOutBatchesOutsideTheModel) {
    WOMModel textured = meshOf(3, {0, 1, 2, 2, 1, 0});
    textured.texturePaths = {"a.png", "b.png"};
    // Three batches are left out: the empty one, the one starting at 4 that runs past the six
    // indices, and the one naming texture 2 of two. The second and fifth are kept.
    textured.batches = {{0, 0, 0, 0, 0}, {0, 6, 1, 1, 1}, {4, 3, 0, 0, 0}, {0, 3, 2, 0, 0}, {3, 3, 0, 2, 2}};
    WOMModel untextured = meshOf(3, {0, 1, 2});
    untextured.batches = {{0, 3, 77, 0, 0}};
    WOMModel many = meshOf(3, {0, 1, 2});
    many.batches.assign(5000, WOMBatch{0, 3, 0, 0, 0});

    TempDir dir;
    LogCapture log;
    ASSERT_TRUE(WOMLoader::save(textured, dir / "textured"));
    // The log line reports the model's 5 batches, not the 2 that are written.
    EXPECT_TRUE(log.has("INFO", "WOM3 saved: " + (dir / "textured") + ".wom (3 verts, 0 bones, 0 anims, 5 batches)"));
    const std::vector<WOMBatch> kept = WOMLoader::load(dir / "textured").batches;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].indexCount, 6u);
    EXPECT_EQ(kept[1].indexStart, 3u);
    EXPECT_EQ(kept[1].flags, 2u);

    // With no textures at all, texture 77 does not cause the batch to be left out.
    EXPECT_EQ(loadWOMBytes(savedWOMBytes(untextured)).batches.size(), 1u);
    // 5000 batches are cut to 4096.
    EXPECT_EQ(loadWOMBytes(savedWOMBytes(many)).batches.size(), 4096u);
}

TEST(WOMWriter, RoundTripsEachVariant) {
    const WOMModel wom3 = sampleWOMModel();
    expectSameModel(loadWOMBytes(savedWOMBytes(wom3)), wom3);

    WOMModel wom2 = sampleWOMModel();
    wom2.batches.clear();
    // The file is WOM2 and reads back as version 2, so the expected model must say so too.
    wom2.version = 2;
    expectSameModel(loadWOMBytes(savedWOMBytes(wom2)), wom2);

    // WOM1 carries no bone data: every vertex comes back with full weight on bone 0.
    WOMModel wom1 = sampleWOMModel();
    wom1.batches.clear();
    wom1.animations.clear();
    // The saved model still has its bones; only the expected model drops them, since WOM1 writes
    // none.
    const WOMModel loaded = loadWOMBytes(savedWOMBytes(wom1));
    wom1.bones.clear();
    for (WOMVertex& vertex : wom1.vertices) {
        vertex.boneWeights = {255, 0, 0, 0};
        vertex.boneIndices = {0, 0, 0, 0};
    }
    wom1.version = 1;
    expectSameModel(loaded, wom1);
}

TEST(WOMWriter, FailsWithoutLeavingAFile) {
    TempDir dir;
    dir.write("blocker", std::string("a file"));
    dir.mkdir("taken.wom");
    dir.write("kept.wom", std::string("old"));
    LogCapture log;
    // This save fails because its folder would lie under a regular file, and the next fails
    // because a folder holds the target name; both return false and log nothing.
    EXPECT_FALSE(WOMLoader::save(sampleWOMModel(), dir / "blocker/sub/model"));
    EXPECT_FALSE(WOMLoader::save(sampleWOMModel(), dir / "taken"));
    EXPECT_TRUE(log.messages().empty());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        // No ".tmp-" entry may be left anywhere in the directory after a failed save.
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
    // A save over an existing file replaces it whole.
    ASSERT_TRUE(WOMLoader::save(sampleWOMModel(), dir / "kept"));
    expectSameModel(WOMLoader::load(dir / "kept"), sampleWOMModel());
}
