/*
 * Drives PaperUI widgets through a PaperHarness frame by frame, setting the mouse before each
 * frame and then checking what the widget returned and what it drew. The core rule is the press
 * protocol: a widget fires only in the frame the button is released over it, after a press that
 * began over it. It does not fire while it is not enabled, inside a disabled block, behind an open
 * popup, or while the mouse is captured. The remaining tests cover button styles, radios,
 * checkboxes, progress clamping, dropdown placement and closing, slider stepping, and the click
 * behaviour of pills, links and icon buttons.
 */
#include "ui/paper_ui.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "tests/support/ui/paper_harness.h"

using namespace varnu::ui;
using varnu::test::boundsOfColour;
using varnu::test::DrawnText;
using varnu::test::PaperHarness;

namespace {

/// One frame of mouse input and whether the widget must fire in it.
struct Step {
    // The mouse position for this frame.
    ImVec2 mouse;
    // Whether the left button is held during this frame.
    bool down;
    // Whether the widget's call must return true in this frame.
    bool fires;
};

// kInside lies in the 100 × 40 button at the origin; kOutside lies clear of it.
const ImVec2 kInside(50, 20);
const ImVec2 kOutside(300, 300);

/// How the button under test is set up in each frame.
enum class Setting { Enabled, NotEnabled, InsideDisabledBlock, PopupOpen, MouseCaptured };

struct PressCase {
    const char* name;
    Setting setting;
    std::vector<Step> steps;
    bool overUi;  // mouseOverUi in the last frame
};

}  // namespace

TEST(PaperWidgets, PressProtocol) {
    // The mouse-captured case never fires but still leaves mouseOverUi set. The disabled,
    // not-enabled and popup cases leave it clear.
    const std::vector<PressCase> cases = {
        {"click and release over it", Setting::Enabled,
         {{kInside, false, false}, {kInside, true, false}, {kInside, false, true}, {kInside, false, false}}, true},
        {"dragged off and released", Setting::Enabled,
         {{kInside, true, false}, {kOutside, true, false}, {kOutside, false, false}}, false},
        {"dragged off and back, then released", Setting::Enabled,
         {{kInside, true, false}, {kOutside, true, false}, {kInside, true, false}, {kInside, false, true}}, true},
        {"pressed elsewhere, released over it", Setting::Enabled,
         {{kOutside, true, false}, {kInside, true, false}, {kInside, false, false}}, true},
        {"held down over it fires nothing", Setting::Enabled,
         {{kInside, true, false}, {kInside, true, false}, {kInside, true, false}}, true},
        {"not enabled", Setting::NotEnabled, {{kInside, true, false}, {kInside, false, false}}, false},
        {"inside a disabled block", Setting::InsideDisabledBlock, {{kInside, true, false}, {kInside, false, false}},
         false},
        {"while a popup is open", Setting::PopupOpen, {{kInside, true, false}, {kInside, false, false}}, false},
        {"while the mouse is captured", Setting::MouseCaptured, {{kInside, true, false}, {kInside, false, false}},
         true},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case, so no press from one case carries into the next.
        PaperHarness h;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            h.mouse(step.mouse, step.down);
            bool fired = false;
            h.frame([&](PaperUI& ui) {
                // The setting is reapplied in every frame of the case, before the button is drawn.
                if (c.setting == Setting::PopupOpen) ui.openPopupId = widgetId("some.dropdown");
                if (c.setting == Setting::MouseCaptured) ui.mouseCaptured = true;
                if (c.setting == Setting::InsideDisabledBlock) ui.beginDisabled();
                // Drawn as a filled button over (0, 0) to (100, 40); only the NotEnabled setting
                // passes enabled = false.
                fired = ui.button("ok", "OK", false, c.setting != Setting::NotEnabled, ImVec2(0, 0), ImVec2(100, 40));
                if (c.setting == Setting::InsideDisabledBlock) ui.endDisabled();
            });
            EXPECT_EQ(fired, step.fires) << "frame " << i;
        }
        EXPECT_EQ(h.ui().mouseOverUi, c.overUi);
    }
}

