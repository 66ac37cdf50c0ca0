/*
 * Builds M2 files with M2Builder and checks how M2Loader::load reads bones. It covers their scalar
 * fields and their translation, rotation and scale tracks in the later form (264) and in three
 * older layouts. It also covers clamping of the bone count and the default bones made for records
 * the file lacks. The sequence helper sets the start and end values that older-form timestamps are
 * taken relative to.
 */
#include "formats/m2/m2_bones.h"

#include <gtest/gtest.h>

#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"

using namespace varnu;
using varnu::test::LogCapture;
using varnu::test::M2BoneFixture;
using varnu::test::M2Builder;
using varnu::test::M2SequenceFixture;
using varnu::test::m2PackedQuatKeys;
using varnu::test::m2QuatKeys;
using varnu::test::m2Vec3Keys;

namespace {

// duration is end minus start in unsigned arithmetic, so callers keep end at or above start.
M2SequenceFixture sequence(uint32_t flags, uint32_t start, uint32_t end) {
    M2SequenceFixture s;
    s.flags = flags;
    s.duration = end - start;
    s.start = start;
    s.end = end;
    return s;
}

}  // namespace

TEST(M2Bones, ReadsLaterBonesWithTheirTracks) {
    M2Builder b(264);
    // Two sequences give the later-form tracks one key set per sequence; only the first carries
    // flag 0x20.
    b.sequences({sequence(0x20, 0, 100), sequence(0, 0, 50)});
    M2BoneFixture animated;
    animated.keyBoneId = 3;
    animated.flags = 0x200;
    animated.parent = -1;
    animated.submeshId = 2;
    animated.pivot = {0.5f, 1, 1.5f};
    // Each entry gives one sequence's times, key bytes and key count; the second sequence also
    // gets a key, yet it is expected to stay unread.
    animated.translation = b.laterTrack({{{0, 100}, m2Vec3Keys({{0, 0, 0}, {1, 2, 3}}), 2}, {{0}, m2Vec3Keys({{9, 9, 9}}), 1}});
    // Only sequence 0 gets a key here, and the trailing 0 is expected back as the track's
    // globalSequence.
    animated.rotation = b.laterTrack({{{0}, m2PackedQuatKeys({{32767, 32767, 32767, -1}}), 1}, {}}, 1, 0);
    // still sets only its parent, so the log counts one bone with keyframes out of two.
    M2BoneFixture still;
    still.parent = 0;
    b.bones({animated, still});

    LogCapture log;
    const M2Model m = M2Loader::load(b.bytes());
    ASSERT_EQ(m.bones.size(), 2u);
    const M2Bone& bone = m.bones[0];
    EXPECT_EQ(bone.keyBoneId, 3);
    EXPECT_EQ(bone.flags, 0x200u);
    EXPECT_EQ(bone.parent, -1);
    EXPECT_EQ(bone.submeshId, 2);
    EXPECT_EQ(bone.pivot, (M2Vec3{0.5f, 1, 1.5f}));
    ASSERT_EQ(bone.translation.keys.size(), 2u);
    EXPECT_EQ(bone.translation.keys[0].vec3Values.at(1), (M2Vec3{1, 2, 3}));
    EXPECT_TRUE(bone.translation.keys[1].vec3Values.empty());  // second sequence lives in an .anim file
    EXPECT_EQ(bone.rotation.keys.at(0).quatValues.at(0), (M2Quat{0, 0, 0, 1}));
    EXPECT_EQ(bone.rotation.globalSequence, 0);
    // animated sets no scale track, so its scale has no key sets at all.
    EXPECT_TRUE(bone.scale.keys.empty());
    EXPECT_EQ(m.bones[1].parent, 0);
    // Bones with keyframes count only those whose tracks have keys; here that is animated alone.
    EXPECT_TRUE(log.has("DEBUG", "  Bones: 2 (1 with keyframes)"));
}

