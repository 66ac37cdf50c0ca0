/*
 * Exercises the two animation-track readers directly, without the full loader. Each test places a
 * track header and its arrays in a file made by M2Builder and parses the header back with
 * readVanillaTrackHeader or readLaterTrackHeader. It then passes that header, an M2TrackKind and
 * an M2ListBudget to readVanillaTrack or readLaterTrack, which fill an M2AnimationTrack with one
 * M2TrackKeys entry per range or sequence. The budget caps how many bytes of slots, timestamps and
 * values a read may keep. The float-track helpers are tested last for finding a header at an
 * offset inside a record.
 */
#include "formats/m2/m2_track_readers.h"

#include <gtest/gtest.h>

#include "tests/support/m2_builder.h"

using namespace varnu;
using varnu::test::M2Builder;
using varnu::test::m2FloatKeys;
using varnu::test::m2Int16Keys;
using varnu::test::m2PackedQuatKeys;
using varnu::test::m2QuatKeys;
using varnu::test::m2Vec3Keys;

namespace {

using Times = std::vector<uint32_t>;

// 2^30 bytes is far above any list these tests build, so the budget only binds in the tests that
// size it themselves.
M2ListBudget plenty() { return M2ListBudget(1ull << 30); }

// Places a vanilla track in a fresh file and reads it back.
M2AnimationTrack vanillaTrack(const Times& times, const std::vector<uint8_t>& keys, uint32_t keyCount,
                              const std::vector<std::pair<uint32_t, uint32_t>>& ranges, M2TrackKind kind, bool packed) {
    M2Builder b(256);
    // Interpolation 2 and global sequence 5 are fixed here so tests can check they are copied even
    // when no keys are read.
    const uint32_t at = b.place(b.vanillaTrack(times, keys, keyCount, ranges, 2, 5));
    const std::vector<uint8_t> file = b.bytes();
    M2AnimationTrack track;
    M2ListBudget budget = plenty();
    // The header is parsed from the bytes at at before the body is read; packed selects the packed
    // or the four-float quaternion key layout.
    readVanillaTrack(file, readVanillaTrackHeader(file, at), track, kind, packed, budget);
    return track;
}

std::vector<uint8_t> vec3Keys(size_t n) {
    std::vector<std::array<float, 3>> keys;
    // Key i is (i, i + 0.5, -i), so a value shows its own position in the key array: key 2 is (2,
    // 2.5, -2).
    for (size_t i = 0; i < n; ++i) keys.push_back({float(i), float(i) + 0.5f, -float(i)});
    return m2Vec3Keys(keys);
}

}  // namespace

TEST(M2VanillaTrack, CutsKeysIntoRangesWithRelativeTimes) {
    const M2AnimationTrack track =
        vanillaTrack({100, 200, 300, 400, 500}, vec3Keys(5), 5, {{2, 5}, {0, 2}}, M2TrackKind::Vec3, false);
    EXPECT_EQ(track.interpolation, 2);
    EXPECT_EQ(track.globalSequence, 5);
    ASSERT_EQ(track.keys.size(), 2u);
    EXPECT_EQ(track.keys[0].timestamps, (Times{0, 100, 200}));
    ASSERT_EQ(track.keys[0].vec3Values.size(), 3u);
    EXPECT_EQ(track.keys[0].vec3Values[0], (M2Vec3{2, 2.5f, -2}));
    EXPECT_EQ(track.keys[1].timestamps, (Times{0, 100}));
    // A Vec3 track fills only vec3Values; the other value lists stay empty.
    EXPECT_TRUE(track.keys[1].quatValues.empty());
}

TEST(M2VanillaTrack, TakesOneRangeOverAllTimesWithoutUsableRanges) {
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
    } cases[] = {{"no ranges", {}}, {"4096 ranges", std::vector<std::pair<uint32_t, uint32_t>>(4096, {0, 1})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const M2AnimationTrack track = vanillaTrack({7, 9, 12}, vec3Keys(3), 3, c.ranges, M2TrackKind::Vec3, false);
        ASSERT_EQ(track.keys.size(), 1u);
        // With one range over all times, 7, 9, 12 are rebased by the first time to 0, 2, 5.
        EXPECT_EQ(track.keys[0].timestamps, (Times{0, 2, 5}));
        EXPECT_EQ(track.keys[0].vec3Values.size(), 3u);
    }
}

