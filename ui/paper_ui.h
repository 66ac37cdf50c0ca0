#pragma once

// PaperUI: the window's own immediate-mode widget layer, drawn on Dear ImGui's two screen-wide
// draw lists. Each frame: beginFrame, then widgets in painting order, then endFrame. Every widget
// draws at once and returns what the user did to it in this frame; what outlives a frame (focus,
// the held press, the open popup, scroll positions) lives here, keyed by widget ids hashed from
// dotted id strings ("run.build", "base.wotlk"). Dear ImGui supplies input, clipboard, fonts and
// draw lists only; no Dear ImGui window or widget is created.
//
// The look is paper and pencil: sheets with soft layered shadows and a warm gradient, outlines of
// slightly wobbly strokes that are the same in every frame (each seeded from its widget's
// rectangle or id), and a fixed warm palette. Every size is a multiple of the frame's UI scale s
// (`scale`). Colours are Dear ImGui's 32-bit colours, red in the low byte; widgets vary a palette
// colour only by replacing its alpha. Rectangles are half-open: min.x <= x < max.x.
//
// Index
//   paper_ui.cpp        frame lifecycle, layers, disabling, hover, text and word wrap
//   paper_strokes.cpp   widget ids, rectangle seeds and the pencil strokes
//   paper_drawing.cpp   paper sheets, screen dim, framed images, ink tints
//   paper_widgets.cpp   the press protocol, buttons, radios, check boxes, progress, boxes, pills,
//                       icons, links, sliders, dropdowns
//   paper_text_input.cpp  the text input: focus chain, mouse and drag selection, keys, clipboard,
//                       typed characters, drawing the field's text
//   paper_scroll.cpp    scroll states, scroll regions, the scrollbar, list boxes
//
// UI thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

namespace varnu::ui {

struct TextField;

/// How a text input behaves; all false and null is the plain field the wizard uses.
struct TextInputOptions {
    bool password = false;              // drawn as dots; copy and cut put nothing on the clipboard
    const char* placeholder = nullptr;  // shown while the text is empty and the field unfocused
    bool digitsOnly = false;            // typed and pasted characters other than 0-9 are dropped
    bool selectAllOnFocus = false;      // Tab or PaperUI::focus selects the whole text
};

/// What the user did to a text input in this frame.
struct TextInputResult {
    bool changed = false;       // the text was edited
    bool enterPressed = false;  // Enter or keypad Enter while focused
    bool focused = false;       // the field held the keyboard focus
};

/// What the user did to a list box in this frame: row indices, -1 for none.
struct ListBoxResult {
    int32_t hovered = -1;
    int32_t clicked = -1;
    int32_t doubleClicked = -1;  // also reported as clicked
};

/// Draws one visible row of a list box, after the list box drew the row's highlight.
using RowDrawer = std::function<void(int index, ImVec2 rowMin, ImVec2 rowMax, bool selected, bool hovered)>;

/// `colour` with its alpha replaced by `alpha` (0..255).
inline ImU32 withAlpha(ImU32 colour, uint32_t alpha) { return (colour & 0x00FFFFFFu) | (alpha << 24); }

/// `point` moved by (dx, dy).
inline ImVec2 shifted(ImVec2 point, float dx, float dy) { return ImVec2(point.x + dx, point.y + dy); }

/// The 32-bit FNV-1a hash of the id string; a non-empty string hashing to 0 gets 1, so 0 means
/// no widget. The empty string gives the offset basis 0x811c9dc5.
uint32_t widgetId(const char* id);

/// The stroke seed of a rectangle: the same for a widget that does not move, different after a
/// move of a quarter pixel.
uint32_t rectSeed(ImVec2 min, ImVec2 max);

/// Points of one pencil stroke from p0 to p1 (see PaperUI::sketchLine): between 3 and 29, the
/// first at p0 and the last at p1. Returns the count; nothing for a stroke shorter than half a
/// pixel (0). `wobble` at most 0 means max(0.55 x thickness, 0.5 x scale).
constexpr int kMaxStrokePoints = 30;
int strokePoints(uint32_t seed, ImVec2 p0, ImVec2 p1, float thickness, float wobble, float scale,
                 ImVec2 (&points)[kMaxStrokePoints]);

/// Word wrap of a paragraph into lines no wider than `width` as `measure` sees them (see
/// PaperUI::wrappedText). A word wider than the width is cut between code points; a code point
/// wider than the width stays whole on its own line.
std::vector<std::string> wrapTextLines(const char* text, float width,
                                       const std::function<float(const std::string&)>& measure);

/// A default-constructed PaperUI is ready for its first frame: every state empty, scale 1 and the
/// window's palette.
class PaperUI {
public:
    /// The fixed colours; the defaults are the window's palette.
    struct Palette {
        ImU32 paper = IM_COL32(251, 246, 234, 255);
        ImU32 paperShade = IM_COL32(239, 228, 205, 255);
        ImU32 edge = IM_COL32(211, 192, 156, 255);
        ImU32 shadow = IM_COL32(42, 28, 16, 56);
        ImU32 ink = IM_COL32(90, 58, 34, 255);
        ImU32 inkSoft = IM_COL32(134, 100, 68, 255);
        ImU32 inkFaint = IM_COL32(163, 145, 119, 255);
        ImU32 highlight = IM_COL32(255, 253, 246, 200);
        ImU32 accent = IM_COL32(200, 66, 47, 255);
        ImU32 accentHover = IM_COL32(220, 85, 63, 255);
        ImU32 accentDark = IM_COL32(158, 49, 34, 255);
        ImU32 blue = IM_COL32(63, 111, 168, 255);
        ImU32 green = IM_COL32(63, 122, 58, 255);
        ImU32 selection = IM_COL32(246, 217, 107, 156);
        ImU32 onAccent = IM_COL32(255, 248, 232, 255);
        ImU32 paperDeep = IM_COL32(228, 213, 183, 255);
        float imageWash = 0.24f;
        ImU32 paperLight = IM_COL32(255, 244, 228, 255);
    };

