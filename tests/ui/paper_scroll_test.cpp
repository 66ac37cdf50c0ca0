#include "ui/paper_ui.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ui/paper_harness.h"

using namespace varnu::ui;
using varnu::test::boundsOfColour;
using varnu::test::PaperHarness;

namespace {

// A region 200 high at scale 1.
const ImVec2 kMin(100, 100);
const ImVec2 kMax(400, 300);

/// One frame of a region whose content is `height` tall; returns its origin.
float region(PaperHarness& h, const char* id, bool followEnd, float height) {
    float origin = 0;
    h.frame([&](PaperUI& ui) {
        origin = ui.beginScroll(id, followEnd, kMin, kMax);
        ui.endScroll(origin + height);
    });
    return origin;
}

/// The thumb of the scrollbars drawn in the last frame.
varnu::test::VertexBounds thumb(PaperHarness& h) {
    return boundsOfColour(ImGui::GetBackgroundDrawList(), withAlpha(h.ui().palette.accent, 0xCC));
}

}  // namespace

TEST(PaperScroll, FollowEndRegionStaysAtTheBottomUntilScrolledUp) {
    PaperHarness h;
    h.mouse(ImVec2(200, 200), false);
    const PaperUI::ScrollState& st = h.ui().scrollState(widgetId("run.log"));
    // Each frame lays out with the height the previous frame measured: a new region starts at
    // its end and stays there as lines are added.
    region(h, "run.log", true, 300);
    region(h, "run.log", true, 400);
    EXPECT_EQ(st.scroll, 100);
    EXPECT_EQ(region(h, "run.log", true, 500), kMin.y - 200);
    EXPECT_EQ(st.scroll, 200);

    h.gui().input().wheel = 1;  // up one notch: 40 s
    region(h, "run.log", true, 600);
    EXPECT_EQ(st.scroll, 160);
    region(h, "run.log", true, 700);
    region(h, "run.log", true, 800);
    EXPECT_EQ(st.scroll, 160);  // detached: stays where the user left it

    h.gui().input().wheel = -20;  // back down past the end
    region(h, "run.log", true, 900);
    EXPECT_EQ(st.scroll, 600);
    region(h, "run.log", true, 1000);
    EXPECT_EQ(st.scroll, 700);  // attached again
}

TEST(PaperScroll, RegionThatFitsHasNoScrollbarAndNoScroll) {
    PaperHarness h;
    h.mouse(ImVec2(200, 200), false);
    region(h, "assets.questions", false, 180);
    h.gui().input().wheel = -3;
    EXPECT_EQ(region(h, "assets.questions", false, 180), kMin.y);
    EXPECT_EQ(thumb(h).count, 0);
    EXPECT_EQ(h.ui().scrollState(widgetId("assets.questions")).scroll, 0);
}

TEST(PaperScroll, ScrollbarThumbHasAFloorAndFollowsADrag) {
    PaperHarness h;
    h.mouse(ImVec2(-100, -100), false);
    const float s = 1.5f;
    const auto frame = [&] {
        h.frame([&](PaperUI& ui) { ui.endScroll(ui.beginScroll("assets.questions", false, kMin, kMax) + 100000); },
                s);
    };
    frame();
    EXPECT_NEAR(thumb(h).max.y - thumb(h).min.y, 26 * s, 1.2f);  // the anti-aliased fringe is another colour

    // A click on the track near its bottom: the thumb's centre goes there, to the end.
    h.mouse(ImVec2(kMax.x - 3, kMax.y - 10), true);
    frame();
    const PaperUI::ScrollState& st = h.ui().scrollState(widgetId("assets.questions"));
    EXPECT_EQ(st.scroll, 100000 - 200);
    EXPECT_TRUE(h.ui().mouseOverUi);
    // Dragged to the middle of the track.
    h.mouse(ImVec2(kMax.x - 3, 200), true);
    frame();
    EXPECT_NEAR(st.scroll / (100000 - 200), 0.5f, 0.01f);
    h.mouse(ImVec2(kMax.x - 3, 200), false);
    frame();
}

