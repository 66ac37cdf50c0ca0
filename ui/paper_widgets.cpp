// PaperUI widgets: the press protocol, buttons, radio rows, check boxes, the progress bar, framed
// boxes, pills, icon buttons, links, sliders and the dropdown.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/paper_ui.h"
#include "ui/platform_layer.h"

namespace varnu::ui {

namespace {

constexpr float kLabelGap = 9.0f;  // between a radio's or check box's mark and its label, times s

}  // namespace

// The press protocol: a click on the hovered widget takes the press; the widget fires when the
// button is released over it in a later frame, or in the same one. Releasing elsewhere cancels.
PaperUI::Press PaperUI::press(uint32_t id, bool interactive, ImVec2 min, ImVec2 max) {
    // A press goes through up to three stages. A click over the hovered widget stores its id in
    // pressedId, which all widgets share, so only one widget holds a press at a time. The widget
    // fires on release, and then reports as held only while the left button stays down.
    Press result;
    result.hovered = interactive && hovered(min, max);
    if (result.hovered) {
        mouseOverUi = true;
        // A click that starts while the mouse is captured takes no press. Hover still counts, so
        // the widget lights up but never fires.
        if (!mouseCaptured && ImGui::IsMouseClicked(0)) pressedId = id;
    }
    // Any release clears the press, wherever the mouse is. It fires only if the release is over
    // the widget, so a drag-off cancels. When the click and release land in the same frame, both
    // branches run and the press fires at once.
    if (pressedId == id && ImGui::IsMouseReleased(0)) {
        pressedId = 0;
        result.fired = result.hovered;
    }
    result.held = pressedId == id && ImGui::IsMouseDown(0);
    return result;
}

void PaperUI::drawLabel(const char* label, ImU32 colour, ImVec2 pos, float size) {
    text(label, colour, false, pos, size);
}

bool PaperUI::button(const char* id, const char* label, bool plain, bool enabled, ImVec2 min, ImVec2 max) {
    const float s = scale;
    // The button takes no input inside a disabled scope (disabledDepth above zero), while any
    // dropdown popup is open, or when `enabled` is false.
    const Press p = press(widgetId(id), disabledDepth == 0 && openPopupId == 0 && enabled, min, max);
    const float h = max.y - min.y;
    // Only the drawing sinks. The hit rectangle stays at min..max, so a held button does not lose
    // hover by moving under the cursor.
    const float sink = p.held ? 1.5f * s : 0;  // a held button sinks
    const ImVec2 p0(min.x, min.y + sink);
    const ImVec2 p1(max.x, max.y + sink);
    const uint32_t seed = rectSeed(min, max);
    const float rounding = 5 * s;
    ImU32 labelColour = 0;
    if (!plain && enabled) {
        if (!p.held) {
            // The drop shadow is drawn only while the button is up. Once pressed, the face drops
            // toward where the shadow was.
            currentList->AddRectFilled(shifted(min, 1.5f * s, 3 * s), shifted(max, 1.5f * s, 3 * s),
                                       withAlpha(palette.shadow, 0x38), rounding);
        }
        currentList->AddRectFilled(p0, p1, p.hovered ? palette.accentHover : palette.accent, rounding);
        const ImU32 clear = withAlpha(palette.accentDark, 0);
        const ImU32 dark = withAlpha(palette.accentDark, 0x8C);
        // The corner colours run upper-left, upper-right, lower-right, lower-left, so the lower
        // 55% of the face fades from clear at its top to dark at the bottom. For a 40 px button
        // the gradient starts 18 px below the top.
        currentList->AddRectFilledMultiColor(ImVec2(p0.x, p0.y + 0.45f * (p1.y - p0.y)), p1, clear, clear, dark, dark);
        sketchRect(currentList, palette.accentDark, seed, p0, p1, 2 * s, s);
        labelColour = palette.onAccent;
    } else if (!plain) {
        currentList->AddRectFilled(p0, p1, withAlpha(palette.inkFaint, 0x59), rounding);
        sketchRect(currentList, withAlpha(palette.inkFaint, 0xB3), seed, p0, p1, 1.4f * s, 0.8f * s);
        labelColour = withAlpha(palette.inkFaint, 0xE6);
    } else if (enabled) {
        if (p.hovered) currentList->AddRectFilled(p0, p1, withAlpha(palette.ink, 0x12), rounding);
        sketchRect(currentList, p.hovered ? palette.ink : withAlpha(palette.ink, 0xBF), seed, p0, p1, 1.4f * s,
                   0.9f * s);
        labelColour = palette.ink;
    } else {
        sketchRect(currentList, withAlpha(palette.inkFaint, 0xBF), seed, p0, p1, 1.4f * s, 0.9f * s);
        labelColour = palette.inkFaint;
    }
    // The label is 44% of the height. For h = 40 it is 17.6 px, placed 11.2 px below the face's
    // top and then lifted by one scaled pixel to sit visually centred.
    const float labelSize = 0.44f * h;
    textCentered(label, labelColour, false, (min.x + max.x) / 2, p0.y + (p1.y - p0.y - labelSize) / 2 - s,
                 labelSize);
    return p.fired;
}

bool PaperUI::radio(const char* id, const char* label, bool selected, bool enabled, ImVec2 pos, float size) {
    const float s = scale;
    const float labelSize = 0.78f * size;
    const float labelWidth = textSize(label, false, labelSize).x;
    // The hit area covers the mark plus the gap and the label. With size 20, s = 1 and a label 60
    // px wide, it reaches 89 px past pos.x. With an empty label it is just the mark.
    const ImVec2 hitMax(pos.x + size + (labelWidth > 0 ? kLabelGap * s + labelWidth : 0), pos.y + size);
    const Press p = press(widgetId(id), disabledDepth == 0 && openPopupId == 0 && enabled, pos, hitMax);
    const ImVec2 c(pos.x + size / 2, pos.y + size / 2);
    currentList->AddCircleFilled(c, size / 2, withAlpha(palette.highlight, p.hovered ? 0xFF : 0xB3));
    const ImU32 ring = p.hovered ? palette.ink : withAlpha(palette.inkFaint, enabled ? 0xF2 : 0x99);
    currentList->AddCircle(c, size / 2, ring, 0, 1.3f * s);
    if (selected) currentList->AddCircleFilled(c, 0.24f * size, enabled ? palette.accent : palette.inkFaint);
    const ImU32 labelColour = !enabled ? palette.inkFaint : (selected || p.hovered) ? palette.ink : palette.inkSoft;
    drawLabel(label, labelColour, ImVec2(pos.x + size + kLabelGap * s, pos.y + (size - labelSize) / 2 - s), labelSize);
    // Returns true only when an unselected option is pressed. A caller can therefore set its
    // choice unconditionally on true.
    return p.fired && !selected;  // choosing the chosen option changes nothing
}

bool PaperUI::checkbox(const char* id, const char* label, bool* value, bool enabled, ImVec2 pos, float size) {
    const float s = scale;
    const float labelSize = 0.78f * size;
    const float labelWidth = textSize(label, false, labelSize).x;
    const ImVec2 hitMax(pos.x + size + (labelWidth > 0 ? kLabelGap * s + labelWidth : 0), pos.y + size);
    const Press p = press(widgetId(id), disabledDepth == 0 && openPopupId == 0 && enabled, pos, hitMax);
    // With a null `value` the box still reacts to hover but never toggles, draws unticked and
    // returns false.
    const bool toggled = p.fired && value != nullptr;
    // The toggle happens before drawing, so the tick reflects the new state in the same frame as
    // the click.
    if (toggled) *value = !*value;

    const ImVec2 boxMax(pos.x + size, pos.y + size);
    currentList->AddRectFilled(pos, boxMax, withAlpha(palette.highlight, p.hovered ? 0xFF : 0xB3), 2 * s);
    const ImU32 frame = p.hovered ? palette.ink : withAlpha(palette.inkFaint, enabled ? 0xF2 : 0x99);
    sketchRect(currentList, frame, rectSeed(pos, boxMax), pos, boxMax, 1.3f * s, 0.8f * s);
    if (value != nullptr && *value) {
        const ImU32 tick = enabled ? palette.accent : palette.inkFaint;
        // The tick is two strokes through points given as fractions of the box. It runs from
        // 20%/52% down to the bend at 42%/76%, then up to 92%/14%, reaching almost to the right
        // edge.
        const ImVec2 start(pos.x + 0.2f * size, pos.y + 0.52f * size);
        const ImVec2 bend(pos.x + 0.42f * size, pos.y + 0.76f * size);
        const ImVec2 end(pos.x + 0.92f * size, pos.y + 0.14f * size);
        currentList->AddLine(start, bend, tick, 2.1f * s);
        currentList->AddLine(bend, end, tick, 2.1f * s);
    }
    const ImU32 labelColour = p.hovered ? palette.ink : enabled ? palette.inkSoft : palette.inkFaint;
    drawLabel(label, labelColour, ImVec2(pos.x + size + kLabelGap * s, pos.y + (size - labelSize) / 2 - s), labelSize);
    return toggled;
}

void PaperUI::progress(ImVec2 min, ImVec2 max, float fraction) {
    const float s = scale;
    currentList->AddRectFilled(min, max, withAlpha(palette.highlight, 0xCC), 3 * s);
    // A fraction of zero or below draws only the trough. Values above 1 are clamped, so the fill
    // never overruns the frame.
    if (fraction > 0) {
        const float f = std::min(fraction, 1.0f);
        // The fill is inset 2s on every side and its width is the inner width times f. With min.x
        // = 0, max.x = 104, s = 1 and f = 0.5, it ends at x = 52.
        currentList->AddRectFilled(shifted(min, 2 * s, 2 * s),
                                   ImVec2(min.x + 2 * s + (max.x - min.x - 4 * s) * f, max.y - 2 * s),
                                   withAlpha(palette.blue, 0xB3), 2 * s);
    }
    sketchRect(currentList, withAlpha(palette.inkFaint, 0xF2), rectSeed(min, max), min, max, 1.2f * s, 0.8f * s);
}

void PaperUI::framedBox(ImVec2 min, ImVec2 max) {
    const float s = scale;
    currentList->AddRectFilled(min, max, withAlpha(palette.highlight, 0x99), 3 * s);
    sketchRect(currentList, withAlpha(palette.inkFaint, 0xCC), rectSeed(min, max), min, max, 1.1f * s, 0.8f * s);
}

bool PaperUI::pill(const char* id, const char* label, bool selected, ImU32 colour, ImVec2 min, ImVec2 max) {
    const float s = scale;
    // Pills have no enabled flag. Only a disabled scope or an open popup blocks them.
    const Press p = press(widgetId(id), disabledDepth == 0 && openPopupId == 0, min, max);
    const float h = max.y - min.y;
    const float sink = p.held ? s : 0;
    const ImVec2 p0(min.x, min.y + sink);
    const ImVec2 p1(max.x, max.y + sink);
    const uint32_t seed = rectSeed(min, max);
    ImU32 labelColour = palette.inkSoft;
    if (selected) {
        // A rounding of half the height makes both ends fully round.
        currentList->AddRectFilled(p0, p1, p.hovered ? withAlpha(colour, 0xEB) : colour, h / 2);
        sketchRect(currentList, withAlpha(palette.ink, 0x99), seed, p0, p1, 1.4f * s, 0.8f * s);
        labelColour = palette.onAccent;
    } else if (p.hovered) {
        currentList->AddRectFilled(p0, p1, withAlpha(colour, 0x29), h / 2);
        sketchRect(currentList, palette.ink, seed, p0, p1, 1.2f * s, 0.8f * s);
        labelColour = palette.ink;
    } else {
        sketchRect(currentList, withAlpha(palette.inkFaint, 0xF2), seed, p0, p1, 1.2f * s, 0.8f * s);
    }
    const float labelSize = 0.46f * h;
    // The label is centred on the unsunk height h, but starts from p0, so it sinks with the held
    // pill.
    textCentered(label, labelColour, false, (min.x + max.x) / 2, p0.y + (h - labelSize) / 2 - s, labelSize);
    return p.fired;
}

ImVec2 PaperUI::pillSize(const char* label, float height) const {
    const ImVec2 text = textSize(label, false, 0.46f * height);
    // A null or empty label, or a missing body font, gives just the side padding with zero height.
    // The textSize call above then contributes nothing.
    if (label == nullptr || *label == '\0' || bodyFont == nullptr) return ImVec2(0.86f * height, 0);
    // The width is the text plus 0.86 of the height as padding. For height 30 and text 50 px wide,
    // that is 75.8.
    return ImVec2(text.x + 0.86f * height, text.y);
}

bool PaperUI::iconButton(const char* id, IconKind kind, ImVec2 centre, float radius) {
    // The hit area is the square around the circle, so its corners respond too.
    const Press p = press(widgetId(id), disabledDepth == 0 && openPopupId == 0, shifted(centre, -radius, -radius),
                          shifted(centre, radius, radius));
    if (p.hovered) {
        currentList->AddCircleFilled(centre, radius, withAlpha(palette.ink, p.held ? 0x29 : 0x17));
        drawIcon(currentList, kind, palette.ink, centre, 0.72f * radius);
    } else {
        drawIcon(currentList, kind, withAlpha(palette.inkSoft, 0xD9), centre, 0.72f * radius);
    }
    return p.fired;
}

void PaperUI::drawIcon(ImDrawList* list, IconKind kind, ImU32 colour, ImVec2 c, float size) {
    // The stroke is 16% of the icon size, but never thinner than 1.4 scaled pixels. At size 8 and
    // scale 1, 1.28 is raised to 1.4.
    const float t = std::max(0.16f * size, 1.4f * scale);
    switch (kind) {
        case IconKind::Sun:
            list->AddCircle(c, 0.52f * size, colour, 0, t);
            // Eight rays at 45° steps run from 0.58 to 0.98 of size. They start just outside the
            // ring at 0.52, leaving a small gap.
            for (int k = 0; k < 8; ++k) {
                const float angle = static_cast<float>(k) * 3.14159265f / 4;
                const ImVec2 dir(std::cos(angle), std::sin(angle));
                list->AddLine(ImVec2(c.x + 0.58f * size * dir.x, c.y + 0.58f * size * dir.y),
                              ImVec2(c.x + 0.98f * size * dir.x, c.y + 0.98f * size * dir.y), colour, t);
            }
            list->AddCircleFilled(c, 0.16f * size, colour);
            break;
        case IconKind::Cross: {
            const float a = 0.62f * size;
            list->AddLine(shifted(c, -a, -a), shifted(c, a, a), colour, t);
            list->AddLine(shifted(c, a, -a), shifted(c, -a, a), colour, t);
            break;
        }
        case IconKind::Eye:
        case IconKind::EyeSlashed: {
            const float w = 0.95f * size;
            const float a = 0.62f * size;
            list->PathLineTo(ImVec2(c.x - w, c.y));
            // Two quadratic curves, with control points 1.7a above and below the centre, trace the
            // upper and lower lids from corner to corner. Each curve uses 12 segments, and the
            // second returns to the starting point.
            list->PathBezierQuadraticCurveTo(ImVec2(c.x, c.y - 1.7f * a), ImVec2(c.x + w, c.y), 12);
            list->PathBezierQuadraticCurveTo(ImVec2(c.x, c.y + 1.7f * a), ImVec2(c.x - w, c.y), 12);
            list->PathStroke(colour, 0, t);
            list->AddCircleFilled(c, 0.24f * size, colour);
            if (kind == IconKind::EyeSlashed) {
                // The slash crosses from lower left to upper right, 15% thicker than the outline
                // so it reads over the eye.
                list->AddLine(ImVec2(c.x - 0.95f * w, c.y + 0.95f * a), ImVec2(c.x + 0.95f * w, c.y - 0.95f * a),
                              colour, 1.15f * t);
            }
            break;
        }
    }
}

bool PaperUI::link(const char* id, const char* label, ImU32 colour, ImVec2 pos, float size) {
    const float s = scale;
    // A colour of 0 selects inkSoft, so fully transparent black cannot be asked for here.
    if (colour == 0) colour = palette.inkSoft;
    const float width = textSize(label, false, size).x;
    const Press p = press(widgetId(id), disabledDepth == 0 && openPopupId == 0, pos,
                          ImVec2(pos.x + width, pos.y + lineHeight(size)));
    if (!p.hovered) {
        text(label, colour, false, pos, size);
        return p.fired;
    }
    text(label, palette.accent, false, pos, size);
    const float y = pos.y + lineHeight(size) - 2 * s;
    // The underline wobble is seeded from the label text rather than the id. Links with the same
    // label therefore draw the same underline.
    sketchLine(withAlpha(palette.accent, 0xCC), widgetId(label), ImVec2(pos.x, y), ImVec2(pos.x + width, y), 1.1f * s,
               0);
    return p.fired;
}

bool PaperUI::slider(const char* id, float* value, const char* format, ImVec2 min, ImVec2 max, float lo, float hi) {
    // A null value or a range that is empty, inverted or NaN returns false before anything is
    // drawn.
    if (value == nullptr || !(lo < hi)) return false;
    const float s = scale;
    char valueText[32];
    // The value text is formatted into 32 chars, and longer output is truncated. A null format
    // falls back to whole numbers.
    std::snprintf(valueText, sizeof valueText, format ? format : "%.0f", static_cast<double>(*value));
    const float h = max.y - min.y;
    const float textSizePx = 0.52f * h;
    const float textWidth = textSize(valueText, false, textSizePx).x;
    const float midY = (min.y + max.y) / 2;
    // The track ends 10s before the value text but keeps at least 30s of track. With min.x = 0,
    // max.x = 200, s = 1 and text 40 px wide, right = 150.
    const float right = std::max(max.x - 10 * s - textWidth, min.x + 30 * s);
    // The track ends are inset by the knob radius (0.28h), so the knob at either end stays inside
    // the area.
    const float x0 = min.x + 0.28f * h;
    const float x1 = right - 0.28f * h;

    // The hit area excludes the value text and adds 2s above and below the track.
    const Press p = press(widgetId(id), disabledDepth == 0 && openPopupId == 0, ImVec2(min.x, min.y - 2 * s),
                          ImVec2(right, max.y + 2 * s));
    bool changed = false;
    if (p.held) {  // the drag goes on outside the hit area
        float t = ImGui::GetIO().MousePos.x - x0;
        // A track under one pixel wide skips the division. The raw pixel offset is then clamped,
        // snapping to lo or hi. With x0 = 10, x1 = 140 and the mouse at 75, t = 0.5 and the value
        // is midway.
        if (x1 - x0 >= 1) t /= (x1 - x0);
        const float v = std::clamp(t, 0.0f, 1.0f) * (hi - lo) + lo;
        if (v != *value) {
            *value = v;
            changed = true;
        }
        // While dragging, the UI claims the mouse even when the cursor has left the slider.
        mouseOverUi = true;
    }

    // The knob position is clamped, so an out-of-range value draws at an end without being
    // changed.
    const float f = std::clamp((*value - lo) / (hi - lo), 0.0f, 1.0f);
    const float knobX = x0 + (x1 - x0) * f;
    const uint32_t seed = rectSeed(min, max);
    sketchLine(withAlpha(palette.inkFaint, 0xE6), seed, ImVec2(x0, midY), ImVec2(x1, midY), 1.6f * s, 0);
    // Offsetting the seed gives the filled part a different wobble from the track under it.
    sketchLine(withAlpha(palette.blue, 0xE6), seed + 3, ImVec2(x0, midY), ImVec2(knobX, midY), 2.4f * s, 0);
    const ImVec2 knob(knobX, midY);
    currentList->AddCircleFilled(knob, 0.28f * h, (p.hovered || p.held) ? palette.accentHover : palette.accent);
    currentList->AddCircle(knob, 0.28f * h, palette.accentDark, 0, 1.4f * s);
    // The value text is right-aligned to max.x.
    text(valueText, palette.inkSoft, false, ImVec2(max.x - textWidth, midY - 0.62f * textSizePx), textSizePx);
    return changed;
}

bool PaperUI::sliderInt(const char* id, int* value, int lo, int hi, ImVec2 min, ImVec2 max) {
    // The slider works on a float copy. A null pointer is passed on as null, so slider returns
    // false before *value is read below.
    float copy = value ? static_cast<float>(*value) : 0.0f;
    if (!slider(id, value ? &copy : nullptr, "%.0f", min, max, static_cast<float>(lo), static_cast<float>(hi))) {
        return false;
    }
    // std::lround rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    const long rounded = std::lround(copy);
    // Drags that stay within the same integer report no change.
    if (rounded == *value) return false;
    *value = static_cast<int>(rounded);
    return true;
}

bool PaperUI::dropdown(const char* id, const std::string& label, const std::vector<std::string>& items, int* selected,
                       ImVec2 min, ImVec2 max) {
    const float s = scale;
    const uint32_t wid = widgetId(id);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // boxHovered ignores popups. activeHovered also requires that no popup is open, or that the
    // open one is this dropdown's own.
    const bool boxHovered = disabledDepth == 0 && hovered(min, max);
    const bool activeHovered = boxHovered && (openPopupId == 0 || openPopupId == wid);
    if (activeHovered) mouseOverUi = true;

    // The popup opens below the box, or above it when it would reach the display's bottom.
    const float h = max.y - min.y;
    const float rowHeight = 0.86f * h;
    const float popupHeight = static_cast<float>(items.size()) * rowHeight + 8 * s;
    float top = max.y + 4 * s;
    // For example, with a display 800 tall, s = 1, a box from 670 to 700 and 5 items: rows are
    // 25.8, the popup is 137 tall, and 704 + 137 passes 792. It therefore opens at max(529, 8) =
    // 529, above the box.
    if (top + popupHeight > displaySize().y - 8 * s) top = std::max(min.y - 4 * s - popupHeight, 8 * s);
    const ImVec2 popupMin(min.x, top);
    const ImVec2 popupMax(max.x, top + popupHeight);

    bool changed = false;
    int hoveredRow = -1;
    if (openPopupId == wid && disabledDepth == 0) {
        // Rows are hit-tested on the box's x range, which the popup shares, and only where the
        // current clip rectangle contains the mouse.
        if (insideClip(mouse) && min.x <= mouse.x && mouse.x < max.x) {
            for (size_t i = 0; i < items.size(); ++i) {
                // Rows start 4s below the popup top, matching the padding counted in popupHeight.
                const float rowTop = top + 4 * s + static_cast<float>(i) * rowHeight;
                if (rowTop <= mouse.y && mouse.y < rowTop + rowHeight) hoveredRow = static_cast<int>(i);
            }
        }
        const bool overPopup = popupMin.x <= mouse.x && mouse.x < popupMax.x && popupMin.y <= mouse.y &&
                               mouse.y < popupMax.y;
        if (overPopup) mouseOverUi = true;
        // A click on a row selects it and closes the popup. A click on the popup's padding keeps
        // it open. A click outside both popup and box closes it, while a click on the box is left
        // to the toggle below.
        if (mouseClicked()) {
            if (hoveredRow >= 0) {
                if (selected != nullptr && *selected != hoveredRow) {
                    *selected = hoveredRow;
                    changed = true;
                }
                openPopupId = 0;
            } else if (!overPopup && !boxHovered) {
                openPopupId = 0;
            }
        }
        if (platform::keyPressed(ImGuiKey_Escape, false)) openPopupId = 0;
    }
    // A click on the box toggles this dropdown's popup. Other widgets are blocked until
    // openPopupId returns to 0.
    if (activeHovered && mouseClicked()) openPopupId = openPopupId == wid ? 0 : wid;
    const bool open = openPopupId == wid;

    currentList->AddRectFilled(min, max, withAlpha(palette.highlight, 0xBF), 3 * s);
    if (activeHovered) currentList->AddRectFilled(min, max, withAlpha(palette.ink, 0x0D), 3 * s);
    // The label is clipped to stop 26s short of the right edge, leaving room for the arrow.
    currentList->PushClipRect(ImVec2(min.x + 9 * s, min.y), ImVec2(max.x - 26 * s, max.y), true);
    text(label.c_str(), palette.ink, false, ImVec2(min.x + 9 * s, min.y + (h - 0.44f * h) / 2 - s), 0.44f * h);
    currentList->PopClipRect();
    const float arrowX = max.x - 15 * s;
    const float cy = (min.y + max.y) / 2;
    // The sign of m flips the chevron. The tip sits at cy + m and the arms at cy - 0.6m, so with m
    // = 3.2 the tip points down.
    const float m = open ? -3.2f * s : 3.2f * s;  // down when closed, up when open
    const ImVec2 tip(arrowX, cy + m);
    currentList->AddLine(ImVec2(arrowX - 5 * s, cy - 0.6f * m), tip, palette.inkSoft, 1.6f * s);
    currentList->AddLine(tip, ImVec2(arrowX + 5 * s, cy - 0.6f * m), palette.inkSoft, 1.6f * s);
    sketchRect(currentList, activeHovered ? palette.inkFaint : withAlpha(palette.inkFaint, 0xD9), rectSeed(min, max),
               min, max, 1.2f * s, 0.9f * s);

    if (open && !items.empty()) {
        // Only non-empty lists record a popup. The record holds a copy of the items, the selection
        // (-1 when `selected` is null), the hovered row and the row height.
        popups.push_back(Popup{popupMin, popupMax, items, selected ? *selected : -1, hoveredRow, rowHeight});
    }
    return changed;
}

}  // namespace varnu::ui
