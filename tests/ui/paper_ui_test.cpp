/*
 * Exercises the PaperUI drawing layer: FNV-1a widget ids, seeded wobbly stroke points, rectangle
 * seeds, word wrapping with an injected measure, and per-frame state such as dimming, nested
 * disabled blocks, Tab focus wrapping and input claims. The frame tests hand a lambda to
 * PaperHarness::frame, which runs it as one frame with the PaperUI. State set in one frame is
 * checked inside the lambda, right after it returns, or in a later frame, because some effects
 * only reach Dear ImGui one frame late. Draw-list checks find shapes by their exact colour through
 * boundsOfColour, and drawn text through the harness's recorded frame.
 */
#include "ui/paper_ui.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/support/ui/paper_harness.h"

using namespace varnu::ui;
using varnu::test::boundsOfColour;
using varnu::test::PaperHarness;

namespace {

/// A string whose FNV-1a hash is 0: a prefix whose hash equals some byte b, then b (x XOR x = 0,
/// and 0 times the prime stays 0).
std::string hashZeroString() {
    // Searches over four nonzero bytes until the running hash lands in 1..255. Appending that hash
    // as a fifth byte XORs the state to 0, and multiplying 0 by the prime keeps it 0. Every byte
    // is nonzero, so c_str() keeps all five.
    for (uint32_t a = 1; a < 256; ++a) {
        for (uint32_t b = 1; b < 256; ++b) {
            for (uint32_t c = 1; c < 256; ++c) {
                for (uint32_t d = 1; d < 256; ++d) {
                    // The FNV-1a offset basis; unsigned arithmetic wraps modulo 2^32 in each step
                    // below.
                    uint32_t hash = 0x811c9dc5u;
                    for (uint32_t byte : {a, b, c, d}) hash = (hash ^ byte) * 16777619u;
                    if (hash >= 1 && hash <= 255) return std::string{char(a), char(b), char(c), char(d), char(hash)};
                }
            }
        }
    }
    // Only reached if no four-byte prefix works; the test asserts the result is not empty.
    return std::string();
}

// Euclidean distance, used for the position tolerances below.
float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TEST(PaperIds, WidgetIdIsFnv1aWithZeroReserved) {
    // Hashing no bytes leaves the offset basis unchanged.
    EXPECT_EQ(widgetId(""), 0x811c9dc5u);
    EXPECT_EQ(widgetId("a"), 0xe40c292cu);  // the published FNV-1a test vector
    EXPECT_EQ(widgetId("run.build"), widgetId("run.build"));
    EXPECT_NE(widgetId("base.wotlk"), widgetId("base.cata"));
    const std::string zero = hashZeroString();
    ASSERT_FALSE(zero.empty());
    // The raw hash of this string is 0, yet widgetId returns 1, so no string ever gets id 0. Other
    // tests compare ids such as openPopupId and firstFieldId against 0u to mean none.
    EXPECT_EQ(widgetId(zero.c_str()), 1u);
}

TEST(PaperStrokes, PointCountsFollowTheLength) {
    // Sized to the largest count strokePoints may write.
    ImVec2 points[kMaxStrokePoints];
    struct Case {
        float length;
        float scale;
        int count;
    };
    // The cases fit one point per 14 s of length plus one, at least 3 and at most 29. For example,
    // 70 / 14 + 1 = 6, and 210 at s = 1.5 gives 210 / 21 + 1 = 11. A length below 0.5 gives no
    // points, and 1400 reaches the cap.
    const std::vector<Case> cases = {
        {0.4f, 1, 0}, {0.5f, 1, 3}, {27.9f, 1, 3}, {14 * 5.0f, 1, 6}, {1400, 1, 29}, {14 * 1.5f * 100, 1.5f, 29},
        {14 * 1.5f * 10, 1.5f, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Arguments: seed, start, end, thickness, wobble, scale, output buffer. This draws a
        // horizontal line of the case's length from (10, 10).
        EXPECT_EQ(strokePoints(42, ImVec2(10, 10), ImVec2(10 + c.length, 10), 1.5f, 1.0f, c.scale, points), c.count);
    }
}

TEST(PaperStrokes, StrokesEndAtTheirEndsAndRepeatExactly) {
    ImVec2 first[kMaxStrokePoints];
    ImVec2 again[kMaxStrokePoints];
    const ImVec2 p0(12.25f, 40.0f);
    const ImVec2 p1(300.5f, 95.75f);
    // Seed 777, thickness 2, explicit wobble 3, scale 1.25.
    const int count = strokePoints(777, p0, p1, 2.0f, 3.0f, 1.25f, first);
    ASSERT_GT(count, 2);
    EXPECT_LT(distance(first[0], p0), 1e-4f);
    // The end gets the looser tolerance of the two endpoint checks.
    EXPECT_LT(distance(first[count - 1], p1), 1e-3f);
    // Same seed and inputs must give the same count and bit-identical points, so strokes do not
    // flicker between frames.
    ASSERT_EQ(strokePoints(777, p0, p1, 2.0f, 3.0f, 1.25f, again), count);
    float largestOffset = 0;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(first[i].x, again[i].x);
        EXPECT_EQ(first[i].y, again[i].y);
        // Each point lies off the straight line by at most the wobble.
        const float t = static_cast<float>(i) / static_cast<float>(count - 1);
        const ImVec2 straight(p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y));
        largestOffset = std::max(largestOffset, distance(first[i], straight));
    }
    EXPECT_LE(largestOffset, 3.0f + 1e-3f);
    EXPECT_GT(largestOffset, 0.1f);  // it does wobble

