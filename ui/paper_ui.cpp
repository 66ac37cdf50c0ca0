// PaperUI: the frame lifecycle, layers, disabling, hover claims, text and word wrap.

#include "ui/paper_ui.h"

#include <cfloat>

#include "ui/font_registry.h"
#include "ui/platform_layer.h"

namespace varnu::ui {

namespace {

// Used by lineHeight, so wrapped text advances 1.28 x size per line.
constexpr float kWrappedLineAdvance = 1.28f;  // of the text size

// UTF-8 continuation bytes have the form 10xxxxxx; a cut is never made before one.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// Emits the longest fitting prefixes of `word` (cut between code points) while it is wider than
/// `width`; leaves the word whole when not even its first code point fits.
void splitLongWord(std::string& word, float width, const std::function<float(const std::string&)>& measure,
                   std::vector<std::string>& lines) {
    // Each pass scans prefixes ending on code-point boundaries, stops at the first too wide, emits
    // the longest fitting one and keeps the rest; the final fitting piece stays in `word` for the
    // caller to start a line with.
    while (!word.empty() && measure(word) > width) {
        size_t fits = 0;
        for (size_t end = 1; end <= word.size(); ++end) {
            // Skipping cut points inside a multi-byte sequence keeps code points whole; the full
            // length is always tried.
            if (end < word.size() && isContinuation(static_cast<unsigned char>(word[end]))) continue;
            // Stopping at the first overflow assumes wider prefixes never measure narrower.
            if (measure(word.substr(0, end)) > width) break;
            fits = end;
        }
        // Not even the first code point fits: the word stays whole, and the caller puts it on its
        // own line.
        if (fits == 0) return;
        lines.push_back(word.substr(0, fits));
        word.erase(0, fits);
    }
}

}  // namespace

// Only ' ' and '\n' separate words; the loop reads through the terminating '\0' so the last word
// is flushed like the others.
std::vector<std::string> wrapTextLines(const char* text, float width,
                                       const std::function<float(const std::string&)>& measure) {
    std::vector<std::string> lines;
    // Null and empty texts give no lines, so their wrapped height is 0.
    if (text == nullptr || *text == '\0') return lines;
    std::string line;
    std::string word;
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c != ' ' && c != '\n' && c != '\0') {
            word.push_back(c);
            continue;
        }
        // A separator ends the word; several in a row count as one.
        if (!word.empty()) {
            const std::string candidate = line.empty() ? word : line + " " + word;
            // A word opening a line skips this test and goes through splitLongWord instead, which
            // handles a word wider than the width.
            if (!line.empty() && measure(candidate) <= width) {
                line = candidate;
            } else {
                if (!line.empty()) lines.push_back(line);
                splitLongWord(word, width, measure, lines);
                // The new line holds the word, or its last piece after splitting.
                line = word;
            }
            word.clear();
        }
        if (c == '\0') break;
        // A newline ends the current line; a newline on an empty line adds nothing, so "a\n\nb"
        // wraps to two lines.
        if (c == '\n' && !line.empty()) {  // blank lines add no space
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// ---- Frame -------------------------------------------------------------------------------------

void PaperUI::beginFrame(float dt, float frameScale) {
    // A zero, negative or NaN scale falls back to 1, keeping scale above 0 for every size computed
    // from it.
    scale = frameScale > 0 ? frameScale : 1.0f;
    backgroundList = ImGui::GetBackgroundDrawList();
    foregroundList = ImGui::GetForegroundDrawList();
    // Widgets draw on the background until setLayer chooses otherwise.
    currentList = backgroundList;
    bodyFont = findFont("frizqt__.ttf");
    if (bodyFont == nullptr) bodyFont = ImGui::GetFont();
    titleFont = findFont("morpheus.ttf");
    if (titleFont == nullptr) titleFont = bodyFont;
    // The caret blink runs on this clock; focus changes and edits reset it to 0.
    blinkClock += dt;
    // Per-frame state is reset here, so an unmatched beginDisabled cannot disable the next frame;
    // focus, press, selection, open popup and scroll states persist.
    disabledDepth = 0;
    wantsTextInput = false;
    mouseOverUi = false;
    popups.clear();
    clipStack.clear();
    clipActive = false;
    // The Tab chain is rebuilt from this frame's draw order, and keyboardTakenId 0 lets one input
    // take the keys again.
    firstFieldId = lastFieldId = 0;
    tabToNext = wrapToLast = false;
    keyboardTakenId = 0;
}

void PaperUI::endFrame() {
    // Tab in the last text input goes round to the first; Shift+Tab in the first to the last.
    if (tabToNext) {
        focusedId = focusGainedId = firstFieldId;
        tabToNext = false;
    }
    if (wrapToLast) {
        focusedId = focusGainedId = lastFieldId;
        wrapToLast = false;
    }
    // Drawn after every widget and on the foreground list, so popups cover all widget drawing.
    for (const Popup& popup : popups) drawPopup(popup);
    popups.clear();
    // Press, drag selection and capture last across frames while the left button is held and end
    // on release.
    if (!ImGui::IsMouseDown(0)) {
        pressedId = 0;
        selectingId = 0;
        mouseCaptured = false;
    }
    if (wantsTextInput) {
        ImGui::GetIO().WantTextInput = true;
        platform::setNextFrameWantCaptureKeyboard(true);
    }
    if (mouseOverUi) platform::setNextFrameWantCaptureMouse(true);
}

void PaperUI::drawPopup(const Popup& popup) {
    const float s = scale;
    ImDrawList* list = foregroundList;
    // The shadow is the same rectangle offset by (3s, 4s), painted first so the sheet covers it.
    list->AddRectFilled(shifted(popup.min, 3 * s, 4 * s), shifted(popup.max, 3 * s, 4 * s), palette.shadow, 3 * s);
    list->AddRectFilled(popup.min, popup.max, palette.paper, 3 * s);
    list->AddRect(popup.min, popup.max, palette.edge, 3 * s, 0, s);
    for (size_t i = 0; i < popup.items.size(); ++i) {
        const int row = static_cast<int>(i);
        const float rowTop = popup.min.y + 4 * s + static_cast<float>(i) * popup.rowHeight;
        if (row == popup.hovered) {
            list->AddRectFilled(ImVec2(popup.min.x + 3 * s, rowTop + 1.5f * s),
                                ImVec2(popup.max.x - 4 * s, rowTop + popup.rowHeight - 1.5f * s), palette.selection,
                                2 * s);
        }
        // Row text is 62% of the row height, centred vertically and indented 20s to leave room for
        // the check mark.
        const float size = 0.62f * popup.rowHeight;
        platform::addText(list, bodyFont, size, ImVec2(popup.min.x + 20 * s, rowTop + (popup.rowHeight - size) / 2),
                          row == popup.selected ? palette.ink : palette.inkSoft, popup.items[i].c_str());
        if (row == popup.selected) {
            // The check mark is two accent lines meeting at `bend`, just below and left of the
            // mark's centre.
            const ImVec2 c(popup.min.x + 10 * s, rowTop + popup.rowHeight / 2);
            const ImVec2 bend(c.x - s, c.y + 3 * s);
            list->AddLine(ImVec2(c.x - 3.5f * s, c.y), bend, palette.accent, 1.6f * s);
            list->AddLine(bend, ImVec2(c.x + 4 * s, c.y - 3.5f * s), palette.accent, 1.6f * s);
        }
    }
    // The pencil outline sits 2s inside the sheet's edge.
    sketchRect(list, palette.ink, rectSeed(popup.min, popup.max), shifted(popup.min, 2 * s, 2 * s),
               shifted(popup.max, -2 * s, -2 * s), 1.3f * s, 0.7f * s);
}

void PaperUI::setLayer(Layer layer) { currentList = layer == Layer::Foreground ? foregroundList : backgroundList; }

void PaperUI::beginDisabled() { ++disabledDepth; }

void PaperUI::endDisabled() {
    // Extra endDisabled calls are ignored, so the depth never goes below 0.
    if (disabledDepth > 0) --disabledDepth;
}

bool PaperUI::insideClip(ImVec2 p) const {
    // Half-open, like widget rectangles; without an active clip every point passes.
    return !clipActive || (clipRect.x <= p.x && p.x < clipRect.z && clipRect.y <= p.y && p.y < clipRect.w);
}

bool PaperUI::hovered(ImVec2 min, ImVec2 max) const {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The clip test keeps content scrolled out of a region from reacting under the mouse.
    return insideClip(mouse) && min.x <= mouse.x && mouse.x < max.x && min.y <= mouse.y && mouse.y < max.y;
}

void PaperUI::claimHover(ImVec2 min, ImVec2 max) {
    // Unlike hoverRect this reports nothing; it only marks the mouse as over the UI.
    if (disabledDepth == 0 && hovered(min, max)) mouseOverUi = true;
}

bool PaperUI::hoverRect(ImVec2 min, ImVec2 max) {
    if (disabledDepth > 0 || !hovered(min, max)) return false;
    mouseOverUi = true;
    return true;
}

// While captured, every widget sees no click.
bool PaperUI::mouseClicked() const { return !mouseCaptured && ImGui::IsMouseClicked(0); }

ImVec2 PaperUI::displaySize() const { return ImGui::GetIO().DisplaySize; }

ImFont* PaperUI::font(bool title) const { return title ? titleFont : bodyFont; }

// ---- Text --------------------------------------------------------------------------------------

void PaperUI::text(const char* text, ImU32 colour, bool title, ImVec2 pos, float size) {
    if (text == nullptr || *text == '\0') return;
    platform::addText(currentList, font(title), size, pos, colour, text);
}

void PaperUI::textCentered(const char* text, ImU32 colour, bool title, float x, float y, float size) {
    if (text == nullptr || *text == '\0') return;
    const ImFont* f = font(title);
    // Centring at x = 200 a text 80 wide starts at 120; without a font the width is 0 and the text
    // starts at x.
    const float width = f ? platform::calcTextSize(f, size, FLT_MAX, 0, text).x : 0;
    platform::addText(currentList, f, size, ImVec2(x - width / 2, y), colour, text);
}

void PaperUI::textRight(const char* text, ImU32 colour, bool title, float x, float y, float size) {
    if (text == nullptr || *text == '\0') return;
    const ImFont* f = font(title);
    const float width = f ? platform::calcTextSize(f, size, FLT_MAX, 0, text).x : 0;
    platform::addText(currentList, f, size, ImVec2(x - width, y), colour, text);
}

ImVec2 PaperUI::textSize(const char* text, bool title, float size) const {
    if (text == nullptr || *text == '\0') return ImVec2(0, 0);
    return platform::calcTextSize(font(title), size, FLT_MAX, 0, text);
}

float PaperUI::lineHeight(float size) const { return kWrappedLineAdvance * size; }

float PaperUI::fontLineHeight(bool title, float size) const {
    platform::BakedMetrics baked;
    // Falls back to `size` when metrics are unavailable; otherwise scales the baked height, e.g.
    // baked size 20 with ascent 16 and descent -4 gives 10 at size 10.
    if (!platform::fontBakedMetrics(font(title), size, baked) || baked.size <= 0) return size;
    return size / baked.size * (baked.ascent - baked.descent);
}

void PaperUI::emitWrappedLines(const char* text, float width, float size,
                               const std::function<void(const std::string&)>& emit) const {
    const ImFont* body = bodyFont;
    // Without a body font every string measures 0, so for a width of 0 or more lines break only at
    // newlines.
    const auto measure = [body, size](const std::string& s) {
        return body ? platform::calcTextSize(body, size, FLT_MAX, 0, s.data(), s.data() + s.size()).x : 0.0f;
    };
    for (const std::string& line : wrapTextLines(text, width, measure)) emit(line);
}

float PaperUI::wrappedText(const char* text, ImU32 colour, ImVec2 pos, float width, float size) {
    float height = 0;
    emitWrappedLines(text, width, size, [&](const std::string& line) {
        platform::addText(currentList, bodyFont, size, ImVec2(pos.x, pos.y + height), colour, line.data(),
                          line.data() + line.size());
        // The offset grows after each line, so line k is drawn at pos.y + k x lineHeight; three
        // lines at size 20 return 76.8.
        height += lineHeight(size);
    });
    return height;
}

float PaperUI::measureWrapped(const char* text, float width, float size) const {
    float height = 0;
    // The same wrap and advance as wrappedText, so the measured height matches the drawn one.
    emitWrappedLines(text, width, size, [&](const std::string&) { height += lineHeight(size); });
    return height;
}

}  // namespace varnu::ui
