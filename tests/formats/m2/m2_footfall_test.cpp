/*
 * Builds small models with M2Builder and checks how the loader turns footfall events into
 * per-sequence lists of times. Vanilla events carry absolute times, and each time is placed into
 * the sequence whose half-open range [start, end) holds it, made relative to that start. Later
 * events carry one list per sequence, and these are merged in sorted order. A refused event count,
 * a model with no sequences, and events lying past the end of the file must leave footfallTimes
 * empty or only partly filled.
 */
#include "formats/m2/m2_footfall.h"

#include <gtest/gtest.h>

#include "formats/m2/m2_header.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"

using namespace varnu;
using varnu::test::LogCapture;
using varnu::test::M2Builder;
using varnu::test::M2SequenceFixture;

namespace {

using Times = std::vector<uint32_t>;

// Turns (start, end) pairs into sequence fixtures, with duration set to end minus start, so every
// pair given here has end >= start.
std::vector<M2SequenceFixture> ranges(const std::vector<std::pair<uint32_t, uint32_t>>& startEnd) {
    std::vector<M2SequenceFixture> sequences;
    for (const auto& r : startEnd) {
        M2SequenceFixture s;
        s.start = r.first;
        s.end = r.second;
        s.duration = r.second - r.first;
        sequences.push_back(s);
    }
    return sequences;
}

}  // namespace

TEST(M2Footfall, PlacesVanillaTimesIntoSequenceRanges) {
    M2Builder b(256);
    b.sequences(ranges({{0, 1000}, {1000, 2000}, {3000, 3000}}));
    b.events({b.vanillaFootfallEvent({2000, 1000, 1500, 999}), b.vanillaFootfallEvent({1, 2}, "$CAH"),
              b.vanillaFootfallEvent({1200, 5})});
    LogCapture log;
    const M2Model m = M2Loader::load(b.bytes());
    ASSERT_EQ(m.footfallTimes.size(), 3u);
    // Sequence 0 is [0, 1000), so 5 and 999 land there. Sequence 1 is [1000, 2000), so 1000, 1200
    // and 1500 become 0, 200 and 500. 2000 is the end of sequence 1 rather than inside it, and
    // sequence 2 spans nothing, so 2000 is dropped.
    EXPECT_EQ(m.footfallTimes[0], (Times{5, 999}));
    EXPECT_EQ(m.footfallTimes[1], (Times{0, 200, 500}));
    EXPECT_TRUE(m.footfallTimes[2].empty());
    // Five of the six times in the two footfall events were placed. The $CAH event's times 1 and 2
    // would have fit sequence 0, yet they add nothing to the lists or the count.
    EXPECT_TRUE(log.has("DEBUG", "  Footfall events: 5 timestamps"));
}

TEST(M2Footfall, MergesLaterPerSequenceListsInOrder) {
    M2Builder b(264);
    b.sequences(ranges({{0, 100}, {0, 100}}));
    // The first event names three lists for two sequences: the third is not read.
    b.events({b.laterFootfallEvent({{30, 10}, {}, {7}}), b.laterFootfallEvent({{20}, {5, 1}})});
    const M2Model m = M2Loader::load(b.bytes());
    ASSERT_EQ(m.footfallTimes.size(), 2u);
    // The lists both events give a sequence are joined and sorted: {30, 10} and {20} give 10, 20,
    // 30, and {} with {5, 1} gives 1, 5.
    EXPECT_EQ(m.footfallTimes[0], (Times{10, 20, 30}));
    EXPECT_EQ(m.footfallTimes[1], (Times{1, 5}));
}

TEST(M2Footfall, ReadsNothingForBadEventCountsOrNoSequences) {
    const struct {
        const char* name;
        uint32_t eventCount;
        bool withSequences;
    } cases[] = {{"512 events", 512, true}, {"no sequences", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M2Builder b(264);
        if (c.withSequences) b.sequences(ranges({{0, 100}}));
        b.events({b.laterFootfallEvent({{30}})});
        // Only the header count changes; the one event record written by events() stays in place.
        b.headerU32(M2Header::kEvents, c.eventCount);
        LogCapture log;
        EXPECT_TRUE(M2Loader::load(b.bytes()).footfallTimes.empty());
        // No Footfall log line at all is written when nothing was read.
        EXPECT_FALSE(log.contains("Footfall"));
    }
}

TEST(M2Footfall, ReadsTheEventsThatLieInsideTheFile) {
    M2Builder b(264);
    b.sequences(ranges({{0, 100}}));
    b.events({b.laterFootfallEvent({{30}}), b.laterFootfallEvent({{40}})});
    b.headerU32(M2Header::kEvents, 3);  // the third would start at the end of the file
    const M2Model m = M2Loader::load(b.bytes());
    // The events that do lie inside the file are still read; the one that does not is skipped
    // without losing the two before it.
    ASSERT_EQ(m.footfallTimes.size(), 1u);
    EXPECT_EQ(m.footfallTimes[0], (Times{30, 40}));
}