    // Another seed wobbles differently; an automatic wobble is max(0.55 x thickness, 0.5 x s).
    strokePoints(778, p0, p1, 2.0f, 3.0f, 1.25f, again);
    // Reuses count from seed 777, since the count depends on the length and scale, not on the
    // seed.
    EXPECT_NE(first[count / 2].y, again[count / 2].y);
    // Wobble 0 selects the automatic wobble: max(0.55 × 0.2, 0.5 × 4) = max(0.11, 2) = 2, the
    // bound checked below.
    const int automatic = strokePoints(777, p0, p1, 0.2f, 0, 4.0f, again);
    for (int i = 0; i < automatic; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(automatic - 1);
        EXPECT_LE(distance(again[i], ImVec2(p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y))), 2.0f + 1e-3f);
    }
}

TEST(PaperStrokes, RectangleSeedsFollowTheRectangle) {
    // rectSeed turns the two corners into a stable seed for strokes drawn around a rectangle.
    const uint32_t seed = rectSeed(ImVec2(10, 20), ImVec2(110, 60));
    EXPECT_EQ(seed, rectSeed(ImVec2(10, 20), ImVec2(110, 60)));
    // Coordinates appear quantised to quarter pixels: 10.2 gives the same seed as 10, while 10.25
    // changes it.
    EXPECT_EQ(seed, rectSeed(ImVec2(10.2f, 20), ImVec2(110, 60)));  // below a quarter pixel
    EXPECT_NE(seed, rectSeed(ImVec2(10.25f, 20), ImVec2(110, 60)));
    EXPECT_NE(seed, rectSeed(ImVec2(10, 20), ImVec2(110, 60.25f)));
    // All four coordinates at zero give seed 0.
    EXPECT_EQ(rectSeed(ImVec2(0, 0), ImVec2(0, 0)), 0u);
    // (1, 0, 0, 0): 4 x 73856093.
    EXPECT_EQ(rectSeed(ImVec2(1, 0), ImVec2(0, 0)), 4u * 73856093u);
    // Far-off coordinates stay defined.
    EXPECT_EQ(rectSeed(ImVec2(1e30f, -1e30f), ImVec2(NAN, 0)), rectSeed(ImVec2(1e30f, -1e30f), ImVec2(NAN, 0)));
}

