// PaperUI's single-line text input: the focus chain, mouse and drag selection, the key table,
// the clipboard and typed characters, and the drawing of the field's text. The editing itself is
// TextField's; this file decides which TextField operation a key or click means.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "ui/paper_ui.h"
#include "ui/platform_layer.h"
#include "ui/text_field.h"

namespace varnu::ui {

namespace {

constexpr float kDotAdvance = 0.6f;          // password dots, of the text size
constexpr float kDragScrollSpeed = 320.0f;   // pixels per second (times s) beyond the text area
constexpr float kBlinkPeriod = 1.06f;        // seconds
constexpr float kCaretShown = 0.62f;         // seconds of each period

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }

/// Code points that start before `offset`.
uint64_t codePointsBefore(const std::string& text, uint64_t offset) {
    const size_t end = static_cast<size_t>(std::min<uint64_t>(offset, text.size()));
    return static_cast<uint64_t>(std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end),
                                               [](char c) { return !isContinuation(c); }));
}

}  // namespace

// ---- Measuring ---------------------------------------------------------------------------------

float PaperUI::textOffsetX(const TextField& field, uint64_t offset, bool password, float size) const {
    const uint64_t end = std::min<uint64_t>(offset, field.text.size());
    if (end == 0) return 0;
    if (password) return kDotAdvance * size * static_cast<float>(codePointsBefore(field.text, end));
    if (bodyFont == nullptr) return 0;
    const char* begin = field.text.data();
    return platform::calcTextSize(bodyFont, size, FLT_MAX, 0, begin, begin + end).x;
}

uint64_t PaperUI::offsetAtX(const TextField& field, bool password, float x, float size) const {
    if (field.text.empty()) return 0;
    if (password) {
        const long count = static_cast<long>(field.codePointCount());
        const long index = std::clamp(std::lround(x / std::max(0.001f, kDotAdvance * size)), 0L, count);
        uint64_t offset = 0;
        for (long i = 0; i < index; ++i) offset = field.nextCodePoint(offset);
        return offset;
    }
    // The boundary whose prefix width is nearest to x; on a tie the earlier one.
    uint64_t best = 0;
    float bestDistance = std::fabs(x);
    for (uint64_t b = field.nextCodePoint(0);; b = field.nextCodePoint(b)) {
        const float distance = std::fabs(textOffsetX(field, b, false, size) - x);
        if (distance < bestDistance) {
            best = b;
            bestDistance = distance;
        }
        if (b >= field.text.size()) break;
    }
    return best;
}

// ---- Focus -------------------------------------------------------------------------------------

void PaperUI::focus(const char* id) {
    focusedId = focusGainedId = widgetId(id);
    blinkClock = 0;
}

void PaperUI::clearFocus() { focusedId = focusGainedId = 0; }

// ---- The text input ----------------------------------------------------------------------------

