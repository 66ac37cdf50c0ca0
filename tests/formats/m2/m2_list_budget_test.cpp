/*
 * Checks M2ListBudget, which caps how many bytes of animation keys and footfall times one load may
 * keep, in proportion to the file size. The first test drives charge, exhausted and used directly.
 * The next ones build models whose many lists all name the same bytes, so a small file would
 * expand enormously, and check that the loader stays within forFile(size).limit(), warns, and
 * still keeps the rest of the model. Two models without shared lists check that ordinary data is
 * not trimmed.
 */
#include "formats/m2/m2_list_budget.h"

#include <gtest/gtest.h>

#include "formats/m2/m2_header.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"

using namespace varnu;
using varnu::test::ByteWriter;
using varnu::test::LogCapture;
using varnu::test::M2BoneFixture;
using varnu::test::M2Builder;
using varnu::test::M2SequenceFixture;

namespace {

// The lists below all point at the same bytes, which a loader without a budget would copy for
// every sequence, event or bone that names them.

std::vector<uint8_t> aliasedFootfallModel(uint32_t sequences, uint32_t events) {
    M2Builder b(264);
    b.sequences(std::vector<M2SequenceFixture>(sequences));
    // One list of 1024 times, each 7, that every table entry below points to.
    const uint32_t times = b.placeU32s(std::vector<uint32_t>(1024, 7));
    ByteWriter table;
    // One (count, offset) entry per sequence, all naming the same 1024 times.
    for (uint32_t s = 0; s < sequences; ++s) table.u32(1024).u32(times);
    const uint32_t tableAt = b.place(table.data());
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t e = 0; e < events; ++e) {
        ByteWriter event;
        // The event record is the identifier, 24 zero bytes, then the count and offset of the
        // per-sequence table.
        event.str("$FSD").zeros(24).u32(sequences).u32(tableAt);
        records.push_back(event.take());
    }
    b.events(records);
    return b.bytes();
}

std::vector<uint8_t> aliasedBoneModel(uint32_t bones) {
    M2Builder b(264);
    const uint32_t times = b.placeU32s(std::vector<uint32_t>(10000, 1));
    const uint32_t keys = b.place(std::vector<uint8_t>(10000 * 12, 0));
    ByteWriter timeTable, keyTable;
    // 4096 entries per table, each naming the same 10,000 times and 10,000 twelve-byte keys.
    for (int s = 0; s < 4096; ++s) {
        timeTable.u32(10000).u32(times);
        keyTable.u32(10000).u32(keys);
    }
    const std::vector<uint8_t> header =
        varnu::test::m2LaterTrackHeader(1, -1, 4096, b.place(timeTable.data()), 4096, b.place(keyTable.data()));
    M2BoneFixture bone;
    bone.translation = header;
    // Translation and scale share one header, so each bone names 2 × 4096 × 10,000 keys.
    bone.scale = header;
    b.bones(std::vector<M2BoneFixture>(bones, bone));
    return b.bytes();
}

uint64_t keptBytes(const M2AnimationTrack& track) {
    // Counts one M2TrackKeys per sequence plus 4 bytes per time, 12 per vec3, 16 per quaternion
    // and 4 per float.
    uint64_t bytes = track.keys.size() * sizeof(M2TrackKeys);
    for (const M2TrackKeys& k : track.keys) {
        bytes += k.timestamps.size() * 4 + k.vec3Values.size() * 12 + k.quatValues.size() * 16 + k.floatValues.size() * 4;
    }
    return bytes;
}

}  // namespace

TEST(M2ListBudget, ChargesUntilTheLimitAndRemembersARefusal) {
    M2ListBudget budget(100);
    EXPECT_TRUE(budget.charge(60));
    // 60 + 41 = 101 is over 100, so the charge is refused and nothing is added.
    EXPECT_FALSE(budget.charge(41));
    EXPECT_TRUE(budget.exhausted());
    // A refusal marks the budget exhausted, yet a later charge that still fits (60 + 40 = 100) is
    // taken.
    EXPECT_TRUE(budget.charge(40));
    EXPECT_EQ(budget.used(), 100u);
    // A charge near 2^64 is refused even though used plus charge would wrap around.
    EXPECT_FALSE(budget.charge(~0ull));
    // The limit is kFloorBytes plus 32 bytes per file byte: a 1000-byte file gives kFloorBytes +
    // 32000.
    EXPECT_EQ(M2ListBudget::forFile(1000).limit(), M2ListBudget::kFloorBytes + 32000u);
}

