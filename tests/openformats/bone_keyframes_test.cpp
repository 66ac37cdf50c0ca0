/*
 * Checks mergeBoneKeyframes against mergeByScan, a plain reference that looks each key's time up
 * linearly among the keyframes made so far. The comparison runs over hand-picked track shapes and
 * 200 random rounds. The result's size, order and every field must match. In both, translation
 * keys are merged first, then rotation, then scale, and a later write at the same time overwrites
 * an earlier one.
 */
#include "openformats/bone_keyframes.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using varnu::M2AnimationTrack;
using varnu::M2Bone;
using varnu::M2TrackKeys;
using varnu::mergeBoneKeyframes;
using varnu::WOMKeyframe;

namespace {

// The merge done the plain way: every key looks its time up among the keyframes made so far.
void mergeByScan(const M2AnimationTrack& track, bool translation, size_t sequence, std::vector<WOMKeyframe>& out) {
    // A track with no key set at this sequence adds nothing.
    if (track.keys.size() <= sequence) return;
    const M2TrackKeys& keys = track.keys[sequence];
    for (size_t i = 0; i < keys.timestamps.size(); ++i) {
        // New times are appended, so keyframes keep first-seen order rather than sorted order. For
        // example, translation 30,10,30,20,10, then rotation 20,40,0,40, then scale 10,0,50,0 give
        // 30,10,20,40,0,50.
        size_t k = 0;
        while (k < out.size() && out[k].time != keys.timestamps[i]) ++k;
        if (k == out.size()) {
            out.emplace_back();
            out.back().time = keys.timestamps[i];
        }
        // Keys past the value count set no value. Vectors from any track other than translation,
        // including the rotation track, go to scale.
        if (i < keys.vec3Values.size()) (translation ? out[k].translation : out[k].scale) = keys.vec3Values[i];
        if (i < keys.quatValues.size()) out[k].rotation = keys.quatValues[i];
    }
}

std::vector<WOMKeyframe> mergedByScan(const M2Bone& bone, size_t sequence) {
    std::vector<WOMKeyframe> out;
    mergeByScan(bone.translation, true, sequence, out);
    mergeByScan(bone.rotation, false, sequence, out);
    mergeByScan(bone.scale, false, sequence, out);
    return out;
}

// A track whose key set 1 holds `times`, with vector and quaternion values numbered from `seed`
// for the first `vec3s` and `quats` of them; key set 0 holds a single unrelated key.
M2AnimationTrack track(std::vector<uint32_t> times, size_t vec3s, size_t quats, float seed) {
    // Key set 0's single key at 7777 must stay out of any merge at sequence 1.
    M2AnimationTrack t;
    t.keys.resize(2);
    t.keys[0].timestamps = {7777};
    t.keys[0].vec3Values = {{-1, -1, -1}};
    M2TrackKeys& keys = t.keys[1];
    for (size_t i = 0; i < vec3s && i < times.size(); ++i) keys.vec3Values.push_back({seed + i, seed, 0});
    for (size_t i = 0; i < quats && i < times.size(); ++i) keys.quatValues.push_back({0, 0, seed + i, 1});
    // Times are moved in only after the loops, which read times.size() to give at most one value
    // per time.
    keys.timestamps = std::move(times);
    return t;
}

void expectSame(const std::vector<WOMKeyframe>& got, const std::vector<WOMKeyframe>& want) {
    // ASSERT stops on a size mismatch, so the indexing below stays in range.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("keyframe " + std::to_string(i));
        EXPECT_EQ(got[i].time, want[i].time);
        EXPECT_EQ(got[i].translation, want[i].translation);
        EXPECT_EQ(got[i].rotation, want[i].rotation);
        EXPECT_EQ(got[i].scale, want[i].scale);
    }
}

}  // namespace

TEST(BoneKeyframes, MatchesTheKeyByKeyMergeOnEveryTrackShape) {
    const M2AnimationTrack none;
    // The expected counts are the distinct times across all three tracks. For "disjoint", that is
    // 3 + 2 + 2 = 7. For "fewer values than times", it is 5,6,7,8, then 9,10, then 11, giving 7.
    const struct {
        const char* name;
        M2AnimationTrack translation, rotation, scale;
        size_t keyframes;
    } cases[] = {
        {"equal times", track({0, 10, 20}, 3, 0, 1), track({0, 10, 20}, 0, 3, 2), track({0, 10, 20}, 3, 0, 3), 3},
        {"disjoint", track({0, 1, 2}, 3, 0, 1), track({50, 60}, 0, 2, 2), track({5, 6}, 2, 0, 3), 7},
        {"interleaved", track({0, 100, 200}, 2, 0, 1), track({0, 50, 100}, 0, 3, 2), track({100, 300}, 1, 0, 3), 5},
        {"only rotation", none, track({4, 8}, 0, 2, 2), none, 2},
        {"key sets without keys", track({}, 0, 0, 1), track({3}, 0, 1, 2), track({}, 0, 0, 3), 1},
        {"no key set at the sequence", none, none, none, 0},
        {"unsorted with repeats", track({30, 10, 30, 20, 10}, 5, 0, 1), track({20, 40, 0, 40}, 0, 4, 2),
         track({10, 0, 50, 0}, 4, 0, 3), 6},
        {"fewer values than times", track({5, 6, 7, 8}, 1, 0, 1), track({8, 9, 10}, 0, 1, 2),
         track({10, 11}, 0, 0, 3), 7},
        {"a rotation track's vectors go to the scale", none, track({1, 2}, 2, 2, 2), track({2}, 1, 0, 3), 2},
        {"the largest times", track({0xFFFFFFFF, 0}, 2, 0, 1), track({0, 0xFFFFFFFF}, 0, 2, 2), none, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M2Bone bone;
        bone.translation = c.translation;
        bone.rotation = c.rotation;
        bone.scale = c.scale;
        // Sequence 1 selects the key sets that track() filled.
        const std::vector<WOMKeyframe> merged = mergeBoneKeyframes(bone, 1);
        EXPECT_EQ(merged.size(), c.keyframes);
        expectSame(merged, mergedByScan(bone, 1));
    }
}

TEST(BoneKeyframes, MatchesTheKeyByKeyMergeOnRandomTracks) {
    // A fixed seed makes every round repeatable.
    std::mt19937 random(48);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Few distinct times, so that repeats within and across tracks are common.
        std::uniform_int_distribution<uint32_t> time(0, round % 2 ? 40 : 4000);
        // Lengths are drawn separately for times, vectors and quaternions, so value counts can
        // fall short of the times or exceed them.
        std::uniform_int_distribution<size_t> length(0, 60);
        const auto randomTrack = [&](float seed) {
            std::vector<uint32_t> times(length(random));
            for (uint32_t& t : times) t = time(random);
            return track(times, length(random), length(random), seed);
        };
        M2Bone bone;
        bone.translation = randomTrack(1);
        bone.rotation = randomTrack(2);
        bone.scale = randomTrack(3);
        expectSame(mergeBoneKeyframes(bone, 1), mergedByScan(bone, 1));
        // At sequence 0, each random track holds only the 7777 key, so both merges give one
        // keyframe.
        expectSame(mergeBoneKeyframes(bone, 0), mergedByScan(bone, 0));
    }
}