TEST(M2Bones, ReadsEachVanillaBoneLayout) {
    for (uint32_t version : {256u, 260u, 263u}) {
        SCOPED_TRACE(version);
        // From version 260 rotations are stored as packed keys; 256 uses full quaternion keys.
        const bool packed = version >= 260;
        M2Builder b(version);
        b.sequences({sequence(0, 1000, 2000)});
        M2BoneFixture bone;
        bone.keyBoneId = 7;
        bone.submeshId = 4;
        bone.pivot = {1, 2, 3};
        bone.translation = b.vanillaTrack({1000, 1500}, m2Vec3Keys({{1, 1, 1}, {2, 2, 2}}), 2, {{0, 2}});
        bone.rotation = packed ? b.vanillaTrack({1000}, m2PackedQuatKeys({{0, 0, 0, 0}}), 1)
                               : b.vanillaTrack({1000}, m2QuatKeys({{0, 0, 0, 2}}), 1);
        bone.scale = b.vanillaTrack({1000}, m2Vec3Keys({{3, 3, 3}}), 1, {}, 0, 2);
        // Two identical bones; reading the second checks the record stride of each layout.
        b.bones({bone, bone});
        const M2Model m = M2Loader::load(b.bytes());
        ASSERT_EQ(m.bones.size(), 2u);
        const M2Bone& read = m.bones[1];
        EXPECT_EQ(read.keyBoneId, 7);
        EXPECT_EQ(read.submeshId, 4);
        EXPECT_EQ(read.pivot, (M2Vec3{1, 2, 3}));
        // Older-form timestamps come back relative to the sequence start: 1000 − 1000 = 0 and 1500
        // − 1000 = 500.
        EXPECT_EQ(read.translation.keys.at(0).timestamps, (std::vector<uint32_t>{0, 500}));
        EXPECT_EQ(read.translation.keys[0].vec3Values.at(1), (M2Vec3{2, 2, 2}));
        // These are the values the loader is expected to give for the packed key {0,0,0,0} and for
        // the full key {0,0,0,2}.
        const M2Quat expected = packed ? M2Quat{-0.5f, -0.5f, -0.5f, -0.5f} : M2Quat{0, 0, 0, 1};
        EXPECT_EQ(read.rotation.keys.at(0).quatValues.at(0), expected);
        EXPECT_EQ(read.scale.globalSequence, 2);
        EXPECT_EQ(read.scale.keys.at(0).vec3Values.at(0), (M2Vec3{3, 3, 3}));
    }
}

TEST(M2Bones, ClampsTheCountAndFillsMissingBonesWithDefaults) {
    M2Builder b(264);
    M2BoneFixture bone;
    bone.keyBoneId = 5;
    bone.parent = 2;
    b.bones({bone, bone});
    // 0x2C is the header field that the warning names nBones; 70000 is above the 65536 cap, while
    // the file holds only two bones.
    b.headerU32(0x2C, 70000);
    LogCapture log;
    const M2Model m = M2Loader::load(b.bytes());
    EXPECT_TRUE(log.has("WARN", "M2: header field nBones=70000 exceeds sanity cap 65536, clamping"));
    EXPECT_TRUE(log.has("WARN", "M2 bone data extends beyond file, loading with fallback"));
    ASSERT_EQ(m.bones.size(), 65536u);
    EXPECT_EQ(m.bones[1].keyBoneId, 5);
    EXPECT_EQ(m.bones[1].parent, 2);
    // The last bone lies beyond the file, so it has the fallback values: ids of -1, no flags, no
    // keys and globalSequence -1.
    const M2Bone& fallback = m.bones.back();
    EXPECT_EQ(fallback.keyBoneId, -1);
    EXPECT_EQ(fallback.parent, -1);
    EXPECT_EQ(fallback.flags, 0u);
    EXPECT_TRUE(fallback.rotation.keys.empty());
    EXPECT_EQ(fallback.rotation.globalSequence, -1);
    EXPECT_TRUE(log.has("DEBUG", "  Bones: 65536 (0 with keyframes)"));
}

TEST(M2Bones, LeavesCountsUnderTheCapAlone) {
    // A count equal to the cap passes unchanged; this call runs before the capture, so its log is
    // not checked.
    EXPECT_EQ(M2Loader::capHeaderCount(65536, 65536, "nBones"), 65536u);
    LogCapture log;
    EXPECT_EQ(M2Loader::capHeaderCount(70, 64, "nCameras"), 64u);
    // Exactly one line is expected, the clamp warning with the value and the cap.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"M2: header field nCameras=70 exceeds sanity cap 64, clamping"});
}