    /// The two draw lists: everything on the foreground covers the background.
    enum class Layer : int { Background = 0, Foreground = 1 };

    /// The clip state of one open scroll region.
    struct ClipFrame {
        uint32_t id = 0;
        ImVec2 min;
        ImVec2 max;
        float originY = 0;  // where the region's content starts, already scrolled
        bool savedClipActive = false;
        ImVec4 savedClipRect;
    };

    /// A dropdown's popup, queued by dropdown and drawn above everything by endFrame.
    struct Popup {
        ImVec2 min;
        ImVec2 max;
        std::vector<std::string> items;
        int32_t selected = -1;
        int32_t hovered = -1;
        float rowHeight = 0;
    };

    /// Scroll and list state of one id, created on first use and kept for the whole run.
    struct ScrollState {
        uint32_t id = 0;
        float textScroll = 0;     // a text input's horizontal scroll
        float scroll = 0;         // a scroll region's or list box's vertical scroll
        int32_t lastSelected = -1;
        float contentHeight = 0;  // measured by the previous endScroll
        float maxScroll = 0;      // computed by the previous beginScroll
    };

    enum class IconKind : int { Sun = 0, Cross = 1, Eye = 2, EyeSlashed = 3 };

    std::vector<ClipFrame> clipStack;
    bool clipActive = false;      // hit tests are limited to clipRect
    ImVec4 clipRect;              // x0, y0, x1, y1
    Palette palette;
    ImDrawList* backgroundList = nullptr;
    ImDrawList* foregroundList = nullptr;
    ImDrawList* currentList = nullptr;
    ImFont* titleFont = nullptr;
    ImFont* bodyFont = nullptr;
    float scale = 1.0f;           // the frame's UI scale, always above 0
    float blinkClock = 0;         // seconds since the last edit or focus change
    int32_t disabledDepth = 0;    // widgets ignore input while above 0
    bool wantsTextInput = false;  // a focused text input ran this frame
    bool mouseCaptured = false;   // no widget starts a press while set; cleared when the button is up
    bool mouseOverUi = false;     // the mouse was over PaperUI content this frame
    uint32_t focusedId = 0;
    uint32_t pressedId = 0;
    uint32_t selectingId = 0;
    uint32_t openPopupId = 0;
    uint32_t focusGainedId = 0;
    uint32_t firstFieldId = 0;
    uint32_t lastFieldId = 0;
    bool tabToNext = false;
    bool wrapToLast = false;
    std::vector<Popup> popups;
    uint32_t keyboardTakenId = 0;  // the text input that took this frame's keys and characters, 0 none
    std::deque<ScrollState> scrollStates;  // a deque: references stay valid as states are added