TEST(M2VanillaTrack, LeavesUnusableRangesEmptyAndClipsTheRest) {
    // Ranges: empty, reversed, starting past the times, running past times and keys.
    const M2AnimationTrack track = vanillaTrack({10, 20, 30, 40}, m2FloatKeys({1, 2, 3}), 3,
                                                {{1, 1}, {3, 2}, {4, 9}, {1, 9}, {3, 4}}, M2TrackKind::Float, false);
    ASSERT_EQ(track.keys.size(), 5u);
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(track.keys[r].timestamps.empty()) << r;
    EXPECT_EQ(track.keys[3].timestamps, (Times{0, 10, 20}));
    EXPECT_EQ(track.keys[3].floatValues, (std::vector<float>{2, 3}));
    EXPECT_EQ(track.keys[4].timestamps, (Times{0}));
    EXPECT_TRUE(track.keys[4].floatValues.empty());  // key 3 does not exist
}

TEST(M2VanillaTrack, ReadsPackedAndUnpackedQuaternions) {
    const M2AnimationTrack packed =
        vanillaTrack({0}, m2PackedQuatKeys({{0, 0, 0, 0}}), 1, {}, M2TrackKind::Quaternion, true);
    ASSERT_EQ(packed.keys.at(0).quatValues.size(), 1u);
    // A packed key of all zeros is expected to decode its first component to -0.5.
    EXPECT_FLOAT_EQ(packed.keys[0].quatValues[0][0], -0.5f);
    const M2AnimationTrack unpacked = vanillaTrack({0}, m2QuatKeys({{0, 0, 3, 4}}), 1, {}, M2TrackKind::Quaternion, false);
    ASSERT_EQ(unpacked.keys.at(0).quatValues.size(), 1u);
    // The unpacked (0, 0, 3, 4) has length 5, so its third component 3 comes out as 0.6 after
    // normalizing.
    EXPECT_FLOAT_EQ(unpacked.keys[0].quatValues[0][2], 0.6f);
}

TEST(M2VanillaTrack, StaysEmptyWhenCountsOrBytesAreWrong) {
    // One more than 100,000 timestamps; a list this long is refused and the track keeps no
    // sequences.
    const Times many(100001, 1);
    const struct {
        const char* name;
        Times times;
        std::vector<uint8_t> keys;
        uint32_t keyCount;
    } cases[] = {
        {"100,001 timestamps", many, vec3Keys(1), 1},
        {"no keys", {1, 2}, {}, 0},
        {"keys past the end", {1, 2}, vec3Keys(1), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const M2AnimationTrack track = vanillaTrack(c.times, c.keys, c.keyCount, {}, M2TrackKind::Vec3, false);
        EXPECT_TRUE(track.keys.empty());
        // Interpolation and global sequence are still copied from the header when no keys are
        // read.
        EXPECT_EQ(track.interpolation, 2);
        EXPECT_EQ(track.globalSequence, 5);
    }
}

TEST(M2LaterTrack, SkipsSequencesWhoseKeysLiveInAnimFiles) {
    M2Builder b(264);
    // Three sequences with interpolation 1 and global sequence 3; the per-sequence flag bytes are
    // passed separately to readLaterTrack.
    const auto header = b.laterTrack({{{0, 10}, vec3Keys(2), 2}, {{0, 20}, vec3Keys(2), 2}, {{5}, vec3Keys(1), 1}}, 1, 3);
    const uint32_t at = b.place(header);
    const std::vector<uint8_t> file = b.bytes();
    M2AnimationTrack track;
    M2ListBudget budget = plenty();
    // The third sequence lies beyond the flags and is read.
    readLaterTrack(file, readLaterTrackHeader(file, at), track, M2TrackKind::Vec3, {0x20, 0x00}, budget);
    EXPECT_EQ(track.interpolation, 1);
    EXPECT_EQ(track.globalSequence, 3);
    // Sequence 0, flagged 0x20, is read; sequence 1, flagged 0x00, keeps its slot but stays empty,
    // so slot indices still match sequence numbers.
    ASSERT_EQ(track.keys.size(), 3u);
    EXPECT_EQ(track.keys[0].timestamps, (Times{0, 10}));
    EXPECT_EQ(track.keys[0].vec3Values.size(), 2u);
    EXPECT_TRUE(track.keys[1].timestamps.empty());
    EXPECT_TRUE(track.keys[1].vec3Values.empty());
    EXPECT_EQ(track.keys[2].timestamps, (Times{5}));
}

TEST(M2LaterTrack, DecodesEveryKind) {
    M2Builder b(264);
    const struct {
        M2TrackKind kind;
        std::vector<uint8_t> keys;
        std::vector<float> floats;
    } cases[] = {
        {M2TrackKind::Float, m2FloatKeys({-2.5f, 7}), {-2.5f, 7}},
        {M2TrackKind::Fraction16, m2Int16Keys({-5, 32767}), {0, 1}},
        {M2TrackKind::Flag8, {0, 9}, {0, 1}},
    };
    // Fraction16 maps -5 to 0 and 32767 to 1, and Flag8 turns any non-zero byte into 1; every one
    // of these kinds writes into floatValues.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Each case places a new track in the same builder, so earlier tracks stay in the file but
        // are never read.
        const uint32_t at = b.place(b.laterTrack({{{0, 1}, c.keys, 2}}));
        const std::vector<uint8_t> file = b.bytes();
        M2AnimationTrack track;
        M2ListBudget budget = plenty();
        readLaterTrack(file, readLaterTrackHeader(file, at), track, c.kind, {}, budget);
        ASSERT_EQ(track.keys.size(), 1u);
        EXPECT_EQ(track.keys[0].floatValues, c.floats);
    }
    const uint32_t at = b.place(b.laterTrack({{{0}, m2PackedQuatKeys({{32767, 32767, 32767, -1}}), 1}}));
    const std::vector<uint8_t> file = b.bytes();
    M2AnimationTrack track;
    M2ListBudget budget = plenty();
    readLaterTrack(file, readLaterTrackHeader(file, at), track, M2TrackKind::Quaternion, {}, budget);
    // The packed key is expected to decode to the identity quaternion in the later layout too.
    EXPECT_EQ(track.keys.at(0).quatValues.at(0), (M2Quat{0, 0, 0, 1}));
}

