/*
 * Turns track headers into M2TrackKeys lists. The vanilla reader decodes all of a track's keys
 * once, then slices times and values per range and rebases the times to each range's first time.
 * The later reader follows one list entry per sequence and skips sequences whose keys live in an
 * .anim file. Both charge the budget before they allocate: vanilla for the whole decode and then
 * per range, later for the key-set slots and then per sequence. The Float helpers check that the
 * header itself fits before reading it.
 */
#include "formats/m2/m2_track_readers.h"

#include <algorithm>
#include <utility>

#include "formats/m2/m2_keys.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

constexpr uint64_t kRangeSize = 8;     // first key, end key
constexpr uint64_t kListEntrySize = 8;  // count, offset

using Range = std::pair<uint32_t, uint32_t>;

// The track's ranges, or the single range over all timestamps when the file names none usable.
std::vector<Range> vanillaRanges(const std::vector<uint8_t>& buffer, const M2VanillaTrackHeader& header) {
    // A count of 0, one over kM2MaxVanillaRanges, a zero offset or a list that does not fit all
    // fall back to one range over every timestamp.
    const uint32_t count = header.rangeCount;
    if (count >= 1 && count <= kM2MaxVanillaRanges && header.rangeOffset != 0 &&
        rangeFits(header.rangeOffset, count, kRangeSize, buffer.size())) {
        const std::vector<uint32_t> bounds = readArray<uint32_t>(buffer, header.rangeOffset, uint64_t(count) * 2);
        std::vector<Range> ranges;
        ranges.reserve(count);
        // Bounds are read pairwise; the `i + 1` test keeps an odd-length list from reading past
        // its end.
        for (size_t i = 0; i + 1 < bounds.size(); i += 2) ranges.emplace_back(bounds[i], bounds[i + 1]);
        return ranges;
    }
    return {Range(0, header.timestampCount)};
}

}  // namespace

bool readVanillaTrack(const std::vector<uint8_t>& buffer, const M2VanillaTrackHeader& header,
                      M2AnimationTrack& track, M2TrackKind kind, bool packed, M2ListBudget& budget) {
    track.interpolation = header.interpolation;
    track.globalSequence = header.globalSequence;
    const uint32_t timeCount = header.timestampCount;
    const uint32_t keyCount = header.keyCount;
    // Counts outside 1..kM2MaxVanillaKeys leave the track without keys but return true, since a
    // refused count is not a cut.
    if (timeCount < 1 || timeCount > kM2MaxVanillaKeys || keyCount < 1 || keyCount > kM2MaxVanillaKeys) return true;
    // A timestamp or key list running past the buffer is reported as a cut, and nothing is read.
    if (!rangeFits(header.timestampOffset, timeCount, sizeof(uint32_t), buffer.size())) return false;
    if (!rangeFits(header.keyOffset, keyCount, m2KeySize(kind, packed), buffer.size())) return false;

    const std::vector<Range> ranges = vanillaRanges(buffer, header);
    // Decoding the whole track costs as much as keeping it, and ranges may all cover the same keys.
    const uint64_t decodeBytes = uint64_t(timeCount) * sizeof(uint32_t) + uint64_t(keyCount) * m2DecodedKeySize(kind) +
                                 ranges.size() * sizeof(M2TrackKeys);
    // A budget refusal also leaves the track empty and counts as no cut.
    if (!budget.charge(decodeBytes)) return true;

    const std::vector<uint32_t> times = readArray<uint32_t>(buffer, header.timestampOffset, timeCount);
    M2TrackKeys decoded;
    appendDecodedKeys(buffer, header.keyOffset, keyCount, kind, packed, decoded);

    // Slots are appended after any existing key sets, one per range. The pointer is taken after
    // the resize, so it stays valid.
    track.keys.resize(track.keys.size() + ranges.size());
    M2TrackKeys* out = track.keys.data() + (track.keys.size() - ranges.size());
    for (const Range& range : ranges) {
        M2TrackKeys& keys = *out++;
        const uint32_t first = range.first;
        // An empty range, or one starting past the last time, keeps its empty slot, so slot i
        // still matches range i.
        if (first >= range.second || first >= timeCount) continue;
        const uint32_t end = std::min(range.second, timeCount);
        // Example: range (10, 25) with 20 times and 15 keys gives end 20, valueEnd 15, 10
        // timestamps and 5 values.
        const uint32_t valueEnd = std::min(end, keyCount);
        const uint64_t valueCount = first < keyCount ? valueEnd - first : 0;
        if (!budget.charge(uint64_t(end - first) * sizeof(uint32_t) + valueCount * m2DecodedKeySize(kind))) continue;
        keys.timestamps.reserve(end - first);
        // The first time of the range becomes 0 and the rest are offsets from it.
        for (uint32_t k = first; k < end; ++k) keys.timestamps.push_back(times[k] - times[first]);
        // Values are copied only while `first` lies inside the keys, so a range can keep fewer
        // values than times.
        if (first < keyCount) appendKeyValues(decoded, first, valueEnd, kind, keys);
    }
    return true;
}