TEST(PaperWidgets, HeldFilledButtonSinksWithoutItsShadow) {
    PaperHarness h;
    const float s = 2;
    const auto draw = [](PaperUI& ui) { ui.button("run.build", "Build", false, true, ImVec2(40, 100), ImVec2(240, 150)); };
    // The mouse starts far from the button so the first frame shows it idle.
    h.mouse(ImVec2(500, 500), false);
    h.frame(draw, s);
    const DrawnText* idle = h.last().find("Build");
    ASSERT_NE(idle, nullptr);
    const float idleY = idle->pos.y;
    EXPECT_EQ(idle->colour, h.ui().palette.onAccent);
    // The idle filled button casts a shadow in the palette's shadow colour at alpha 0x38.
    const ImU32 shadow = withAlpha(h.ui().palette.shadow, 0x38);
    EXPECT_GT(boundsOfColour(ImGui::GetBackgroundDrawList(), shadow).count, 0);

    h.mouse(ImVec2(100, 120), true);
    h.frame(draw, s);
    const DrawnText* held = h.last().find("Build");
    ASSERT_NE(held, nullptr);
    // At s = 2 the held label sinks by 1.5 × 2 = 3 pixels.
    EXPECT_NEAR(held->pos.y - idleY, 1.5f * s, 1e-3);
    EXPECT_EQ(boundsOfColour(ImGui::GetBackgroundDrawList(), shadow).count, 0);
    // Held and hovered: the lighter fill.
    EXPECT_GT(boundsOfColour(ImGui::GetBackgroundDrawList(), h.ui().palette.accentHover).count, 0);
}