TextInputResult PaperUI::textInput(const char* idText, TextField& field, const TextInputOptions& options, ImVec2 min,
                                   ImVec2 max) {
    const float s = scale;
    const uint32_t id = widgetId(idText);
    ScrollState& st = scrollState(id);
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    TextInputResult result;

    // The focus chain: the inputs in the order they are drawn in this frame.
    if (firstFieldId == 0) firstFieldId = id;
    const uint32_t prev = lastFieldId;
    lastFieldId = id;

    // Focus arrival. The input whose Tab sent the focus on does not take it back when it is drawn
    // a second time in the same frame.
    if (tabToNext && id != keyboardTakenId) {
        focusedId = id;
        tabToNext = false;
        blinkClock = 0;
        focusGainedId = 0;
        if (options.selectAllOnFocus) field.selectAll();
    } else if (focusedId == id && focusGainedId == id) {
        focusGainedId = 0;
        if (options.selectAllOnFocus) field.selectAll();
    }

    const float size = 0.46f * (max.y - min.y);
    const float left = min.x + 9 * s;
    const float right = max.x - 9 * s;
    const float view = std::max(8 * s, right - left);
    const bool interactive = disabledDepth == 0 && openPopupId == 0;

    if (interactive) {
        const bool inside = hovered(min, max);
        if (inside) mouseOverUi = true;
        if (inside && mouseClicked()) {
            focusGainedId = 0;
            focusedId = pressedId = id;
            const int clicks = ImGui::GetMouseClickedCount(0);
            const uint64_t at = offsetAtX(field, options.password, mouse.x - left + st.textScroll, size);
            if (clicks >= 3) field.selectAll();
            else if (clicks == 2) field.selectWordAt(at);
            else field.setCaret(at, io.KeyShift);
            blinkClock = 0;
            // A double or triple click starts no drag, so its word or whole text stays selected.
            if (clicks <= 1) selectingId = id;
        } else if (mouseClicked() && focusedId == id && pressedId != id) {
            // A click elsewhere takes the focus away, unless it landed in another drawing of this
            // same input earlier in the frame.
            focusedId = 0;
        }
    }

    if (selectingId == id && ImGui::IsMouseDown(0)) {
        if (mouse.x < left) st.textScroll -= kDragScrollSpeed * s * io.DeltaTime;
        else if (mouse.x > right) st.textScroll += kDragScrollSpeed * s * io.DeltaTime;
        const float x = st.textScroll + std::clamp(mouse.x, left, right) - left;
        field.setCaret(offsetAtX(field, options.password, x, size), true);
        blinkClock = 0;
    }

    // Keys and typed characters go to one input per frame: a Tab that hands the focus on is not
    // seen again by the input that takes it, and an input drawn twice edits once.
    const bool hadFocus = focusedId == id;
    if (hadFocus && interactive && keyboardTakenId == 0) {
        keyboardTakenId = id;
        wantsTextInput = true;
        const bool shift = io.KeyShift;
        const bool super = io.KeySuper;
        const bool word = io.KeyAlt || (io.KeyCtrl && !super);
        const bool shortcut = io.KeyCtrl || super;
        const auto key = [this](ImGuiKey k, bool repeat) {
            if (!platform::keyPressed(k, repeat)) return false;
            blinkClock = 0;
            return true;
        };
        if (key(ImGuiKey_Tab, false)) {
            if (!shift) {
                focusedId = 0;
                tabToNext = true;
            } else if (prev != 0) {
                focusedId = focusGainedId = prev;
            } else {
                wrapToLast = true;
            }
        }
        if (key(ImGuiKey_LeftArrow, true)) {
            if (super) field.moveHome(shift);
            else field.moveLeft(shift, word);
        }
        if (key(ImGuiKey_RightArrow, true)) {
            if (super) field.moveEnd(shift);
            else field.moveRight(shift, word);
        }
        if (key(ImGuiKey_Home, true)) field.moveHome(shift);
        if (key(ImGuiKey_End, true)) field.moveEnd(shift);
        if (key(ImGuiKey_Backspace, true)) result.changed |= field.backspace(word);
        if (key(ImGuiKey_Delete, true)) result.changed |= field.deleteForward(word);
        if (platform::keyPressed(ImGuiKey_Enter, true) || platform::keyPressed(platform::kKeypadEnter, true)) {
            result.enterPressed = true;
        }
        if (shortcut) {
            if (key(ImGuiKey_A, false)) field.selectAll();
            const bool copy = key(ImGuiKey_C, false);
            const bool cut = key(ImGuiKey_X, false);
            if ((copy || cut) && !options.password && field.caret != field.anchor) {
                ImGui::SetClipboardText(field.selectedText().c_str());
            }
            if (cut) result.changed |= field.eraseSelection();
            if (key(ImGuiKey_V, false)) {
                if (const char* clip = ImGui::GetClipboardText()) {
                    std::string text(clip);
                    if (options.digitsOnly) {
                        text.erase(std::remove_if(text.begin(), text.end(),
                                                  [](char c) { return !isDigit(static_cast<unsigned char>(c)); }),
                                   text.end());
                    }
                    result.changed |= field.insert(text);
                }
            }
        }
        // Ctrl with Alt is AltGr on some layouts and still types; Super never does.
        const bool typing = !(io.KeyCtrl && !io.KeyAlt) && !super;
        if (typing && !io.InputQueueCharacters.empty()) {
            for (const ImWchar c : io.InputQueueCharacters) {
                if (options.digitsOnly && !isDigit(c)) continue;
                result.changed |= field.insertCodePoint(c);
            }
            blinkClock = 0;
        }
        result.focused = true;
    } else {
        result.focused = focusedId == id;
    }

    // Keep the caret in view while focused; an unfocused field shows the start of its text.
    if (hadFocus) {
        const float caretX = textOffsetX(field, field.caret, options.password, size);
        const float textW = textOffsetX(field, field.text.size(), options.password, size);
        float candidate = st.textScroll;
        if (caretX - candidate > view) candidate = caretX - view;
        else if (caretX < candidate) candidate = caretX;
        st.textScroll = std::clamp(candidate, 0.0f, std::max(0.0f, textW - view + 2 * s));
    } else {
        st.textScroll = 0;
    }

    const uint32_t seed = rectSeed(min, max);
    currentList->AddRectFilled(min, max, palette.highlight, 3 * s);
    if (hadFocus) currentList->AddRectFilled(min, max, withAlpha(palette.selection, 0x24), 3 * s);
    drawFieldText(currentList, field, options, &st.textScroll, result.focused, ImVec2(left, min.y),
                  ImVec2(right, max.y), size);
    sketchLine(withAlpha(palette.blue, hadFocus ? 0x8C : 0x4D), seed + 991, ImVec2(left, max.y - 6 * s),
               ImVec2(right, max.y - 6 * s), s, 0);
    sketchRect(currentList, hadFocus ? palette.ink : withAlpha(palette.inkFaint, 0xE6), seed, min, max,
               hadFocus ? 1.9f * s : 1.2f * s, 0.9f * s);
    return result;
}

