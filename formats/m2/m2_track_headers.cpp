/*
 * Decodes the three track header forms field by field from a buffer at a given file offset. Each
 * reader first checks that the whole header fits, and otherwise returns the default header with
 * every field 0. The vanilla and later track readers treat those zero counts as an empty track
 * rather than reading past the buffer.
 */
#include "formats/m2/m2_track_headers.h"

#include "formats/m2/m2_reading.h"

namespace varnu {

M2VanillaTrackHeader readVanillaTrackHeader(const std::vector<uint8_t>& buffer, uint64_t offset) {
    const M2Fields file(buffer);
    M2VanillaTrackHeader header;
    // A header that fits only in part is not read at all.
    if (!file.holds(offset, M2VanillaTrackHeader::kSize)) return header;
    header.interpolation = file.i16(offset);
    header.globalSequence = file.i16(offset + 2);
    // Only this layout has a range list. Ranges, timestamps and keys are each a count followed by
    // an offset.
    header.rangeCount = file.u32(offset + 4);
    header.rangeOffset = file.u32(offset + 8);
    header.timestampCount = file.u32(offset + 12);
    header.timestampOffset = file.u32(offset + 16);
    header.keyCount = file.u32(offset + 20);
    header.keyOffset = file.u32(offset + 24);
    return header;
}

M2LaterTrackHeader readLaterTrackHeader(const std::vector<uint8_t>& buffer, uint64_t offset) {
    const M2Fields file(buffer);
    M2LaterTrackHeader header;
    if (!file.holds(offset, M2LaterTrackHeader::kSize)) return header;
    header.interpolation = file.i16(offset);
    header.globalSequence = file.i16(offset + 2);
    // These count the 8-byte per-sequence list entries, not the times themselves.
    header.timestampListCount = file.u32(offset + 4);
    header.timestampListOffset = file.u32(offset + 8);
    header.keyListCount = file.u32(offset + 12);
    header.keyListOffset = file.u32(offset + 16);
    return header;
}

M2LifetimeTrackHeader readLifetimeTrackHeader(const std::vector<uint8_t>& buffer, uint64_t offset) {
    const M2Fields file(buffer);
    M2LifetimeTrackHeader header;
    if (!file.holds(offset, M2LifetimeTrackHeader::kSize)) return header;
    // This form has no interpolation or global sequence, so its counts start at byte 0.
    header.timeCount = file.u32(offset);
    header.timeOffset = file.u32(offset + 4);
    header.keyCount = file.u32(offset + 8);
    header.keyOffset = file.u32(offset + 12);
    return header;
}

}  // namespace varnu