TEST(PaperWidgets, ButtonStylesColourTheirLabels) {
    PaperHarness h;
    h.mouse(ImVec2(500, 500), false);
    // A default palette to compare with, assumed to match the harness's own.
    const PaperUI::Palette p;
    struct Case {
        bool plain;
        bool enabled;
        ImU32 label;
    };
    // Filled and enabled uses onAccent; filled and disabled uses faint ink at alpha 0xE6; plain
    // uses ink when enabled and faint ink when not.
    for (const Case& c : std::vector<Case>{{false, true, p.onAccent},
                                          {false, false, withAlpha(p.inkFaint, 0xE6)},
                                          {true, true, p.ink},
                                          {true, false, p.inkFaint}}) {
        h.frame([&](PaperUI& ui) { ui.button("b", "Label", c.plain, c.enabled, ImVec2(0, 0), ImVec2(120, 40)); });
        const DrawnText* label = h.last().find("Label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->colour, c.label);
    }
}

TEST(PaperWidgets, RadioFiresOnlyForAnotherOption) {
    PaperHarness h;
    int chosen = 0;
    int clicks = 0;
    const auto draw = [&](PaperUI& ui) {
        for (int i = 0; i < 2; ++i) {
            const std::string id = "base." + std::to_string(i);
            // The two radios sit 40 apart with size 24, so the second starts at y = 50.
            if (ui.radio(id.c_str(), i == 0 ? "Wrath" : "Cataclysm", chosen == i, true, ImVec2(10, 10 + 40.0f * i),
                         24)) {
                chosen = i;
                ++clicks;
            }
        }
    };
    // The chosen option: pressed and released over it, no result.
    h.mouse(ImVec2(20, 20), true);
    h.frame(draw);
    h.mouse(ImVec2(20, 20), false);
    h.frame(draw);
    EXPECT_EQ(clicks, 0);
    // The other one, clicked on its label: true once, on release.
    h.mouse(ImVec2(60, 60), true);
    h.frame(draw);
    EXPECT_EQ(clicks, 0);
    h.mouse(ImVec2(60, 60), false);
    h.frame(draw);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(chosen, 1);
    // Once chosen, the option returns false in later frames.
    h.frame(draw);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(h.last().find("Cataclysm")->colour, h.ui().palette.ink);  // selected
}

TEST(PaperWidgets, CheckBoxTogglesItsValueOnRelease) {
    PaperHarness h;
    bool value = false;
    bool toggled = false;
    const auto draw = [&](PaperUI& ui) { toggled = ui.checkbox("upgrade.sharper", nullptr, &value, true, ImVec2(10, 10), 20); };
    // Without a label the hit area is the box alone.
    h.mouse(ImVec2(29.5f, 29.5f), true);
    h.frame(draw);
    h.mouse(ImVec2(29.5f, 29.5f), false);
    h.frame(draw);
    EXPECT_TRUE(toggled);
    EXPECT_TRUE(value);
    // Half a pixel right of the 20-pixel box, which ends at 30; with no label there is nothing
    // there to hit.
    h.mouse(ImVec2(30.5f, 20), true);
    h.frame(draw);
    h.mouse(ImVec2(30.5f, 20), false);
    h.frame(draw);
    // A miss reports no toggle and leaves the value as it was.
    EXPECT_FALSE(toggled);
    EXPECT_TRUE(value);

    // A null value draws, never toggles.
    bool nullToggled = true;
    h.mouse(ImVec2(20, 20), true);
    h.frame([&](PaperUI& ui) { nullToggled = ui.checkbox("c", "Label", nullptr, true, ImVec2(10, 10), 20); });
    h.mouse(ImVec2(20, 20), false);
    h.frame([&](PaperUI& ui) { nullToggled = ui.checkbox("c", "Label", nullptr, true, ImVec2(10, 10), 20); });
    EXPECT_FALSE(nullToggled);
    EXPECT_NE(h.last().find("Label"), nullptr);
}

TEST(PaperWidgets, ProgressFillIsClamped) {
    PaperHarness h;
    const ImVec2 min(100, 100);
    const ImVec2 max(500, 120);
    struct Case {
        float fraction;
        float fillRight;  // 0: no fill
    };
    // The fill spans min.x + 2s to min.x + 2s + (width - 4s) x fraction.
    for (const Case& c : std::vector<Case>{{1.7f, 498}, {1, 498}, {0.5f, 300}, {0, 0}, {-0.2f, 0}}) {
        SCOPED_TRACE(c.fraction);
        h.frame([&](PaperUI& ui) { ui.progress(min, max, c.fraction); });
        // The fill is the palette's blue at alpha 0xB3.
        const auto fill = boundsOfColour(ImGui::GetBackgroundDrawList(), withAlpha(h.ui().palette.blue, 0xB3));
        if (c.fillRight == 0) {
            EXPECT_EQ(fill.count, 0);
            continue;
        }
        ASSERT_GT(fill.count, 0);
        EXPECT_NEAR(fill.max.x, c.fillRight, 0.6f);  // anti-aliasing moves the inner edge in by half a pixel
        EXPECT_NEAR(fill.min.x, 102, 0.6f);
    }
}

TEST(PaperWidgets, DropdownNearTheBottomOpensUpward) {
    // The 900-tall display leaves no room for three rows below a box ending at 880.
    PaperHarness h(ImVec2(600, 900));
    const std::vector<std::string> items = {"One", "Two", "Three"};
    int selected = 0;
    bool changed = false;
    const ImVec2 min(100, 850);
    const ImVec2 max(300, 880);
    const auto draw = [&](PaperUI& ui) { changed = ui.dropdown("pick", items[static_cast<size_t>(selected)], items, &selected, min, max); };
    h.mouse(ImVec2(150, 860), true);
    h.frame(draw);
    // The popup opens on the press, not on the release.
    EXPECT_EQ(h.ui().openPopupId, widgetId("pick"));
    h.mouse(ImVec2(150, 860), false);
    h.frame(draw);

    // Rows of 0.86 x 30 above the box: top = 850 - 4 - (3 x 25.8 + 8).
    const float rowHeight = 0.86f * 30;
    // 850 - 4 - (77.4 + 8) = 760.6.
    const float top = 850 - 4 - (3 * rowHeight + 8);
    const float size = 0.62f * rowHeight;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto drawn = h.last().findAll(items[i]);
        ASSERT_FALSE(drawn.empty()) << items[i];
        // The closed box also draws the selected item's label, so the last text drawn with that
        // label is the popup row.
        const DrawnText* row = drawn.back();
        // Popup rows go to the foreground list, so they draw over everything else.
        EXPECT_EQ(row->list, ImGui::GetForegroundDrawList());
        // Each row's text is 0.62 of the row height, centred vertically in the row and floored.
        EXPECT_NEAR(row->pos.y, std::floor(top + 4 + static_cast<float>(i) * rowHeight + (rowHeight - size) / 2), 1e-3);
        // Rows are inset 20 from the box's left edge at 100.
        EXPECT_NEAR(row->pos.x, 120, 1e-3);
        EXPECT_EQ(row->colour, i == 0 ? h.ui().palette.ink : h.ui().palette.inkSoft);
    }

    // Choosing the third row changes the selection and closes the popup.
    const float thirdRow = top + 4 + 2.5f * rowHeight;
    h.mouse(ImVec2(150, thirdRow), true);
    h.frame(draw);
    EXPECT_TRUE(changed);
    EXPECT_EQ(selected, 2);
    // Choosing a row closes the popup by resetting openPopupId to 0.
    EXPECT_EQ(h.ui().openPopupId, 0u);
}

