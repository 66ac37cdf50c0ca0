/*
 * Tests of PaperUI::textInput, each driven frame by frame through PaperHarness: focus and Tab
 * order, clicks and drags, keys, typed characters, password and digit-only fields, the caret's
 * blink and scroll, placeholders, and one input drawn twice. OneField pairs a harness with one
 * TextField and keeps the result of the last drawing of the "game.path" input over kMin..kMax.
 * Mouse, modifier and key state set on the harness is only seen by the next frame(), so each step
 * sets input first and then draws.
 */
#include "ui/paper_ui.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ui/paper_harness.h"
#include "ui/text_field.h"

using namespace varnu::ui;
using varnu::test::boundsOfColour;
using varnu::test::PaperHarness;

namespace {

// One field 400 wide and 40 high at scale 1: text size 18.4, text area from x 19 to 401.
const ImVec2 kMin(10, 10);
const ImVec2 kMax(410, 50);
// 0.46 of the field's 40-pixel height; xOf and the width checks measure text at this size, so they
// only match the drawing while the field stays 40 high at scale 1.
constexpr float kSize = 0.46f * 40;
// kMin.x plus 9; the caret-view test below uses the field width minus 18 (400 − 18 = 382) as the
// visible text area.
constexpr float kLeft = 19;
// Default options: no password, no digit filter, no placeholder, no select-all on focus.
const TextInputOptions kPlain;

// Builds a field whose text is set through setText.
TextField fieldWith(const std::string& text) {
    TextField field;
    field.setText(text);
    return field;
}

/// Draws one input over kMin..kMax each frame and keeps its last result.
struct OneField {
    PaperHarness h;
    TextField field;
    TextInputOptions options;
    // Overwritten by every frame(), so it only holds what the latest frame reported.
    TextInputResult result;

    explicit OneField(const std::string& text) : field(fieldWith(text)) {
        // The mouse starts off the window so the first frame neither hovers nor clicks the field.
        h.mouse(ImVec2(-100, -100), false);
        frame();  // the fonts are known from the first frame on
    }
    // Always the same id, so focus and the scroll state are both keyed by widgetId("game.path").
    void frame() {
        h.frame([&](PaperUI& ui) { result = ui.textInput("game.path", field, options, kMin, kMax); });
    }
    // Focus is set from code, then one frame lets the input see it.
    void focus() {
        h.ui().focus("game.path");
        frame();
    }
    /// The x at which the caret would stand before byte `offset`.
    float xOf(uint64_t offset) { return kLeft + h.ui().textOffsetX(field, offset, options.password, kSize); }
    // y 30 is the field's vertical middle (10 to 50). With release false the button stays down,
    // which the double and triple click and drag tests rely on.
    void click(float x, bool release = true) {
        h.mouse(ImVec2(x, 30), true);
        frame();
        if (!release) return;
        h.mouse(ImVec2(x, 30), false);
        frame();
    }
    // The key press is consumed by the frame drawn right after it.
    void press(ImGuiKey key) {
        h.gui().pressKey(key);
        frame();
    }
};

}  // namespace