TEST(M2LaterTrack, DropsTimesWhoseKeysDoNotFit) {
    M2Builder b(264);
    // The second sequence names 50 keys where the file holds 1.
    const uint32_t at = b.place(b.laterTrack({{{0, 4}, vec3Keys(2), 2}, {{0, 8}, vec3Keys(1), 50}}));
    const std::vector<uint8_t> file = b.bytes();
    M2AnimationTrack track;
    M2ListBudget budget = plenty();
    readLaterTrack(file, readLaterTrackHeader(file, at), track, M2TrackKind::Vec3, {}, budget);
    ASSERT_EQ(track.keys.size(), 2u);
    EXPECT_EQ(track.keys[0].vec3Values.size(), 2u);
    // When a sequence's keys do not fit, its timestamps are dropped as well, and the earlier
    // sequence is unaffected.
    EXPECT_TRUE(track.keys[1].timestamps.empty());
    EXPECT_TRUE(track.keys[1].vec3Values.empty());
}

TEST(M2LaterTrack, StaysEmptyForTooManyOrNoLists) {
    const struct {
        const char* name;
        uint32_t timeLists;
        uint32_t keyLists;
    } cases[] = {{"no time lists", 0, 1}, {"4097 time lists", 4097, 4097}, {"no key lists", 1, 0}};
    // The file is filler: these headers are built by hand, and their counts alone must leave the
    // track empty.
    const std::vector<uint8_t> file(64, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M2LaterTrackHeader header;
        header.interpolation = 1;
        header.timestampListCount = c.timeLists;
        header.keyListCount = c.keyLists;
        M2AnimationTrack track;
        M2ListBudget budget = plenty();
        readLaterTrack(file, header, track, M2TrackKind::Vec3, {}, budget);
        EXPECT_TRUE(track.keys.empty());
        EXPECT_EQ(track.interpolation, 1);
    }
}

