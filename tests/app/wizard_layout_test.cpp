// The wizard page's layout arithmetic: the action row's widths and the height kept at the
// bottom.

#include "app/wizard_layout.h"

#include <gtest/gtest.h>

using namespace varnu::assets;

// The expected unit is the row's width less its gaps, divided by the buttons' summed multiples.
// For example, in "three buttons" the width is 980 and there are two gaps of 10, so the unit is
// (980 - 20) / 610, about 1.574.
TEST(WizardLayout, ActionRowFillsItsWidth) {
    struct Case {
        const char* name;
        float minX, maxX, s;
        bool running;
        // The sum of the multiples checked below: build 180 + install 170 + save 260 = 610, and
        // adding stop's 90 gives 700 while running.
        float units;  // the buttons' total
        int gaps;
    };
    const Case cases[] = {
        {"three buttons", 0, 980, 1, false, 610, 2},
        {"four while running", 0, 980, 1, true, 700, 3},
        {"scaled and offset", 40, 1500, 1.5f, false, 610, 2},
        {"scaled and offset, running", 40, 1500, 1.5f, true, 700, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ActionRowLayout row = actionRowLayout(c.minX, c.maxX, c.s, c.running);
        // The gap scales with s, so the offset cases at 1.5 use gaps of 15 on a width of 1460.
        const float gap = 10 * c.s;
        EXPECT_FLOAT_EQ(row.unit, (c.maxX - c.minX - c.gaps * gap) / c.units);
        EXPECT_FLOAT_EQ(row.buildX, c.minX);
        EXPECT_FLOAT_EQ(row.buildW, 180 * row.unit);
        EXPECT_FLOAT_EQ(row.stopW, c.running ? 90 * row.unit : 0);
        EXPECT_FLOAT_EQ(row.installW, 170 * row.unit);
        EXPECT_FLOAT_EQ(row.saveW, 260 * row.unit);
        const float afterBuild = row.buildX + row.buildW + gap;
        // Stop sits between build and install only while running; otherwise install follows build
        // directly.
        EXPECT_FLOAT_EQ(row.installX, c.running ? afterBuild + row.stopW + gap : afterBuild);
        if (c.running) {
            EXPECT_FLOAT_EQ(row.stopX, afterBuild);
        }
        EXPECT_FLOAT_EQ(row.saveX, row.installX + row.installW + gap);
        // The save button's right edge must land on maxX; a tolerance is used because the widths
        // and gaps are summed as floats.
        EXPECT_NEAR(row.saveX + row.saveW, c.maxX, 1e-3);
    }
}

// At s = 1 the two gaps take 20, so a width of 20 or less leaves nothing to share; the unit is
// then zero rather than negative, even for a reversed row.
TEST(WizardLayout, ARowNarrowerThanItsGapsHasZeroWideButtons) {
    for (float width : {20.0f, 15.0f, 0.0f, -30.0f}) {
        SCOPED_TRACE(width);
        const ActionRowLayout row = actionRowLayout(100, 100 + width, 1, false);
        EXPECT_EQ(row.unit, 0);
        EXPECT_EQ(row.buildW + row.stopW + row.installW + row.saveW, 0);
        // 100 + 0 + 10 + 0 + 10 = 120: only the gaps move save along.
        EXPECT_FLOAT_EQ(row.saveX, 120);  // the gaps are still kept
    }
}

TEST(WizardLayout, BottomReserveAddsEachShownRow) {
    const float s = 2;
    // With no rows shown, only the base of 48 * s is reserved.
    EXPECT_FLOAT_EQ(bottomReserve(s, BottomRows{}), 48 * s);
    BottomRows status;
    status.statusHeight = 17;
    EXPECT_FLOAT_EQ(bottomReserve(s, status), 48 * s + 17 + 6 * s);
    BottomRows all;
    all.guardHeight = 35;
    all.statusHeight = 17;
    all.buildStarted = true;
    all.stageLineHeight = 19.2f;
    // Each shown row adds its height plus 6 * s. A started build adds (10 + 12 + 6) * s, the stage
    // line and 198 * s; at s = 2 the total is 96 + 47 + 29 + 56 + 19.2 + 396 = 643.2.
    EXPECT_FLOAT_EQ(bottomReserve(s, all), 48 * s + 35 + 6 * s + 17 + 6 * s + (10 + 12 + 6) * s + 19.2f + 198 * s);
    // A stage line height is ignored until a build has been started.
    BottomRows noBuild;
    noBuild.stageLineHeight = 19.2f;
    EXPECT_FLOAT_EQ(bottomReserve(s, noBuild), 48 * s);
}

TEST(WizardLayout, QuestionsKeepSixtyUnitsOfHeight) {
    // In each case the result is the larger of height less reserve and top plus 60 * s. Here 900 -
    // 300 = 600 beats 10 + 60.
    EXPECT_FLOAT_EQ(questionsBottom(10, 900, 300, 1), 600);
    // 300 - 300 = 0, so the floor of 10 + 60 = 70 is kept.
    EXPECT_FLOAT_EQ(questionsBottom(10, 300, 300, 1), 70);      // the reserve exceeds the height
    // 300 - 200 = 100 equals the floor of 10 + 60 * 1.5.
    EXPECT_FLOAT_EQ(questionsBottom(10, 300, 200, 1.5f), 100);  // exactly enough
    // 300 - 250 = 50 is below the floor, so the floor of 100 is kept.
    EXPECT_FLOAT_EQ(questionsBottom(10, 300, 250, 1.5f), 100);
}