void PaperUI::drawFieldText(ImDrawList* list, const TextField& field, const TextInputOptions& options,
                            const float* scroll, bool focused, ImVec2 textMin, ImVec2 textMax, float size) {
    const float s = scale;
    const float textTop = (textMax.y - textMin.y - size) / 2 + textMin.y - s;
    const float textX = textMin.x - (scroll != nullptr ? *scroll : 0.0f);
    list->PushClipRect(textMin, textMax, true);

    if (focused && field.caret != field.anchor) {
        const float x0 = textX + textOffsetX(field, std::min(field.caret, field.anchor), options.password, size);
        const float x1 = textX + textOffsetX(field, std::max(field.caret, field.anchor), options.password, size);
        list->AddRectFilled(ImVec2(x0 - s, textTop - 2 * s), ImVec2(x1 + s, textTop + size + 2 * s),
                            palette.selection, 2 * s);
    }
    if (!focused && field.text.empty()) {
        if (options.placeholder != nullptr && *options.placeholder != '\0') {
            platform::addText(list, bodyFont, size, ImVec2(textMin.x, textTop), withAlpha(palette.inkFaint, 0xD9),
                              options.placeholder);
        }
        list->PopClipRect();
        return;
    }
    if (options.password) {
        const float advance = kDotAdvance * size;
        const uint64_t count = field.codePointCount();
        for (uint64_t i = 0; i < count; ++i) {
            const float cx = textX + (static_cast<float>(i) + 0.5f) * advance;
            if (cx < textMin.x - advance || cx > textMax.x + advance) continue;
            list->AddCircleFilled(ImVec2(cx, textTop + 0.55f * size), 0.155f * size, palette.ink, 12);
        }
    } else if (!field.text.empty()) {
        const char* begin = field.text.data();
        platform::addText(list, bodyFont, size, ImVec2(textX, textTop), palette.ink, begin, begin + field.text.size());
    }
    if (focused && std::fmod(blinkClock, kBlinkPeriod) < kCaretShown) {
        const float x = textX + textOffsetX(field, field.caret, options.password, size);
        list->AddRectFilled(ImVec2(x, textTop - 2 * s), ImVec2(x + 1.6f * s, textTop + size + 2 * s), palette.ink);
    }
    list->PopClipRect();
}

}  // namespace varnu::ui