TEST(PaperTextInput, TabAndShiftTabFollowTheOrderOfDrawing) {
    struct Case {
        const char* name;
        int fields;
        int focused;
        bool shift;
        int expected;
    };
    const std::vector<Case> cases = {
        {"Tab moves to the next input only", 3, 0, false, 1},
        {"Tab in the middle", 3, 1, false, 2},
        {"Tab in the last goes round to the first", 3, 2, false, 0},
        {"Shift+Tab moves back", 3, 2, true, 1},
        {"Shift+Tab in the first goes round to the last", 3, 0, true, 2},
        {"a single input keeps the focus on Tab", 1, 0, false, 0},
        {"and on Shift+Tab", 1, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case, so no focus or text state leaks between cases.
        PaperHarness h;
        h.mouse(ImVec2(-100, -100), false);
        // Three fields always exist, but only the first c.fields are drawn.
        std::vector<TextField> fields(3);
        TextInputOptions selectAll;
        selectAll.selectAllOnFocus = true;
        for (TextField& f : fields) f.setText("text");
        const auto draw = [&](PaperUI& ui) {
            for (int i = 0; i < c.fields; ++i) {
                const std::string id = "field." + std::to_string(i);
                const float y = 60.0f * i;
                ui.textInput(id.c_str(), fields[i], selectAll, ImVec2(10, y), ImVec2(300, y + 40));
            }
        };
        h.ui().focus(("field." + std::to_string(c.focused)).c_str());
        h.frame(draw);
        // Clears any selection so that anchor 0 and caret 4 afterwards can only come from
        // select-all on the Tab focus.
        fields[c.expected].setCaret(0, false);
        // Shift is held only for the frame that sees Tab.
        h.gui().input().shift = c.shift;
        h.gui().pressKey(ImGuiKey_Tab);
        h.frame(draw);
        h.gui().input().shift = false;
        h.frame(draw);
        EXPECT_EQ(h.ui().focusedId, widgetId(("field." + std::to_string(c.expected)).c_str()));
        // The input that takes the focus by Tab selects its text when asked to.
        EXPECT_EQ(fields[c.expected].anchor, 0u);
        EXPECT_EQ(fields[c.expected].caret, 4u);
    }
}

// In "alpha beta gamma" offset 8 falls inside "beta" (bytes 6 to 9), so a single click there
// leaves caret and anchor both at 8.
TEST(PaperTextInput, ClicksPlaceTheCaretSelectAWordOrEverything) {
    OneField f("alpha beta gamma");
    f.click(f.xOf(8));
    EXPECT_EQ(f.h.ui().focusedId, widgetId("game.path"));
    EXPECT_TRUE(f.result.focused);
    EXPECT_EQ(f.field.caret, 8u);
    EXPECT_EQ(f.field.anchor, 8u);

    // The second click of a double click selects the word, and the selection survives the
    // held button and its release.
    f.click(f.xOf(8), false);
    EXPECT_EQ(f.field.selectedText(), "beta");
    f.frame();
    f.h.mouse(ImVec2(f.xOf(8), 30), false);
    f.frame();
    EXPECT_EQ(f.field.selectedText(), "beta");

    f.click(f.xOf(8), false);  // the third
    EXPECT_EQ(f.field.selectedText(), "alpha beta gamma");
    // After the triple click the button is held while the mouse moves to offset 2; the full
    // selection must not shrink to a drag range.
    f.h.mouse(ImVec2(f.xOf(2), 30), true);  // held and moved: no drag after a triple click
    f.frame();
    f.h.mouse(ImVec2(f.xOf(2), 30), false);
    f.frame();
    EXPECT_EQ(f.field.selectedText(), "alpha beta gamma");
}

TEST(PaperTextInput, ShiftClickExtendsAndAClickElsewhereTakesTheFocus) {
    OneField f("alpha beta gamma");
    f.click(f.xOf(2));
    // These frames let the earlier click age out, so the shift-click below is not read as a double
    // click.
    f.frame();
    f.frame();  // past the double-click time
    for (int i = 0; i < 20; ++i) f.frame();
    f.h.gui().input().shift = true;
    // With Shift held the click keeps anchor 2 from the first click and moves only the caret to
    // 10.
    f.click(f.xOf(10));
    f.h.gui().input().shift = false;
    EXPECT_EQ(f.field.anchor, 2u);
    EXPECT_EQ(f.field.caret, 10u);

    // x 600 is right of kMax.x (410), outside the field, so focus is cleared to 0.
    f.click(600);  // outside the field
    EXPECT_EQ(f.h.ui().focusedId, 0u);
    EXPECT_FALSE(f.result.focused);
}

TEST(PaperTextInput, DraggingBeyondTheRightEdgeScrollsAndExtends) {
    // 120 wide characters are far wider than the 382-pixel text area, so the text can scroll.
    OneField f(std::string(120, 'w'));
    // With 0.1 s frames, 320 pixels per second gives about 32 pixels of scroll each frame.
    f.h.gui().setDeltaTime(0.1f);
    f.click(f.xOf(3), false);
    const PaperUI::ScrollState& st = f.h.ui().scrollState(widgetId("game.path"));
    EXPECT_EQ(st.textScroll, 0);
    // The offset before byte 1 is the width of one 'w', used as the tolerance for caret positions.
    const float charWidth = f.h.ui().textOffsetX(f.field, 1, false, kSize);
    float before = st.textScroll;
    for (int i = 0; i < 3; ++i) {
        // Held 30 pixels past the field's right edge; the scroll grows each frame while the anchor
        // stays at 3.
        f.h.mouse(ImVec2(kMax.x + 30, 30), true);
        f.frame();
        EXPECT_NEAR(st.textScroll - before, 32.0f, charWidth) << "frame " << i;  // 320 s per second
        before = st.textScroll;
    }
    EXPECT_EQ(f.field.anchor, 3u);
    // The caret sits at the visible right end of the text area.
    EXPECT_NEAR(f.h.ui().textOffsetX(f.field, f.field.caret, false, kSize) - st.textScroll, 382, charWidth);
    // Released, and unfocused by a click elsewhere: the field shows the start of its text again.
    f.h.mouse(ImVec2(kMax.x + 30, 30), false);
    f.frame();
    // A click outside unfocuses the field, and the unfocused field shows its start, so textScroll
    // returns to 0.
    f.click(kMax.x + 30);
    EXPECT_EQ(st.textScroll, 0);
}

TEST(PaperTextInput, KeysEditAndMoveAsTheirTableSays) {
    struct Case {
        const char* name;
        ImGuiKey key;
        bool ctrl, shift, alt, super;
        std::string text;  // after the key
        uint64_t caret;
        uint64_t anchor;
        bool changed;
    };
    // Every case starts from "one two three" with the caret after "two" (7).
    const std::vector<Case> cases = {
        {"Left", ImGuiKey_LeftArrow, false, false, false, false, "one two three", 6, 6, false},
        {"Shift+Left selects", ImGuiKey_LeftArrow, false, true, false, false, "one two three", 6, 7, false},
        {"Ctrl+Left moves a word", ImGuiKey_LeftArrow, true, false, false, false, "one two three", 4, 4, false},
        {"Alt+Left moves a word", ImGuiKey_LeftArrow, false, false, true, false, "one two three", 4, 4, false},
        {"Super+Left goes home", ImGuiKey_LeftArrow, false, false, false, true, "one two three", 0, 0, false},
        {"Super+Right goes to the end", ImGuiKey_RightArrow, false, false, false, true, "one two three", 13, 13, false},
        {"Right", ImGuiKey_RightArrow, false, false, false, false, "one two three", 8, 8, false},
        {"Home", ImGuiKey_Home, false, false, false, false, "one two three", 0, 0, false},
        {"Shift+End", ImGuiKey_End, false, true, false, false, "one two three", 13, 7, false},
        {"Backspace", ImGuiKey_Backspace, false, false, false, false, "one tw three", 6, 6, true},
        {"Ctrl+Backspace erases a word", ImGuiKey_Backspace, true, false, false, false, "one  three", 4, 4, true},
        {"Delete", ImGuiKey_Delete, false, false, false, false, "one twothree", 7, 7, true},
        {"Ctrl+A selects everything", ImGuiKey_A, true, false, false, false, "one two three", 13, 0, false},
        {"Super+A too", ImGuiKey_A, false, false, false, true, "one two three", 13, 0, false},
        {"A alone does nothing", ImGuiKey_A, false, false, false, false, "one two three", 7, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneField f("one two three");
        f.focus();
        // Caret at 7 with no selection, right after "two".
        f.field.setCaret(7, false);
        // Mouse off the window, button up, no wheel, then the case's Ctrl, Shift, Alt and Super.
        f.h.gui().input() = {ImVec2(-100, -100), false, 0, c.ctrl, c.shift, c.alt, c.super};
        f.press(c.key);
        EXPECT_EQ(f.field.text, c.text);
        EXPECT_EQ(f.field.caret, c.caret);
        EXPECT_EQ(f.field.anchor, c.anchor);
        EXPECT_EQ(f.result.changed, c.changed);
        EXPECT_FALSE(f.result.enterPressed);
    }

    OneField f("path");
    // Enter on a field that has not been focused reports nothing.
    f.press(ImGuiKey_Enter);  // not focused: nothing
    EXPECT_FALSE(f.result.enterPressed);
    f.focus();
    // The main Enter key and the keypad's both report enterPressed without changing the text.
    for (ImGuiKey enter : {ImGuiKey(ImGuiKey_Enter), platform::kKeypadEnter}) {
        f.press(enter);
        EXPECT_TRUE(f.result.enterPressed);
        EXPECT_FALSE(f.result.changed);
    }
}

TEST(PaperTextInput, TypedCharactersFollowTheModifierRules) {
    struct Case {
        const char* name;
        bool ctrl, alt, super;
        bool types;
    };
    const std::vector<Case> cases = {
        {"plain", false, false, false, true},
        {"Alt", false, true, false, true},
        {"Ctrl+Alt, as AltGr", true, true, false, true},
        {"Ctrl", true, false, false, false},
        {"Super", false, false, true, false},
        {"Super+Alt", false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneField f("");
        f.focus();
        f.h.gui().input() = {ImVec2(-100, -100), false, 0, c.ctrl, false, c.alt, c.super};
        // Typed characters are queued and applied together in the next frame.
        f.h.gui().type(0x00E9);  // é
        f.h.gui().type('x');
        f.h.gui().type(0x07);  // a control character is dropped quietly
        f.frame();
        // U+00E9 is stored as its two UTF-8 bytes C3 A9, followed by 'x'; the control character
        // adds nothing.
        EXPECT_EQ(f.field.text, c.types ? "\xC3\xA9x" : "");
        EXPECT_EQ(f.result.changed, c.types);
    }
}

TEST(PaperTextInput, PasswordFieldsNeverCopyAndDrawDots) {
    {
        OneField f("secret");
        f.options.password = true;
        // A known clipboard value first, so an unchanged clipboard shows that copy and cut wrote
        // nothing.
        ImGui::SetClipboardText("before");
        f.focus();
        f.h.gui().input().ctrl = true;
        f.press(ImGuiKey_A);
        f.press(ImGuiKey_C);
        EXPECT_STREQ(ImGui::GetClipboardText(), "before");
        f.press(ImGuiKey_X);
        EXPECT_STREQ(ImGui::GetClipboardText(), "before");
        EXPECT_EQ(f.field.text, "");  // cut still erases
        EXPECT_TRUE(f.result.changed);
    }
    {
        OneField f("plain text");  // a plain field copies and cuts
        f.focus();
        f.h.gui().input().ctrl = true;
        f.press(ImGuiKey_A);
        f.press(ImGuiKey_C);
        EXPECT_STREQ(ImGui::GetClipboardText(), "plain text");
        f.field.setCaret(0, false);
        f.field.setCaret(5, true);  // "plain"
        f.press(ImGuiKey_X);
        EXPECT_STREQ(ImGui::GetClipboardText(), "plain");
        EXPECT_EQ(f.field.text, " text");
    }
    // Unfocused, only the dots are in ink: 5 dots 0.6 x size apart, radius 0.155 x size.
    OneField f("ab\xC3\xA9" "cd");
    f.options.password = true;
    f.frame();
    EXPECT_TRUE(f.h.last().texts.empty());
    const auto ink = boundsOfColour(ImGui::GetBackgroundDrawList(), f.h.ui().palette.ink);
    ASSERT_GT(ink.count, 0);
    const float r = 0.155f * kSize;
    // The first dot's centre is 0.3 × size in from kLeft: 19 + 5.52 − 2.85 ≈ 21.67.
    EXPECT_NEAR(ink.min.x, kLeft + 0.3f * kSize - r, 1.0f);
    // The fifth centre is 0.3 + 4 × 0.6 = 2.7 = 4.5 × 0.6 of size in: 19 + 49.68 + 2.85 ≈ 71.53.
    EXPECT_NEAR(ink.max.x, kLeft + 4.5f * 0.6f * kSize + r, 1.0f);
}

TEST(PaperTextInput, DigitsOnlyDropsEverythingButDigits) {
    OneField f("");
    f.options.digitsOnly = true;
    f.focus();
    // A paste of "a1b2-c3" keeps only 1, 2 and 3.
    ImGui::SetClipboardText("a1b2-c3");
    f.h.gui().input().ctrl = true;
    f.press(ImGuiKey_V);
    EXPECT_EQ(f.field.text, "123");
    EXPECT_TRUE(f.result.changed);
    f.h.gui().input().ctrl = false;
    // A rejected typed letter leaves the text alone and reports no change.
    f.h.gui().type('x');
    f.frame();
    EXPECT_EQ(f.field.text, "123");
    EXPECT_FALSE(f.result.changed);
    f.h.gui().type('4');
    f.frame();
    EXPECT_EQ(f.field.text, "1234");
}

TEST(PaperTextInput, CaretBlinksAfterEveryReset) {
    struct Case {
        float clock;
        bool shown;
    };
    {
        PaperHarness h;
        const TextField empty;
        // The clock values pin both sides of each switch: shown up to 0.61, hidden from 0.62,
        // shown again by 1.06.
        for (const Case& c : std::vector<Case>{{0, true}, {0.61f, true}, {0.62f, false}, {1.0f, false},
                                               {1.06f, true}, {1.7f, false}, {2.2f, true}}) {
            SCOPED_TRACE(c.clock);
            h.frame([&](PaperUI& ui) {
                ui.blinkClock = c.clock;
                ui.drawFieldText(ui.foregroundList, empty, kPlain, nullptr, true, ImVec2(20, 10), ImVec2(300, 50),
                                 kSize);
            });
            const auto caret = boundsOfColour(ImGui::GetForegroundDrawList(), h.ui().palette.ink);
            EXPECT_EQ(caret.count > 0, c.shown);
        }
    }
    // An edit shows the caret at once.
    OneField f("");
    f.focus();
    // 0.8 lies in a hidden phase of the table above; typing must pull the clock back into the
    // shown phase.
    f.h.ui().blinkClock = 0.8f;
    f.h.gui().type('a');
    f.frame();
    EXPECT_LT(f.h.ui().blinkClock, 0.62f);
}

TEST(PaperTextInput, FocusedFieldsKeepTheCaretInView) {
    OneField f(std::string(100, 'm'));
    const PaperUI::ScrollState& st = f.h.ui().scrollState(widgetId("game.path"));
    f.frame();
    EXPECT_EQ(st.textScroll, 0);  // unfocused: the start
    f.focus();
    f.press(ImGuiKey_End);
    const float caretX = f.h.ui().textOffsetX(f.field, f.field.caret, false, kSize);
    // 400 − 18 = 382, the same visible text width as in the drag test.
    const float view = kMax.x - kMin.x - 18;
    // After End the caret sits exactly at the right edge of the view.
    EXPECT_NEAR(st.textScroll, caretX - view, 0.01f);
    f.press(ImGuiKey_Home);
    EXPECT_EQ(st.textScroll, 0);
}

TEST(PaperTextInput, PlaceholderShowsOnlyWhileEmptyAndUnfocused) {
    OneField f("");
    f.options.placeholder = "World of Warcraft folder";
    f.frame();
    const auto* shown = f.h.last().find("World of Warcraft folder");
    ASSERT_NE(shown, nullptr);
    // The placeholder is drawn in inkFaint with its alpha set to 0xD9.
    EXPECT_EQ(shown->colour, withAlpha(f.h.ui().palette.inkFaint, 0xD9));
    f.focus();
    EXPECT_EQ(f.h.last().find("World of Warcraft folder"), nullptr);
}

TEST(PaperTextInput, AnInputDrawnTwiceInAFrameEditsOnce) {
    PaperHarness h;
    h.mouse(ImVec2(-100, -100), false);
    TextField game = fieldWith("game");
    TextField second = fieldWith("");
    int changes = 0;
    const auto draw = [&](PaperUI& ui) {
        ui.textInput("game.path", game, kPlain, ImVec2(10, 10), ImVec2(300, 50));
        // The same row under two questions, both bound to one field.
        for (float y : {100.0f, 200.0f}) {
            if (ui.textInput("second.path", second, kPlain, ImVec2(10, y), ImVec2(300, y + 40)).changed) ++changes;
        }
    };
    // A click in the first drawing keeps the focus through the second.
    h.mouse(ImVec2(50, 120), true);
    h.frame(draw);
    h.mouse(ImVec2(50, 120), false);
    h.frame(draw);
    EXPECT_EQ(h.ui().focusedId, widgetId("second.path"));

    h.gui().type('x');
    h.frame(draw);
    EXPECT_EQ(second.text, "x");
    // One edit counts once, although the field is drawn twice in the frame.
    EXPECT_EQ(changes, 1);
    h.gui().pressKey(ImGuiKey_Backspace);
    // The text is replaced after the key is queued but before the frame, so Backspace applies to
    // "xyz".
    second.setText("xyz");
    h.frame(draw);
    EXPECT_EQ(second.text, "xy");
    EXPECT_EQ(changes, 2);

    // Tab leaves the row instead of landing in its second drawing.
    h.gui().pressKey(ImGuiKey_Tab);
    h.frame(draw);
    EXPECT_EQ(h.ui().focusedId, widgetId("game.path"));
}
