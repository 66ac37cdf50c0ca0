/*
 * Tests patchTrackFromAnim, which fills one sequence's key set in an animation track from the
 * bytes of a separate .anim file. It finds that key set through per-sequence (count, offset) entry
 * lists that the model bytes hold at the offsets given in an M2LaterTrackHeader. makeCase builds
 * matching model and .anim buffers for plain vec3 keys or packed quaternion keys. The tests check
 * which slots are created, which are filled, and how the patched counter changes.
 */
#include "formats/m2/m2_anim_patch.h"

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"
#include "tests/support/m2_builder.h"

using namespace varnu;
using varnu::test::ByteWriter;

namespace {

// A model whose track names two sequences; each sequence's entries point into the .anim file.
struct AnimCase {
    std::vector<uint8_t> model;
    std::vector<uint8_t> anim;
    M2LaterTrackHeader header;
};

// keyCount goes into both key entries, so any value above the two keys the .anim file holds makes
// every entry run past its end.
AnimCase makeCase(bool packed, uint32_t keyCount) {
    ByteWriter anim;
    // After the eight zero bytes, the timestamps sit at offset 8 and the keys at offset 16.
    anim.zeros(8);
    const auto timeOffset = static_cast<uint32_t>(anim.size());
    anim.u32(0).u32(40);
    const auto keyOffset = static_cast<uint32_t>(anim.size());
    if (packed) anim.bytes(varnu::test::m2PackedQuatKeys({{0, 0, 0, 0}, {32767, 32767, 32767, -1}}));
    else anim.bytes(varnu::test::m2Vec3Keys({{1, 2, 3}, {4, 5, 6}}));

    ByteWriter model;
    model.zeros(16);
    const auto timeEntries = static_cast<uint32_t>(model.size());
    // Each entry is a (count, offset) pair, and both sequences share the same two timestamps at
    // timeOffset; after the model's own 16-byte pad, the entry lists start at 16 and 32.
    model.u32(2).u32(timeOffset).u32(2).u32(timeOffset);
    const auto keyEntries = static_cast<uint32_t>(model.size());
    model.u32(keyCount).u32(keyOffset).u32(keyCount).u32(keyOffset);

    // The header counts of 2 give the track two sequences, so sequence index 2 is the first one
    // out of range.
    AnimCase c{model.take(), anim.take(), {}};
    c.header.timestampListCount = 2;
    c.header.timestampListOffset = timeEntries;
    c.header.keyListCount = 2;
    c.header.keyListOffset = keyEntries;
    return c;
}

}  // namespace

TEST(M2AnimPatch, FillsOneSequenceFromTheAnimFile) {
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed);
        const AnimCase c = makeCase(packed, 2);
        M2AnimationTrack track;
        M2ListBudget budget(1 << 20);
        uint32_t patched = 0;
        // Only sequence 1 is requested; the track is grown to hold it and slot 0 stays empty.
        patchTrackFromAnim(1, c.model, c.anim, patched, c.header, track, packed, budget);
        // The counter rises by one for each track that was filled.
        EXPECT_EQ(patched, 1u);
        ASSERT_EQ(track.keys.size(), 2u);
        EXPECT_TRUE(track.keys[0].timestamps.empty());
        EXPECT_EQ(track.keys[1].timestamps, (std::vector<uint32_t>{0, 40}));
        if (packed) {
            ASSERT_EQ(track.keys[1].quatValues.size(), 2u);
            // The test expects the packed key {32767, 32767, 32767, -1} to come out as {0, 0, 0,
            // 1}.
            EXPECT_EQ(track.keys[1].quatValues[1], (M2Quat{0, 0, 0, 1}));
        } else {
            ASSERT_EQ(track.keys[1].vec3Values.size(), 2u);
            EXPECT_EQ(track.keys[1].vec3Values[1], (M2Vec3{4, 5, 6}));
        }
    }
}

TEST(M2AnimPatch, LeavesReadSequencesAloneAndCountsOnlyWhatItFills) {
    const AnimCase c = makeCase(false, 2);
    M2AnimationTrack track;
    track.keys.resize(1);
    track.keys[0].timestamps = {7};
    M2ListBudget budget(1 << 20);
    uint32_t patched = 0;
    // keys[0] already holds a timestamp, so sequence 0 counts as already read: it is neither
    // overwritten nor counted.
    patchTrackFromAnim(0, c.model, c.anim, patched, c.header, track, false, budget);
    EXPECT_EQ(patched, 0u);
    EXPECT_EQ(track.keys[0].timestamps, (std::vector<uint32_t>{7}));
    EXPECT_TRUE(track.keys[0].vec3Values.empty());

    // Past the track's sequences: nothing at all.
    patchTrackFromAnim(2, c.model, c.anim, patched, c.header, track, false, budget);
    // The track is not grown to reach an index past the header's count.
    EXPECT_EQ(track.keys.size(), 1u);

    // Keys past the end of the .anim file: the slot is made, nothing filled.
    const AnimCase tooMany = makeCase(false, 3);
    M2AnimationTrack other;
    // Three 12-byte keys from offset 16 would end at byte 52, past the 40-byte .anim file. patched
    // is not reset here, so the 0 below means this call added nothing.
    patchTrackFromAnim(1, tooMany.model, tooMany.anim, patched, tooMany.header, other, false, budget);
    EXPECT_EQ(patched, 0u);
    ASSERT_EQ(other.keys.size(), 2u);
    // The timestamps stay empty as well, so none of the sequence is taken when its keys do not
    // fit.
    EXPECT_TRUE(other.keys[1].timestamps.empty());
}
