// PaperUI scrolling: the per-id scroll states, vertical scroll regions that may follow their end,
// the draggable scrollbar and the virtualised list box.

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/paper_ui.h"

namespace varnu::ui {

namespace {

constexpr float kWheelStep = 40.0f;      // pixels (times s) per wheel notch in a scroll region
constexpr float kListWheelRows = 2.0f;   // rows per wheel notch in a list box
constexpr float kMinThumb = 26.0f;       // the shortest scrollbar thumb, times s

}  // namespace

PaperUI::ScrollState& PaperUI::scrollState(uint32_t id) {
    for (ScrollState& state : scrollStates) {
        if (state.id == id) return state;
    }
    ScrollState fresh;
    fresh.id = id;
    scrollStates.push_back(fresh);
    return scrollStates.back();
}

float PaperUI::beginScroll(const char* idText, bool followEnd, ImVec2 min, ImVec2 max) {
    const float s = scale;
    const uint32_t id = widgetId(idText);
    ScrollState& st = scrollState(id);
    const float view = std::max(1.0f, max.y - min.y);
    const float newMax = std::max(0.0f, st.contentHeight - view);  // from the previous frame's content

    const float wheel = ImGui::GetIO().MouseWheel;
    if (disabledDepth == 0 && openPopupId == 0 && wheel != 0 && hovered(min, max)) st.scroll -= kWheelStep * s * wheel;

    // A region that was at its end stays there as its content grows; scrolling up by more than
    // s detaches it, scrolling back down attaches it again.
    if (followEnd && st.scroll >= st.maxScroll - s) st.scroll = newMax;
    else st.scroll = std::clamp(st.scroll, 0.0f, newMax);
    st.maxScroll = newMax;

    ClipFrame frame;
    frame.id = id;
    frame.min = min;
    frame.max = max;
    frame.originY = min.y - st.scroll;
    frame.savedClipActive = clipActive;
    frame.savedClipRect = clipRect;
    clipStack.push_back(frame);
    if (clipActive) {
        clipRect = ImVec4(std::max(clipRect.x, min.x), std::max(clipRect.y, min.y), std::min(clipRect.z, max.x),
                          std::min(clipRect.w, max.y));
    } else {
        clipRect = ImVec4(min.x, min.y, max.x, max.y);
    }
    clipActive = true;
    currentList->PushClipRect(min, max, true);
    return frame.originY;
}

void PaperUI::endScroll(float contentBottom) {
    if (clipStack.empty()) return;
    const ClipFrame frame = clipStack.back();
    clipStack.pop_back();
    currentList->PopClipRect();
    clipActive = frame.savedClipActive;
    clipRect = frame.savedClipRect;
    ScrollState& st = scrollState(frame.id);
    st.contentHeight = std::max(0.0f, contentBottom - frame.originY);
    scrollbar(frame.id, st, frame.min, frame.max, st.contentHeight);
}

void PaperUI::scrollbar(uint32_t id, ScrollState& st, ImVec2 min, ImVec2 max, float contentHeight) {
    const float s = scale;
    const float view = std::max(1.0f, max.y - min.y);
    const float overflow = contentHeight - view;
    if (!(overflow > 0)) return;

    const float x = max.x - 6 * s;
    const float top = min.y + 4 * s;
    const float bottom = max.y - 4 * s;
    const float trackLen = std::max(1.0f, bottom - top);
    const float thumbLen = std::max(view / contentHeight * trackLen, kMinThumb * s);

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (disabledDepth == 0 && openPopupId == 0 && hovered(ImVec2(x - 5 * s, min.y), max) && mouseClicked()) {
        pressedId = id;
    }
    // The thumb's centre follows the mouse; a click on the track jumps it there.
    if (pressedId == id && ImGui::IsMouseDown(0)) {
        float t = mouse.y - top - thumbLen / 2;
        if (trackLen - thumbLen >= 1) t /= trackLen - thumbLen;
        st.scroll = std::clamp(t, 0.0f, 1.0f) * overflow;
        mouseOverUi = true;
    }

    sketchLine(withAlpha(palette.inkFaint, 0x80), id + 77, ImVec2(x, top), ImVec2(x, bottom), 1.2f * s, 0);
    // The scroll may still be the last frame's, beyond a content that has since shrunk.
    const float y0 = top + std::clamp(st.scroll / overflow, 0.0f, 1.0f) * (trackLen - thumbLen);
    currentList->AddRectFilled(ImVec2(x - 2.5f * s, y0), ImVec2(x + 2.5f * s, y0 + thumbLen),
                               withAlpha(palette.accent, 0xCC), 2.5f * s);
}

ListBoxResult PaperUI::listBox(const char* idText, int count, int selected, const RowDrawer& draw, ImVec2 min,
                               ImVec2 max, float rowHeight) {
    if (!draw) throw std::bad_function_call();
    const float s = scale;
    const uint32_t id = widgetId(idText);
    ScrollState& st = scrollState(id);
    ListBoxResult result;
    // Rows without a height cannot be laid out (nor divided by): such a list shows none.
    const int rows = rowHeight > 0 ? std::max(count, 0) : 0;
    const float content = static_cast<float>(rows) * rowHeight;
    const float view = std::max(1.0f, max.y - min.y);
    const float maxScroll = std::max(0.0f, content - view);

    const bool listHovered = disabledDepth == 0 && openPopupId == 0 && hovered(min, max);
    if (listHovered) {
        mouseOverUi = true;
        st.scroll -= ImGui::GetIO().MouseWheel * rowHeight * kListWheelRows;
    }
    // Only a change of the selection scrolls; afterwards the user may scroll it out of view.
    if (selected != st.lastSelected) {
        st.lastSelected = selected;
        if (selected >= 0) {
            const float rowTop = static_cast<float>(selected) * rowHeight;
            st.scroll = std::min(rowTop, st.scroll);
            if (rowTop + rowHeight > view + st.scroll) st.scroll = rowTop + rowHeight - view;
        }
    }
    st.scroll = std::clamp(st.scroll, 0.0f, maxScroll);
    currentList->PushClipRect(min, max, true);

    const int first = rows > 0 ? std::max(0, static_cast<int>(std::floor(st.scroll / rowHeight))) : 0;
    const int last = rows > 0 ? static_cast<int>(std::min<double>(rows - 1.0, std::floor((view + st.scroll) / rowHeight)))
                              : -1;
    for (int i = first; i <= last; ++i) {
        const float rowTop = min.y - st.scroll + static_cast<float>(i) * rowHeight;
        const ImVec2 rowMin(min.x, rowTop);
        const ImVec2 rowMax(max.x, rowTop + rowHeight);
        const bool rowHovered = listHovered && hovered(rowMin, rowMax);
        const ImVec2 insetMin(min.x + 2 * s, rowTop + s);
        const ImVec2 insetMax(max.x - 2 * s, rowTop + rowHeight - s);
        if (i == selected) currentList->AddRectFilled(insetMin, insetMax, palette.selection, 2 * s);
        else if (rowHovered) currentList->AddRectFilled(insetMin, insetMax, withAlpha(palette.ink, 0x0D), 2 * s);
        if (i > 0) {
            sketchLine(withAlpha(palette.inkFaint, 0x59), id + static_cast<uint32_t>(i), ImVec2(min.x + 6 * s, rowTop),
                       ImVec2(max.x - 6 * s, rowTop), 0.9f * s, 0);
        }
        draw(i, rowMin, rowMax, i == selected, rowHovered);
        if (!rowHovered) continue;
        result.hovered = i;
        if (mouseClicked()) {
            result.clicked = i;
            if (ImGui::GetMouseClickedCount(0) >= 2) result.doubleClicked = i;
        }
    }

    currentList->PopClipRect();
    scrollbar(id, st, min, max, content);
    return result;
}

}  // namespace varnu::ui
