/*
 * Checks how M2Loader reads animation sequence records, which M2Builder::sequences writes in the
 * vanilla form (version 256) or the later form (version 264). Every field of a filled record must
 * come back in both forms. In vanilla files the duration is taken from the start and end frames. A
 * header count over the sanity cap is clamped with a warning, and the clamped count still does not
 * fit the file, so no sequences load.
 */
#include "formats/m2/m2_sequences.h"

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

// The duration 1333 equals end minus start (1533 - 200), so the vanilla form, which takes its
// duration from start and end, gives the same result as the later form.
M2SequenceFixture fullSequence() {
    M2SequenceFixture s;
    s.id = 5;
    s.variationIndex = 2;
    s.duration = 1333;
    s.start = 200;
    s.end = 1533;
    s.movingSpeed = 6.5f;
    s.flags = 0x21;
    s.frequency = -7;
    s.replayMin = 11;
    s.replayMax = 12;
    s.blendTime = 150;
    s.boundMin = {-1, -2, -3};
    s.boundMax = {1, 2, 3};
    s.boundRadius = 4;
    s.nextAnimation = -1;
    s.aliasNext = 9;
    return s;
}

}  // namespace

TEST(M2Sequences, ReadsEveryFieldOfBothForms) {
    for (uint32_t version : {256u, 264u}) {
        SCOPED_TRACE(version);
        M2Builder b(version);
        // A default record comes first, so the filled record is read at index 1, one record stride
        // into the array.
        b.sequences({M2SequenceFixture(), fullSequence()});
        LogCapture log;
        const M2Model m = M2Loader::load(b.bytes());
        ASSERT_EQ(m.sequences.size(), 2u);
        const M2Sequence& s = m.sequences[1];
        EXPECT_EQ(s.id, 5u);
        EXPECT_EQ(s.variationIndex, 2u);
        EXPECT_EQ(s.duration, 1333u);
        EXPECT_EQ(s.movingSpeed, 6.5f);
        EXPECT_EQ(s.flags, 0x21u);
        EXPECT_EQ(s.frequency, -7);
        EXPECT_EQ(s.replayMin, 11u);
        EXPECT_EQ(s.replayMax, 12u);
        EXPECT_EQ(s.blendTime, 150u);
        EXPECT_EQ(s.boundMin, (M2Vec3{-1, -2, -3}));
        EXPECT_EQ(s.boundMax, (M2Vec3{1, 2, 3}));
        EXPECT_EQ(s.boundRadius, 4.0f);
        EXPECT_EQ(s.nextAnimation, -1);
        EXPECT_EQ(s.aliasNext, 9);
        EXPECT_TRUE(log.has("DEBUG", "  Animation sequences: 2"));
    }
}

TEST(M2Sequences, TakesVanillaDurationsFromStartAndEnd) {
    const struct {
        uint32_t start, end, duration;
    } cases[] = {{50, 100, 50}, {100, 50, 50}, {70, 70, 70}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        M2SequenceFixture s;
        s.start = c.start;
        s.end = c.end;
        M2Builder b(256);
        b.sequences({s});
        EXPECT_EQ(M2Loader::load(b.bytes()).sequences.at(0).duration, c.duration);
    }
}

TEST(M2Sequences, ClampsTheCount) {
    M2Builder b(264);
    b.sequences({fullSequence()});
    // Overwrites the header's sequence count after building, so the header claims 70000 records
    // while the file holds one.
    b.headerU32(M2Header::kSequences, 70000);
    LogCapture log;
    const M2Model m = M2Loader::load(b.bytes());
    EXPECT_TRUE(log.has("WARN", "M2: header field nAnimations=70000 exceeds sanity cap 65536, clamping"));
    EXPECT_TRUE(m.sequences.empty());  // 65536 records do not fit
    EXPECT_TRUE(log.has("DEBUG", "  Animation sequences: 0"));
}