TEST(PaperWidgets, DropdownTopIsPinnedAndAClickElsewhereCloses) {
    PaperHarness h(ImVec2(600, 700));
    // 20 rows of 25.8 plus padding fit neither above a box at 500 nor below one at 530 on a
    // 700-tall display.
    const std::vector<std::string> items(20, "Item");
    int selected = -1;
    bool afterClicked = false;
    const auto draw = [&](PaperUI& ui) {
        ui.dropdown("long", "Choose", items, &selected, ImVec2(100, 500), ImVec2(300, 530));
        afterClicked |= ui.button("after", "After", true, true, ImVec2(400, 10), ImVec2(500, 40));
    };
    h.mouse(ImVec2(150, 510), true);
    h.frame(draw);
    h.mouse(ImVec2(150, 510), false);
    h.frame(draw);
    const auto rows = h.last().findAll("Item");
    ASSERT_EQ(rows.size(), items.size());
    const float rowHeight = 0.86f * 30;
    // The popup top is pinned at 8, with the first row 4 below it.
    EXPECT_NEAR(rows.front()->pos.y, std::floor(8 + 4 + (rowHeight - 0.62f * rowHeight) / 2), 1e-3);

    // With the popup open a widget drawn after the dropdown still sees it open until the click
    // that closes it: that click reaches the widget, which fires on release.
    h.mouse(ImVec2(450, 20), true);
    h.frame(draw);
    // A press outside the popup closes it in the same frame.
    EXPECT_EQ(h.ui().openPopupId, 0u);
    h.mouse(ImVec2(450, 20), false);
    h.frame(draw);
    // The release then fires the button drawn after the dropdown, because that widget saw the
    // press begin over it.
    EXPECT_TRUE(afterClicked);
    EXPECT_EQ(selected, -1);
}

TEST(PaperWidgets, DropdownClosesOnEscapeAndBlocksEarlierWidgets) {
    PaperHarness h;
    const std::vector<std::string> items = {"A", "B"};
    int selected = 0;
    bool beforeClicked = false;
    const auto draw = [&](PaperUI& ui) {
        beforeClicked |= ui.button("before", "Before", true, true, ImVec2(400, 10), ImVec2(500, 40));
        ui.dropdown("d", "A", items, &selected, ImVec2(100, 100), ImVec2(300, 130));
    };
    h.mouse(ImVec2(150, 110), true);
    h.frame(draw);
    // The release happens away from the box; the popup stays open afterwards.
    h.mouse(ImVec2(450, 20), false);
    h.frame(draw);
    ASSERT_EQ(h.ui().openPopupId, widgetId("d"));
    // A widget drawn before the dropdown ignores the mouse while the popup is open.
    h.mouse(ImVec2(450, 20), true);
    h.frame(draw);
    h.mouse(ImVec2(450, 20), false);
    h.frame(draw);
    // The button drawn before the dropdown saw the popup still open during the press, so it never
    // tracked the press and ignores the release.
    EXPECT_FALSE(beforeClicked);
    EXPECT_EQ(h.ui().openPopupId, 0u);  // the click closed it

    h.mouse(ImVec2(150, 110), true);
    h.frame(draw);
    ASSERT_EQ(h.ui().openPopupId, widgetId("d"));
    h.mouse(ImVec2(600, 600), false);
    // Escape closes the popup even with the mouse away from both the box and the popup.
    h.gui().pressKey(ImGuiKey_Escape);
    h.frame(draw);
    EXPECT_EQ(h.ui().openPopupId, 0u);
}