TEST(PaperScroll, RegionsClipHitTestsAndNest) {
    PaperHarness h;
    h.mouse(ImVec2(150, 320), false);  // below the region, where content was scrolled
    bool hoveredBelow = true;
    bool hoveredInside = false;
    h.frame([&](PaperUI& ui) {
        const float y = ui.beginScroll("outer", false, kMin, kMax);
        const float inner = ui.beginScroll("inner", false, ImVec2(100, 150), ImVec2(400, 250));
        EXPECT_EQ(ui.clipRect.y, 150);
        EXPECT_EQ(ui.clipRect.w, 250);
        ui.endScroll(inner + 50);
        EXPECT_EQ(ui.clipRect.w, kMax.y);
        hoveredBelow = ui.hovered(ImVec2(100, 310), ImVec2(400, 330));
        hoveredInside = ui.hovered(ImVec2(100, y), ImVec2(400, y + 400));
        ui.endScroll(y + 400);
        EXPECT_FALSE(ui.clipActive);
        ui.endScroll(0);  // without an open region: nothing
    });
    EXPECT_FALSE(hoveredBelow);
    EXPECT_FALSE(hoveredInside);  // the mouse is below the region's clip
}

TEST(PaperListBox, KeepsANewSelectionInViewOnly) {
    PaperHarness h;
    h.mouse(ImVec2(-100, -100), false);
    std::vector<int> drawn;
    const RowDrawer rows = [&](int i, ImVec2, ImVec2, bool, bool) { drawn.push_back(i); };
    const PaperUI::ScrollState& st = h.ui().scrollState(widgetId("browser.entries"));
    const auto frame = [&](int selected) {
        drawn.clear();
        h.frame([&](PaperUI& ui) { ui.listBox("browser.entries", 100, selected, rows, kMin, kMax, 26); });
    };
    frame(-1);
    EXPECT_EQ(drawn.front(), 0);
    EXPECT_EQ(drawn.back(), 7);  // 200 / 26: rows 0 to 7, the last one cut
    frame(20);  // below: just far enough to show it at the bottom
    EXPECT_EQ(st.scroll, 21 * 26 - 200);
    EXPECT_EQ(drawn.front(), 13);
    frame(5);  // above: to the top
    EXPECT_EQ(st.scroll, 5 * 26);
    EXPECT_EQ(drawn.front(), 5);

    // The user may scroll away from an unchanged selection: two rows per notch.
    h.mouse(ImVec2(200, 200), false);
    h.gui().input().wheel = -1;
    frame(5);
    EXPECT_EQ(st.scroll, 7 * 26);
    frame(5);
    EXPECT_EQ(st.scroll, 7 * 26);
    frame(99);
    EXPECT_EQ(st.scroll, 100 * 26 - 200);  // the end, clamped
}

TEST(PaperListBox, ReportsClicksAndDoubleClicks) {
    PaperHarness h;
    const RowDrawer rows = [](int, ImVec2, ImVec2, bool, bool) {};
    ListBoxResult result;
    const auto frame = [&] {
        h.frame([&](PaperUI& ui) { result = ui.listBox("list", 5, -1, rows, kMin, kMax, 26); });
    };
    const ImVec2 row2(200, kMin.y + 2 * 26 + 13);
    h.mouse(row2, false);
    frame();
    EXPECT_EQ(result.hovered, 2);
    EXPECT_EQ(result.clicked, -1);
    h.mouse(row2, true);
    frame();
    EXPECT_EQ(result.clicked, 2);
    EXPECT_EQ(result.doubleClicked, -1);
    h.mouse(row2, false);
    frame();
    EXPECT_EQ(result.clicked, -1);
    h.mouse(row2, true);
    frame();
    EXPECT_EQ(result.clicked, 2);
    EXPECT_EQ(result.doubleClicked, 2);

    // Below the last row, and while disabled: nothing.
    h.mouse(ImVec2(200, kMin.y + 5 * 26 + 5), false);
    frame();
    EXPECT_EQ(result.hovered, -1);
    h.mouse(row2, false);
    h.frame([&](PaperUI& ui) {
        ui.beginDisabled();
        result = ui.listBox("list", 5, -1, rows, kMin, kMax, 26);
        ui.endDisabled();
    });
    EXPECT_EQ(result.hovered, -1);
}

TEST(PaperListBox, EmptyRowDrawerThrowsAndEmptyListsDrawNothing) {
    PaperHarness h;
    h.frame([&](PaperUI& ui) {
        EXPECT_THROW(ui.listBox("list", 3, -1, RowDrawer(), kMin, kMax, 26), std::bad_function_call);
        int calls = 0;
        const RowDrawer rows = [&](int, ImVec2, ImVec2, bool, bool) { ++calls; };
        ui.listBox("list", 0, -1, rows, kMin, kMax, 26);
        ui.listBox("list", 4, -1, rows, kMin, kMax, 0);
        EXPECT_EQ(calls, 0);
    });
}