    // ---- Frame (paper_ui.cpp) ----------------------------------------------------------
    void beginFrame(float dt, float frameScale);
    void endFrame();
    void setLayer(Layer layer);
    void beginDisabled();
    void endDisabled();
    /// Unless disabled: notes that the mouse is over PaperUI content inside the rectangle.
    void claimHover(ImVec2 min, ImVec2 max);
    /// The mouse inside the clip and the rectangle; ignores disabling, changes nothing.
    bool hovered(ImVec2 min, ImVec2 max) const;
    /// As hovered, but false while disabled, and noted in mouseOverUi.
    bool hoverRect(ImVec2 min, ImVec2 max);
    /// A left click this frame, unless the mouse is captured.
    bool mouseClicked() const;
    ImVec2 displaySize() const;
    ImFont* font(bool title) const;

    // ---- Text (paper_ui.cpp) -----------------------------------------------------------
    void text(const char* text, ImU32 colour, bool title, ImVec2 pos, float size);
    void textCentered(const char* text, ImU32 colour, bool title, float x, float y, float size);
    void textRight(const char* text, ImU32 colour, bool title, float x, float y, float size);
    /// Size of the text on one line; (0, 0) for a null or empty text or a missing font.
    ImVec2 textSize(const char* text, bool title, float size) const;
    /// 1.28 x size: the advance between wrapped lines.
    float lineHeight(float size) const;
    /// Height of one line of the font at that size (ascent to descent).
    float fontLineHeight(bool title, float size) const;
    /// Draws the text word-wrapped to `width` in the body font; returns its height.
    float wrappedText(const char* text, ImU32 colour, ImVec2 pos, float width, float size);
    /// The height wrappedText would return, without drawing.
    float measureWrapped(const char* text, float width, float size) const;

    // ---- Strokes (paper_strokes.cpp) ---------------------------------------------------
    void sketchLine(ImU32 colour, uint32_t seed, ImVec2 p0, ImVec2 p1, float thickness, float wobble);
    void sketchRect(ImDrawList* list, ImU32 colour, uint32_t seed, ImVec2 min, ImVec2 max, float thickness,
                    float wobble);
    void sketchUnderline(ImU32 colour, uint32_t seed, ImVec2 p0, ImVec2 p1, float thickness);

    // ---- Drawing (paper_drawing.cpp) ---------------------------------------------------
    void drawPaper(ImDrawList* list, bool tape, ImVec2 min, ImVec2 max);
    void paperPanel(bool tape, ImVec2 min, ImVec2 max);
    void dimScreen(float amount);
    void framedImage(ImTextureID texture, ImVec2 min, ImVec2 max);
    ImU32 tintInk(float r, float g, float b) const;