TEST(PaperWidgets, SliderIntReportsOnlyWholeSteps) {
    PaperHarness h;
    int value = 5;
    bool changed = false;
    const ImVec2 min(100, 100);
    const ImVec2 max(400, 130);
    const auto draw = [&](PaperUI& ui) { changed = ui.sliderInt("s", &value, 0, 10, min, max); };
    h.frame(draw);
    const DrawnText* shown = h.last().find("5");
    ASSERT_NE(shown, nullptr);
    // The track runs from min.x + 0.28 h to R - 0.28 h with R = max.x - 10s - the text's width.
    const float x0 = 100 + 0.28f * 30;
    // The value text is drawn at 0.52 × h, and the track's right end is kept at least h past
    // min.x.
    const float x1 = std::max(400 - 10 - ImGui::GetFont()->CalcTextSizeA(0.52f * 30, FLT_MAX, 0, "5").x,
                              100.0f + 30) - 0.28f * 30;
    const auto xFor = [&](float v) { return x0 + (x1 - x0) * v / 10; };
    h.mouse(ImVec2(xFor(5.3f), 115), true);  // 5.3 rounds back to 5
    h.frame(draw);
    EXPECT_FALSE(changed);
    EXPECT_EQ(value, 5);
    // 7.8 rounds to 8, a whole step away from 5, so the slider reports a change.
    h.mouse(ImVec2(xFor(7.8f), 115), true);
    h.frame(draw);
    EXPECT_TRUE(changed);
    EXPECT_EQ(value, 8);
    h.mouse(ImVec2(2000, 900), true);  // the drag goes on outside and clamps
    h.frame(draw);
    EXPECT_EQ(value, 10);
    h.mouse(ImVec2(2000, 900), false);
    h.frame(draw);

    float f = 3;
    h.frame([&](PaperUI& ui) {
        // A null value, or a range whose two ends are equal, returns false and draws nothing, as
        // the empty text list below confirms.
        EXPECT_FALSE(ui.slider("f", nullptr, nullptr, min, max, 0, 1));
        EXPECT_FALSE(ui.slider("f", &f, nullptr, min, max, 1, 1));
    });
    EXPECT_EQ(h.last().texts.size(), 0u);
}

TEST(PaperWidgets, PillsLinksAndIconButtonsFollowTheProtocol) {
    PaperHarness h;
    int fired = 0;
    const auto draw = [&](PaperUI& ui) {
        fired += ui.pill("p", "Pill", false, ui.palette.green, ImVec2(0, 0), ImVec2(80, 30));
        fired += ui.link("l", "A link", 0, ImVec2(0, 100), 16);
        fired += ui.iconButton("i", PaperUI::IconKind::Eye, ImVec2(200, 200), 12);
    };
    // Each point is pressed and released over the pill, the link and the icon button in turn.
    for (const ImVec2 at : {ImVec2(40, 15), ImVec2(10, 105), ImVec2(205, 195)}) {
        h.mouse(at, true);
        h.frame(draw);
        h.mouse(at, false);
        h.frame(draw);
    }
    // Each widget fired exactly once, on its own release.
    EXPECT_EQ(fired, 3);
    h.mouse(ImVec2(10, 105), false);
    h.frame(draw);
    EXPECT_EQ(h.last().find("A link")->colour, h.ui().palette.accent);  // hovered
    h.mouse(ImVec2(600, 600), false);
    h.frame(draw);
    EXPECT_EQ(h.last().find("A link")->colour, h.ui().palette.inkSoft);

    h.frame([&](PaperUI& ui) {
        const ImVec2 size = ui.pillSize("Pill", 30);
        // A pill is as wide as its text at 0.46 h plus 0.86 h of padding. Empty text keeps the
        // padding, while null text gives a height of 0.
        EXPECT_NEAR(size.x, ui.textSize("Pill", false, 0.46f * 30).x + 0.86f * 30, 1e-4);
        EXPECT_FLOAT_EQ(ui.pillSize("", 30).x, 0.86f * 30);
        EXPECT_FLOAT_EQ(ui.pillSize(nullptr, 30).y, 0);
    });
}