TEST(M2ListBudget, BoundsFootfallTimesByTheFileSize) {
    // 511 events naming the same 1024 times for 2000 sequences: four gigabytes unbounded.
    const std::vector<uint8_t> file = aliasedFootfallModel(2000, 511);
    LogCapture log;
    const M2Model m = M2Loader::load(file);
    uint64_t times = 0;
    for (const auto& list : m.footfallTimes) times += list.size();
    EXPECT_GT(times, 0u);
    // Four bytes per kept time must fit under the limit. Unbounded, this model would need 511 ×
    // 2000 × 1024 × 4 bytes, about 4.2 GB.
    EXPECT_LE(times * 4, M2ListBudget::forFile(file.size()).limit());
    EXPECT_TRUE(log.contains("M2: animation keys and footfall times exceed "));
    // The limit applies to the lists, not to the sequences themselves.
    EXPECT_EQ(m.sequences.size(), 2000u);
}

TEST(M2ListBudget, BoundsBoneTracksByTheFileSize) {
    // Every bone's tracks name 4096 sequences of the same 10,000 keys: terabytes unbounded.
    const std::vector<uint8_t> file = aliasedBoneModel(2000);
    LogCapture log;
    const M2Model m = M2Loader::load(file);
    ASSERT_EQ(m.bones.size(), 2000u);
    uint64_t kept = 0;
    for (const M2Bone& bone : m.bones) kept += keptBytes(bone.translation) + keptBytes(bone.scale);
    EXPECT_GT(kept, 0u);
    // Unbounded, the bones would need 2000 × 2 tracks × 4096 × 10,000 keys × 16 bytes (a time plus
    // a vec3), about 2.6 TB.
    EXPECT_LE(kept, M2ListBudget::forFile(file.size()).limit());
    EXPECT_TRUE(log.has("WARN", "M2: animation keys and footfall times exceed " +
                                    std::to_string(M2ListBudget::forFile(file.size()).limit()) + " bytes for a " +
                                    std::to_string(file.size()) + "-byte file; the rest were left empty"));
}

TEST(M2ListBudget, LeavesFilesWithoutSharedListsWhole) {
    const std::vector<uint8_t> file = aliasedFootfallModel(4, 1);
    LogCapture log;
    const M2Model m = M2Loader::load(file);
    // Four sequences of 1024 times at 4 bytes each are far under the limit, so every list stays
    // whole.
    for (const auto& list : m.footfallTimes) EXPECT_EQ(list.size(), 1024u);
    EXPECT_FALSE(log.contains("exceed"));
}

// A model shaped like a real character's: a hundred animated bones whose three tracks hold keys
// for each of 250 sequences, every list in its own place. The limit is there for files whose
// lists overlap; a whole model like this one must stay well under it, with nothing left out.
TEST(M2ListBudget, LeavesACharacterSizedModelWhole) {
    constexpr uint32_t kBones = 100;
    constexpr uint32_t kSequences = 250;
    M2Builder b(264);
    std::vector<M2SequenceFixture> sequences(kSequences);
    for (uint32_t s = 0; s < kSequences; ++s) sequences[s].duration = 1000;
    b.sequences(sequences);
    std::vector<M2BoneFixture> bones(kBones);
    for (M2BoneFixture& bone : bones) {
        std::vector<varnu::test::M2SequenceKeysFixture> moves(kSequences), turns(kSequences);
        for (uint32_t s = 0; s < kSequences; ++s) {
            moves[s] = {{0, 500, 1000}, varnu::test::m2Vec3Keys({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}), 3};
            turns[s] = {{0, 500, 1000}, varnu::test::m2PackedQuatKeys({{0, 0, 0, 32767}, {0, 0, 0, -1}, {0, 0, 0, 32767}}), 3};
        }
        bone.translation = b.laterTrack(moves);
        bone.rotation = b.laterTrack(turns);
        bone.scale = b.laterTrack(moves);
    }
    b.bones(bones);
    const std::vector<uint8_t> file = b.bytes();

    LogCapture log;
    const M2Model m = M2Loader::load(file);
    ASSERT_EQ(m.bones.size(), kBones);
    uint64_t kept = 0;
    for (const M2Bone& bone : m.bones) {
        for (const M2AnimationTrack* track : {&bone.translation, &bone.rotation, &bone.scale}) {
            ASSERT_EQ(track->keys.size(), kSequences);
            for (const M2TrackKeys& keys : track->keys) ASSERT_EQ(keys.timestamps.size(), 3u);
            // Each bone adds three tracks × 250 sequences × 3 keys, plus one M2TrackKeys per
            // sequence.
            kept += keptBytes(*track);
        }
    }
    const uint64_t limit = M2ListBudget::forFile(file.size()).limit();
    EXPECT_FALSE(log.contains("exceed"));
    // All 100 bones report keyframes, so no track was emptied by the limit.
    EXPECT_TRUE(log.has("DEBUG", "  Bones: 100 (100 with keyframes)"));
    // Well under: a quarter of the limit leaves room for models with far more, or sparser, keys.
    EXPECT_LT(kept * 4, limit) << kept << " bytes kept of a " << file.size() << "-byte file";
    // Stores the kept and file sizes in the test report so the margin under the limit can be read
    // there.
    RecordProperty("keptBytes", std::to_string(kept));
    RecordProperty("fileBytes", std::to_string(file.size()));
}