    // ---- Widgets (paper_widgets.cpp) ---------------------------------------------------
    bool button(const char* id, const char* label, bool plain, bool enabled, ImVec2 min, ImVec2 max);
    bool radio(const char* id, const char* label, bool selected, bool enabled, ImVec2 pos, float size);
    bool checkbox(const char* id, const char* label, bool* value, bool enabled, ImVec2 pos, float size);
    void progress(ImVec2 min, ImVec2 max, float fraction);
    void framedBox(ImVec2 min, ImVec2 max);
    bool pill(const char* id, const char* label, bool selected, ImU32 colour, ImVec2 min, ImVec2 max);
    ImVec2 pillSize(const char* label, float height) const;
    bool iconButton(const char* id, IconKind kind, ImVec2 centre, float radius);
    void drawIcon(ImDrawList* list, IconKind kind, ImU32 colour, ImVec2 centre, float size);
    bool link(const char* id, const char* label, ImU32 colour, ImVec2 pos, float size);
    bool slider(const char* id, float* value, const char* format, ImVec2 min, ImVec2 max, float lo, float hi);
    bool sliderInt(const char* id, int* value, int lo, int hi, ImVec2 min, ImVec2 max);
    bool dropdown(const char* id, const std::string& label, const std::vector<std::string>& items, int* selected,
                  ImVec2 min, ImVec2 max);

    // ---- Text input (paper_text_input.cpp) ---------------------------------------------
    /// A single-line text input editing `field`, with keyboard focus and the Tab chain. A frame's
    /// keys and typed characters go to one input only, the first focused one drawn: the input
    /// that Tab reaches acts on keys from the next frame on, and an input drawn twice in a frame
    /// under one id (sharing its focus) edits once.
    TextInputResult textInput(const char* id, TextField& field, const TextInputOptions& options, ImVec2 min,
                              ImVec2 max);
    /// Gives the keyboard focus to that text input, which reacts as to a Tab arrival.
    void focus(const char* id);
    void clearFocus();
    /// The byte offset of the code-point boundary nearest to `x` (pixels from the text's start).
    uint64_t offsetAtX(const TextField& field, bool password, float x, float size) const;
    /// The width of the text before the byte offset at that size; 0 for offset 0.
    float textOffsetX(const TextField& field, uint64_t offset, bool password, float size) const;
    /// Draws the selection, the text (or dots, or the placeholder) and the blinking caret,
    /// clipped to textMin..textMax and scrolled left by *scroll.
    void drawFieldText(ImDrawList* list, const TextField& field, const TextInputOptions& options, const float* scroll,
                       bool focused, ImVec2 textMin, ImVec2 textMax, float size);

    // ---- Scrolling (paper_scroll.cpp) --------------------------------------------------
    /// The state of that id, created with its initial values on first use.
    ScrollState& scrollState(uint32_t id);
    /// Opens a vertical scroll region over min..max and returns the y at which its content
    /// starts. With followEnd a region at its end stays there as the content grows. Every call
    /// needs one endScroll in the same frame, innermost first.
    float beginScroll(const char* id, bool followEnd, ImVec2 min, ImVec2 max);
    /// Closes the innermost region; `contentBottom` is the y just below its last content.
    void endScroll(float contentBottom);
    /// The draggable scrollbar at the right edge of min..max; nothing when the content fits.
    void scrollbar(uint32_t id, ScrollState& state, ImVec2 min, ImVec2 max, float contentHeight);
    /// A virtualised list of `count` rows: `draw` is called for the visible rows only. A change
    /// of `selected` scrolls that row into view; the caller applies clicks to its selection.
    /// An empty `draw` throws std::bad_function_call.
    ListBoxResult listBox(const char* id, int count, int selected, const RowDrawer& draw, ImVec2 min, ImVec2 max,
                          float rowHeight);

private:
    /// What the press protocol reports for one widget in this frame.
    struct Press {
        bool hovered = false;
        bool held = false;
        bool fired = false;
    };
    Press press(uint32_t id, bool interactive, ImVec2 min, ImVec2 max);
    bool insideClip(ImVec2 point) const;
    void emitWrappedLines(const char* text, float width, float size,
                          const std::function<void(const std::string&)>& emit) const;
    void drawPopup(const Popup& popup);
    void drawLabel(const char* label, ImU32 colour, ImVec2 pos, float size);
};

}  // namespace varnu::ui