TEST(M2LaterTrack, LeavesSequencesEmptyOnceTheBudgetRunsOut) {
    M2Builder b(264);
    const uint32_t at = b.place(b.laterTrack({{{0, 1}, vec3Keys(2), 2}, {{0, 1}, vec3Keys(2), 2}}));
    const std::vector<uint8_t> file = b.bytes();
    // Two slots and the first sequence's times and keys, not the second's.
    M2ListBudget budget(2 * sizeof(M2TrackKeys) + 2 * 4 + 2 * 12);
    M2AnimationTrack track;
    readLaterTrack(file, readLaterTrackHeader(file, at), track, M2TrackKind::Vec3, {}, budget);
    // Each sequence costs one M2TrackKeys slot, 4 bytes per timestamp and 12 per Vec3 key, so
    // after the first sequence nothing is left for the second's lists.
    ASSERT_EQ(track.keys.size(), 2u);
    EXPECT_EQ(track.keys[0].vec3Values.size(), 2u);
    EXPECT_TRUE(track.keys[1].timestamps.empty());
    EXPECT_TRUE(budget.exhausted());
    // The first sequence's charges add up to exactly the limit, so the budget ends full rather
    // than over.
    EXPECT_EQ(budget.used(), budget.limit());
}

TEST(M2VanillaTrack, OverlappingRangesCannotOutgrowTheBudget) {
    // 4095 ranges over the same 1000 keys would keep four million keys.
    const std::vector<std::pair<uint32_t, uint32_t>> ranges(4095, {0, 1000});
    M2Builder b(256);
    const uint32_t at = b.place(b.vanillaTrack(Times(1000, 3), vec3Keys(1000), 1000, ranges));
    const std::vector<uint8_t> file = b.bytes();
    // forFile sizes the limit from the file length, which bounds the kept keys however many ranges
    // repeat the same data.
    M2ListBudget budget = M2ListBudget::forFile(file.size());
    M2AnimationTrack track;
    readVanillaTrack(file, readVanillaTrackHeader(file, at), track, M2TrackKind::Vec3, false, budget);
    ASSERT_EQ(track.keys.size(), 4095u);
    size_t kept = 0;
    for (const M2TrackKeys& keys : track.keys) kept += keys.vec3Values.size();
    EXPECT_GT(kept, 0u);
    // Each kept key costs 12 bytes of value plus 4 of timestamp, and the total must stay under the
    // limit; every range keeps its slot, but keys stop once the budget is exhausted.
    EXPECT_LT(kept * (12 + 4), budget.limit());
    EXPECT_TRUE(budget.exhausted());
}

TEST(M2FloatTrack, ReadsHeadersInsideRecordsOnly) {
    M2Builder b(264);
    const std::vector<uint8_t> later = b.laterTrack({{{0, 3}, m2FloatKeys({1, 2}), 2}});
    // Eight zero bytes stand in for the start of a record, and the float track header follows at
    // record + 8.
    const uint32_t record = b.place(std::vector<uint8_t>(8, 0));
    b.place(later);  // at record + 8
    std::vector<uint8_t> file = b.bytes();
    M2ListBudget budget = plenty();
    M2AnimationTrack track;
    // The record start plus the field offset 8 names where the later header begins.
    readLaterFloatTrack(file, record, 8, track, {}, budget);
    EXPECT_EQ(track.keys.at(0).floatValues, (std::vector<float>{1, 2}));

    M2AnimationTrack untouched;
    // 19 bytes are too few for a later header and 27 too few for a vanilla one, so neither is read
    // and the track keeps its default global sequence -1.
    readLaterFloatTrack(file, file.size() - 19, 0, untouched, {}, budget);
    readVanillaFloatTrack(file, file.size() - 27, 0, untouched, budget);
    EXPECT_EQ(untouched.globalSequence, -1);
    EXPECT_TRUE(untouched.keys.empty());

    M2Builder v(256);
    const uint32_t vanillaAt = v.place(v.vanillaTrack({4, 6}, m2FloatKeys({0.5f, 1.5f}), 2));
    file = v.bytes();
    M2AnimationTrack vanilla;
    // The record start and the field offset only need to sum to the header position: vanillaAt - 4
    // plus 4 reaches it.
    readVanillaFloatTrack(file, vanillaAt - 4, 4, vanilla, budget);
    // Times 4 and 6 are rebased to 0 and 2.
    EXPECT_EQ(vanilla.keys.at(0).timestamps, (Times{0, 2}));
    EXPECT_EQ(vanilla.keys[0].floatValues, (std::vector<float>{0.5f, 1.5f}));
}