bool readLaterTrack(const std::vector<uint8_t>& buffer, const M2LaterTrackHeader& header, M2AnimationTrack& track,
                    M2TrackKind kind, const std::vector<uint32_t>& sequenceFlags, M2ListBudget& budget) {
    track.interpolation = header.interpolation;
    track.globalSequence = header.globalSequence;
    const uint32_t sequenceCount = header.timestampListCount;
    if (sequenceCount == 0 || sequenceCount > kM2MaxTrackSequences || header.keyListCount == 0) return true;
    // Charges for the slots before resizing, so a large sequence count is refused before it is
    // allocated.
    if (!budget.charge(uint64_t(sequenceCount) * sizeof(M2TrackKeys))) return true;

    const M2Fields file(buffer);
    const size_t base = track.keys.size();
    // Every sequence gets a slot, even a skipped one, so slot base + i is always sequence i.
    track.keys.resize(base + sequenceCount);
    const uint32_t keySize = m2KeySize(kind, true);
    bool whole = true;
    for (uint32_t i = 0; i < sequenceCount; ++i) {
        // A sequence past the end of `sequenceFlags` is read, as if its keys were in the model.
        if (i < sequenceFlags.size() && (sequenceFlags[i] & kM2SequenceKeysInModel) == 0) continue;
        const uint64_t timeEntry = header.timestampListOffset + kListEntrySize * i;
        const uint64_t keyEntry = header.keyListOffset + kListEntrySize * i;
        // A list entry past the buffer marks the track cut, but the loop goes on to the next
        // sequence.
        if (!file.holds(timeEntry, kListEntrySize) || !file.holds(keyEntry, kListEntrySize)) {
            whole = false;
            continue;
        }
        const uint32_t timeCount = file.u32(timeEntry);
        const uint32_t timeOffset = file.u32(timeEntry + 4);
        const uint32_t keyCount = file.u32(keyEntry);
        const uint32_t keyOffset = file.u32(keyEntry + 4);
        // An empty list is skipped without marking a cut.
        if (timeCount == 0 || keyCount == 0) continue;
        // Times whose keys do not fit are not kept either.
        if (!rangeFits(timeOffset, timeCount, sizeof(uint32_t), buffer.size()) ||
            !rangeFits(keyOffset, keyCount, keySize, buffer.size())) {
            whole = false;
            continue;
        }
        // If the budget refuses a sequence, that slot stays empty; later sequences can still be
        // charged and read.
        if (!budget.charge(uint64_t(timeCount) * sizeof(uint32_t) + uint64_t(keyCount) * m2DecodedKeySize(kind))) continue;

        M2TrackKeys& keys = track.keys[base + i];
        keys.timestamps = readArray<uint32_t>(buffer, timeOffset, timeCount);
        appendDecodedKeys(buffer, keyOffset, keyCount, kind, true, keys);
    }
    // False if any sequence was cut, even though the other sequences were kept.
    return whole;
}

bool readVanillaFloatTrack(const std::vector<uint8_t>& buffer, uint64_t recordOffset, uint64_t fieldOffset,
                           M2AnimationTrack& track, M2ListBudget& budget) {
    const uint64_t at = recordOffset + fieldOffset;
    // Without this check a header past the end would read as zeros and come back true, so a cut
    // here would go unreported.
    if (!rangeFits(at, M2VanillaTrackHeader::kSize, 1, buffer.size())) return false;
    return readVanillaTrack(buffer, readVanillaTrackHeader(buffer, at), track, M2TrackKind::Float, false, budget);
}

bool readLaterFloatTrack(const std::vector<uint8_t>& buffer, uint64_t recordOffset, uint64_t fieldOffset,
                         M2AnimationTrack& track, const std::vector<uint32_t>& sequenceFlags, M2ListBudget& budget) {
    const uint64_t at = recordOffset + fieldOffset;
    // The same check for the 20-byte later header.
    if (!rangeFits(at, M2LaterTrackHeader::kSize, 1, buffer.size())) return false;
    return readLaterTrack(buffer, readLaterTrackHeader(buffer, at), track, M2TrackKind::Float, sequenceFlags, budget);
}

}  // namespace varnu
