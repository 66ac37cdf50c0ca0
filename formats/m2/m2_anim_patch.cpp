/*
 * Fills one sequence's times and keys of a later-form track from an .anim buffer. The count/offset
 * entries for that sequence are read from the model buffer, at the list offsets in the track
 * header. The function returns without change at any step that does not hold. The budget is
 * charged once to lengthen the key list and again before any times or keys are copied.
 */
#include "formats/m2/m2_anim_patch.h"

#include "formats/m2/m2_keys.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

constexpr uint64_t kListEntrySize = 8;  // count, offset

}  // namespace

void patchTrackFromAnim(uint32_t sequenceIndex, const std::vector<uint8_t>& modelBuffer,
                        const std::vector<uint8_t>& animBuffer, uint32_t& patchedCount,
                        const M2LaterTrackHeader& header, M2AnimationTrack& track, bool packed, M2ListBudget& budget) {
    if (header.timestampListCount == 0 || header.keyListCount == 0) return;
    if (sequenceIndex >= header.timestampListCount) return;
    // Lengthening is charged before it happens; e.g. sequence 3 on a track with 1 key set charges
    // 3 * sizeof(M2TrackKeys).
    if (track.keys.size() < uint64_t(sequenceIndex) + 1) {
        if (!budget.charge((uint64_t(sequenceIndex) + 1 - track.keys.size()) * sizeof(M2TrackKeys))) return;
        track.keys.resize(uint64_t(sequenceIndex) + 1);
    }
    M2TrackKeys& keys = track.keys[sequenceIndex];
    // Times already present mean this sequence was filled before, so a repeat call neither
    // overwrites it nor counts it again.
    if (!keys.timestamps.empty()) return;

    const M2Fields model(modelBuffer);
    // Entries are 8 bytes apart, so sequence 2 lies 16 bytes past each list's offset; both entries
    // must lie in the model buffer.
    const uint64_t timeEntry = header.timestampListOffset + kListEntrySize * sequenceIndex;
    const uint64_t keyEntry = header.keyListOffset + kListEntrySize * sequenceIndex;
    if (!model.holds(timeEntry, kListEntrySize) || !model.holds(keyEntry, kListEntrySize)) return;
    const uint32_t timeCount = model.u32(timeEntry);
    const uint32_t timeOffset = model.u32(timeEntry + 4);
    const uint32_t keyCount = model.u32(keyEntry);
    const uint32_t keyOffset = model.u32(keyEntry + 4);
    if (timeCount == 0 || keyCount == 0) return;

    const M2TrackKind kind = packed ? M2TrackKind::Quaternion : M2TrackKind::Vec3;
    // Keys are checked at their stored size, while the budget below is charged at their decoded
    // size.
    if (!rangeFits(timeOffset, timeCount, sizeof(uint32_t), animBuffer.size())) return;
    if (!rangeFits(keyOffset, keyCount, m2KeySize(kind, true), animBuffer.size())) return;
    if (!budget.charge(uint64_t(timeCount) * sizeof(uint32_t) + uint64_t(keyCount) * m2DecodedKeySize(kind))) return;

    keys.timestamps = readArray<uint32_t>(animBuffer, timeOffset, timeCount);
    appendDecodedKeys(animBuffer, keyOffset, keyCount, kind, true, keys);
    ++patchedCount;
}

}  // namespace varnu
