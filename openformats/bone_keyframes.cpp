#include "openformats/bone_keyframes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace varnu {

namespace {

enum class TrackRole { Translation, Rotation, Scale };

struct KeySet {
    const M2TrackKeys* keys;
    TrackRole role;
};

// The key sets that take part, in merge order; a track shorter than `sequence` + 1 has none.
std::vector<KeySet> keySetsOf(const M2Bone& bone, size_t sequence) {
    std::vector<KeySet> sets;
    const std::array<std::pair<const M2AnimationTrack*, TrackRole>, 3> tracks{{
        {&bone.translation, TrackRole::Translation},
        {&bone.rotation, TrackRole::Rotation},
        {&bone.scale, TrackRole::Scale},
    }};
    for (const auto& [track, role] : tracks) {
        if (track->keys.size() > sequence) sets.push_back({&track->keys[sequence], role});
    }
    return sets;
}

// For every key, numbered in merge order, the number of the first key with the same time. The
// keys are sorted by time once (number as the tie-break), so each run of equal times starts
// with its first occurrence: no key searches the keyframes made before it.
std::vector<uint32_t> firstKeyWithSameTime(const std::vector<KeySet>& sets, size_t total) {
    std::vector<uint64_t> byTime;
    byTime.reserve(total);
    uint64_t number = 0;
    for (const KeySet& set : sets) {
        for (const uint32_t time : set.keys->timestamps) byTime.push_back(uint64_t(time) << 32 | number++);
    }
    std::sort(byTime.begin(), byTime.end());

    std::vector<uint32_t> first(total);
    for (size_t i = 0; i < byTime.size();) {
        const uint64_t time = byTime[i] >> 32;
        const auto runStart = static_cast<uint32_t>(byTime[i]);
        for (; i < byTime.size() && byTime[i] >> 32 == time; ++i) first[static_cast<uint32_t>(byTime[i])] = runStart;
    }
    return first;
}

}  // namespace

std::vector<WOMKeyframe> mergeBoneKeyframes(const M2Bone& bone, size_t sequence) {
    const std::vector<KeySet> sets = keySetsOf(bone, sequence);
    size_t total = 0;
    for (const KeySet& set : sets) total += set.keys->timestamps.size();
    // A key set holds at most 16,777,216 times, so three of them number within 32 bits.
    const std::vector<uint32_t> first = firstKeyWithSameTime(sets, total);

    std::vector<WOMKeyframe> keyframes;
    std::vector<uint32_t> keyframeOf(total);  // filled for first occurrences, which come first
    uint32_t number = 0;
    for (const KeySet& set : sets) {
        const M2TrackKeys& keys = *set.keys;
        for (size_t i = 0; i < keys.timestamps.size(); ++i, ++number) {
            if (first[number] == number) {
                keyframeOf[number] = static_cast<uint32_t>(keyframes.size());
                keyframes.emplace_back();
                keyframes.back().time = keys.timestamps[i];
            }
            WOMKeyframe& key = keyframes[keyframeOf[first[number]]];
            // A rotation track's vector values, should it hold any, land in the scale like a
            // scale track's do.
            if (i < keys.vec3Values.size()) {
                (set.role == TrackRole::Translation ? key.translation : key.scale) = keys.vec3Values[i];
            }
            if (i < keys.quatValues.size()) key.rotation = keys.quatValues[i];
        }
    }
    return keyframes;
}

}  // namespace varnu