TEST(PaperWrap, WrapsWordsWithAnInjectedMeasure) {
    // Ten units per byte, so a width of 30 holds exactly three bytes.
    const auto tenPerByte = [](const std::string& s) { return 10.0f * static_cast<float>(s.size()); };
    struct Case {
        const char* name;
        const char* text;
        float width;
        std::vector<std::string> lines;
    };
    // A word as wide as the line still fits ("exact fit"). A word wider than a line is cut into
    // line-width pieces on lines of its own, and runs of blanks and newlines only separate words.
    const std::vector<Case> cases = {
        {"two blanks become one", "aa  bb", 1000, {"aa bb"}},
        {"blank lines add nothing", "aa\n\nbb", 1000, {"aa", "bb"}},
        {"fill and break", "a b c", 30, {"a b", "c"}},
        {"exact fit", "abc", 30, {"abc"}},
        {"long word cut", "abcdefgh", 30, {"abc", "def", "gh"}},
        {"long word after a line", "x abcdefgh y", 30, {"x", "abc", "def", "gh", "y"}},
        {"cut between code points", "\xC3\xA9\xC3\xA9\xC3\xA9", 45, {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
        {"a code point wider than the line stays whole", "\xE2\x82\xAC", 10, {"\xE2\x82\xAC"}},
        {"tabs belong to words", "a\tb c", 30, {"a\tb", "c"}},
        {"leading and trailing separators", "  \n a \n", 100, {"a"}},
        {"empty", "", 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrapTextLines(c.text, c.width, tenPerByte), c.lines);
    }
    // Null text gives no lines rather than failing.
    EXPECT_TRUE(wrapTextLines(nullptr, 100, tenPerByte).empty());
}

TEST(PaperWrap, DrawnAndMeasuredHeightsAgree) {
    PaperHarness h;
    const char* paragraph = "Builds the assets this client reads out of a World of Warcraft install you own.";
    float drawn = 0;
    float measured = 0;
    const auto& frame = h.frame([&](PaperUI& ui) {
        // wrappedText returns the height it used, which must equal what measureWrapped predicts
        // for the same text, width and size.
        drawn = ui.wrappedText(paragraph, ui.palette.inkSoft, ImVec2(20, 30), 200, 14);
        measured = ui.measureWrapped(paragraph, 200, 14);
    });
    EXPECT_FLOAT_EQ(drawn, measured);
    ASSERT_GT(drawn, 0);
    // The line height is 1.28 × size = 17.92 here, so the height divided by it must be a whole
    // number of lines.
    const float lines = drawn / (1.28f * 14);
    EXPECT_NEAR(lines, std::round(lines), 1e-4f);
    EXPECT_GE(lines, 2);
    // Every line starts at the left edge, one line height below the last, in the colour asked.
    ASSERT_EQ(frame.texts.size(), static_cast<size_t>(std::round(lines)));
    for (size_t i = 0; i < frame.texts.size(); ++i) {
        EXPECT_NEAR(frame.texts[i].pos.x, 20, 1e-3);
        // Each line's y is floored to a whole pixel.
        EXPECT_NEAR(frame.texts[i].pos.y, std::floor(30 + 1.28f * 14 * static_cast<float>(i)), 1e-3);
        EXPECT_EQ(frame.texts[i].colour, h.ui().palette.inkSoft);
    }
}

TEST(PaperFrame, DimAlphaFollowsTheAmount) {
    PaperHarness h(ImVec2(640, 480));
    struct Case {
        float amount;
        uint32_t alpha;
    };
    // The amount is clamped to [0, 1] and scaled to alpha: 0.35 × 255 = 89.25 becomes 89, 2 clamps
    // to 255, and NaN gives 0 like a negative amount.
    for (const Case& c : std::vector<Case>{{-1, 0}, {0, 0}, {0.35f, 89}, {1, 255}, {2, 255}, {NAN, 0}}) {
        SCOPED_TRACE(c.amount);
        h.frame([&](PaperUI& ui) { ui.dimScreen(c.amount); });
        const ImDrawList* list = ImGui::GetBackgroundDrawList();
        // The dim colour is fixed; only its alpha follows the amount.
        const auto bounds = boundsOfColour(list, IM_COL32(32, 22, 12, c.alpha));
        if (c.alpha == 0) {
            EXPECT_EQ(list->VtxBuffer.Size, 0);  // Dear ImGui draws nothing fully transparent
            continue;
        }
        // A visible dim is one full-screen quad of four vertices covering the whole 640 × 480
        // display.
        ASSERT_EQ(bounds.count, 4);
        EXPECT_EQ(bounds.min.x, 0);
        EXPECT_EQ(bounds.min.y, 0);
        EXPECT_EQ(bounds.max.x, 640);
        EXPECT_EQ(bounds.max.y, 480);
    }
}

TEST(PaperFrame, DisabledBlocksNestAndNeverGoBelowZero) {
    PaperHarness h;
    bool clicked = false;
    h.frame([](PaperUI& ui) {
        // An end without a matching begin leaves the depth at 0 instead of going negative.
        ui.endDisabled();
        EXPECT_EQ(ui.disabledDepth, 0);
        ui.beginDisabled();
        ui.beginDisabled();
        ui.endDisabled();
        EXPECT_EQ(ui.disabledDepth, 1);
    });
    h.frame([](PaperUI& ui) { EXPECT_EQ(ui.disabledDepth, 0); });  // each frame starts enabled

    // A click inside a nested block reaches nothing; after the outer end it does.
    const auto draw = [&](PaperUI& ui) {
        // Two begins and one end leave depth 1, so the "inside" button below is still disabled.
        ui.beginDisabled();
        ui.beginDisabled();
        ui.endDisabled();
        clicked |= ui.button("inside", "Inside", true, true, ImVec2(0, 0), ImVec2(100, 40));
        ui.claimHover(ImVec2(0, 0), ImVec2(100, 40));
        // While disabled, hoverRect stays false even after claimHover, but hovered still reports
        // the bare geometry: the mouse x of 50 is always inside, so only y decides.
        EXPECT_FALSE(ui.hoverRect(ImVec2(0, 0), ImVec2(100, 40)));
        EXPECT_EQ(ui.hovered(ImVec2(0, 0), ImVec2(100, 40)), ImGui::GetIO().MousePos.y < 40);
        ui.endDisabled();
        clicked |= ui.button("outside", "Outside", true, true, ImVec2(0, 100), ImVec2(100, 140));
    };
    // Each click is a press frame followed by a release frame, since buttons fire on release.
    h.mouse(ImVec2(50, 20), true);
    h.frame(draw);
    // A claim made inside a disabled block does not mark the UI as under the mouse.
    EXPECT_FALSE(h.ui().mouseOverUi);
    h.mouse(ImVec2(50, 20), false);
    h.frame(draw);
    EXPECT_FALSE(clicked);
    h.mouse(ImVec2(50, 120), true);
    h.frame(draw);
    h.mouse(ImVec2(50, 120), false);
    h.frame(draw);
    EXPECT_TRUE(clicked);
}

TEST(PaperFrame, TabWrapsRoundTheTextInputsOfTheFrame) {
    PaperHarness h;
    // Text inputs register themselves; here the frame plays their part.
    h.frame([](PaperUI& ui) {
        // Text inputs would record the first and last field of the chain themselves; the frame
        // sets them by hand.
        ui.firstFieldId = widgetId("game.path");
        ui.lastFieldId = widgetId("output.path");
        ui.tabToNext = true;  // Tab in the last input
    });
    // Tab from the last field wraps to the first one, records that it gained focus this frame, and
    // consumes the request flag.
    EXPECT_EQ(h.ui().focusedId, widgetId("game.path"));
    EXPECT_EQ(h.ui().focusGainedId, widgetId("game.path"));
    EXPECT_FALSE(h.ui().tabToNext);

    h.frame([](PaperUI& ui) {
        ui.firstFieldId = widgetId("game.path");
        ui.lastFieldId = widgetId("output.path");
        ui.wrapToLast = true;  // Shift+Tab in the first input
    });
    // Shift+Tab from the first field wraps to the last one.
    EXPECT_EQ(h.ui().focusedId, widgetId("output.path"));
    EXPECT_FALSE(h.ui().wrapToLast);

    // beginFrame forgets the frame's chain but keeps the focus.
    h.frame([](PaperUI& ui) {
        EXPECT_EQ(ui.firstFieldId, 0u);
        EXPECT_EQ(ui.lastFieldId, 0u);
        EXPECT_EQ(ui.focusedId, widgetId("output.path"));
    });
}

TEST(PaperFrame, ClaimsAndInputRequestsReachDearImGuiInTheNextFrame) {
    PaperHarness h;
    h.mouse(ImVec2(50, 50), false);
    h.frame([](PaperUI& ui) {
        // The mouse at (50, 50) lies inside the claimed rectangle.
        ui.claimHover(ImVec2(0, 0), ImVec2(100, 100));
        ui.wantsTextInput = true;
    });
    // The text-input request shows in Dear ImGui's IO as soon as the frame ends.
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
    h.frame([](PaperUI& ui) {
        // The claim from the previous frame shows as mouse and keyboard capture in this one.
        EXPECT_TRUE(ImGui::GetIO().WantCaptureMouse);
        EXPECT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
        EXPECT_FALSE(ui.mouseOverUi);  // reset by beginFrame
    });
    h.frame([](PaperUI&) {});
    // A frame with no claims or requests clears keyboard capture again.
    EXPECT_FALSE(ImGui::GetIO().WantCaptureKeyboard);
}

TEST(PaperFrame, ScaleFontsAndLayers) {
    PaperHarness h;
    h.frame([](PaperUI& ui) {
        EXPECT_FLOAT_EQ(ui.scale, 1.0f);  // a scale of 0 falls back to 1
        EXPECT_EQ(ui.bodyFont, ImGui::GetFont());
        EXPECT_EQ(ui.titleFont, ui.bodyFont);
        // Each frame starts drawing on the background layer.
        EXPECT_EQ(ui.currentList, ImGui::GetBackgroundDrawList());
        ui.setLayer(PaperUI::Layer::Foreground);
        EXPECT_EQ(ui.currentList, ImGui::GetForegroundDrawList());
        ui.setLayer(PaperUI::Layer::Background);
        EXPECT_EQ(ui.currentList, ImGui::GetBackgroundDrawList());
        EXPECT_EQ(ui.textSize("", false, 20).x, 0);
        EXPECT_EQ(ui.textSize(nullptr, false, 20).x, 0);
        // lineHeight is 1.28 × size: 1.28 × 10 = 12.8.
        EXPECT_FLOAT_EQ(ui.lineHeight(10), 12.8f);
    }, 0);
    h.frame([](PaperUI& ui) { EXPECT_FLOAT_EQ(ui.scale, 1.25f); }, 1.25f);
}

TEST(PaperFrame, TintInkMixesInkWithTheColour) {
    PaperUI ui;
    // ink (90, 58, 34) x 0.38 + colour x 255 x 0.62
    EXPECT_EQ(ui.tintInk(0, 0, 0), IM_COL32(34, 22, 12, 255));
    EXPECT_EQ(ui.tintInk(1, 1, 1), IM_COL32(192, 180, 171, 255));
    // Channel inputs are clamped to [0, 1] before mixing.
    EXPECT_EQ(ui.tintInk(5, -1, 0.5f), ui.tintInk(1, 0, 0.5f));
}

TEST(PaperFrame, TextIsPlacedByItsMeasuredWidth) {
    PaperHarness h;
    float width = 0;
    h.frame([&](PaperUI& ui) {
        width = ui.textSize("Centre", false, 20).x;
        ui.textCentered("Centre", ui.palette.ink, false, 300, 40, 20);
        ui.textRight("Right", ui.palette.ink, true, 300, 80, 20);
        ui.text("Left", ui.palette.inkSoft, false, ImVec2(300, 120), 20);
        // Empty and null text draw nothing, so only three texts are recorded.
        ui.text("", ui.palette.ink, false, ImVec2(0, 0), 20);
        ui.text(nullptr, ui.palette.ink, false, ImVec2(0, 0), 20);

        // One line of the font: its baked ascent to descent, scaled to the size.
        const ImFont* font = ui.font(false);
        // Expected line height: the baked ascent minus descent, scaled from the font's baked size
        // to 26.
        EXPECT_NEAR(ui.fontLineHeight(false, 26), 26 / font->FontSize * (font->Ascent - font->Descent), 1e-4);
        // A missing font makes fontLineHeight fall back to the requested size.
        ui.titleFont = nullptr;
        EXPECT_FLOAT_EQ(ui.fontLineHeight(true, 26), 26);  // no font: the size itself
    });
    ASSERT_EQ(h.last().texts.size(), 3u);
    // Centred text starts at x minus half its measured width, floored to a pixel.
    EXPECT_NEAR(h.last().find("Centre")->pos.x, std::floor(300 - width / 2), 1e-3);
    const float rightWidth = h.ui().textSize("Right", false, 20).x;
    // Right-aligned text ends at x, with its start floored.
    EXPECT_NEAR(h.last().find("Right")->pos.x, std::floor(300 - rightWidth), 1e-3);
    EXPECT_NEAR(h.last().find("Left")->pos.x, 300, 1e-3);
}

TEST(PaperFrame, SheetsAndFramedImages) {
    PaperHarness h;
    const ImU32 tape = IM_COL32(255, 252, 240, 98);
    for (const bool withTape : {false, true}) {
        // Scale 2 for both sheets, with and without tape.
        h.frame([&](PaperUI& ui) { ui.paperPanel(withTape, ImVec2(100, 100), ImVec2(400, 300)); }, 2);
        const ImDrawList* list = ImGui::GetBackgroundDrawList();
        const auto sheet = boundsOfColour(list, h.ui().palette.paper);
        ASSERT_GT(sheet.count, 0);
        // A 0.6 tolerance allows for the half-pixel anti-aliased edge.
        EXPECT_NEAR(sheet.min.x, 100, 0.6f);
        EXPECT_NEAR(sheet.max.y, 300, 0.6f);
        const auto strips = boundsOfColour(list, tape);
        EXPECT_EQ(strips.count > 0, withTape);
        if (withTape) {  // 56s long at 45 degrees over both top corners (the inset of a corner: 0.5 x root 2)
            // With s = 2 each strip reaches (28 + 8.5) × 2 × 0.7071 ≈ 51.6 past the sheet's side,
            // about 48.4 on the left and 451.6 on the right.
            EXPECT_NEAR(strips.min.x, 100 - (28 + 8.5f) * 2 * 0.70710677f, 0.75f);
            EXPECT_NEAR(strips.max.x, 400 + (28 + 8.5f) * 2 * 0.70710677f, 0.75f);
        }
    }

    // The font atlas texture serves as the image; scale 1.
    h.frame([](PaperUI& ui) { ui.framedImage(ImGui::GetIO().Fonts->TexID, ImVec2(100, 100), ImVec2(200, 180)); }, 1);
    const ImDrawList* list = ImGui::GetBackgroundDrawList();
    const auto mat = boundsOfColour(list, h.ui().palette.paperDeep);  // grown by 9s on every side
    // The mat is grown by 9 on every side: 100 - 9 = 91 and 180 + 9 = 189.
    EXPECT_NEAR(mat.min.x, 91, 0.6f);
    EXPECT_NEAR(mat.max.y, 189, 0.6f);
    const auto image = boundsOfColour(list, h.ui().palette.paperLight);
    // The image itself is one exact quad on its rectangle.
    EXPECT_EQ(image.count, 4);
    EXPECT_EQ(image.min.x, 100);
    EXPECT_EQ(image.max.y, 180);
    // The wash: paper at 0.24 x 255 + 0.5.
    EXPECT_EQ(boundsOfColour(list, withAlpha(h.ui().palette.paper, 61)).count, 4);
}
