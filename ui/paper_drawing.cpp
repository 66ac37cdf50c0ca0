// PaperUI: paper sheets, the screen dim, framed images and ink tints.

#include <algorithm>

#include "ui/paper_ui.h"

namespace varnu::ui {

namespace {

// The cosine of 45 degrees, used to turn the tape strips diagonally across the corners.
constexpr float kHalfSqrt2 = 0.70710677f;

/// One strip of tape across a corner: a translucent quad with a light and a dark edge.
void drawTape(ImDrawList* list, const ImVec2 (&p)[4], float s) {
    // p[0]–p[1] and p[3]–p[2] are the strip's long edges: one gets a light line and the other a
    // dark line.
    list->AddQuadFilled(p[0], p[1], p[2], p[3], IM_COL32(255, 252, 240, 98));
    list->AddLine(p[0], p[1], IM_COL32(255, 255, 255, 85), s);
    list->AddLine(p[3], p[2], IM_COL32(107, 88, 60, 51), s);
}

}  // namespace

// At s = 1 the widest layer (n = 5) has g = 9 and h = 4.5. It reaches 9 beyond each side, starts
// 0.9 below the top edge and ends 10.8 below the bottom edge, so the shadow lies mostly below the
// sheet.
void PaperUI::drawPaper(ImDrawList* list, bool tape, ImVec2 min, ImVec2 max) {
    const float s = scale;
    // Five shadow layers, widest first, that add up to a soft shadow falling mostly below.
    for (int n = 5; n >= 1; --n) {
        const float g = 1.8f * static_cast<float>(n) * s;
        const float h = 0.9f * static_cast<float>(n) * s;
        list->AddRectFilled(ImVec2(min.x - g, min.y - 0.4f * g + h), ImVec2(max.x + g, max.y + 0.7f * g + h),
                            withAlpha(palette.shadow, 0x0B), 6 * s);
    }
    list->AddRectFilled(min, max, palette.paper, 2 * s);
    const ImU32 clearShade = withAlpha(palette.paperShade, 0);
    // The top colours are transparent and the bottom colours are paperShade, so the lower 70% of
    // the sheet darkens toward its bottom edge.
    list->AddRectFilledMultiColor(ImVec2(min.x, min.y + 0.3f * (max.y - min.y)), max, clearShade, clearShade,
                                  palette.paperShade, palette.paperShade);
    list->AddRect(min, max, palette.edge, 2 * s, 0, s);
    const uint32_t seed = rectSeed(min, max);
    // The inner sketched border lies 8s inside the sheet and the outer one 11.5s outside; the
    // outer one's seed is offset by 4441 so it differs from the inner one's.
    sketchRect(list, palette.ink, seed, shifted(min, 8 * s, 8 * s), shifted(max, -8 * s, -8 * s), 1.7f * s, 0.9f * s);
    sketchRect(list, withAlpha(palette.ink, 0x59), seed + 4441, shifted(min, -11.5f * s, -11.5f * s),
               shifted(max, 11.5f * s, 11.5f * s), 0.9f * s, 0.7f * s);
    if (!tape) return;
    // Each strip is centred on its corner. Its long axis is 2f·√2 = 56s and its width 2|g|·√2 =
    // 17s. The left strip runs along (1, −1) and the right strip along (1, 1).
    const float f = 28 * s * kHalfSqrt2;
    const float g = -8.5f * s * kHalfSqrt2;
    const ImVec2 left = min;
    const ImVec2 leftStrip[4] = {ImVec2(left.x - f + g, left.y + f + g), ImVec2(left.x + f + g, left.y - f + g),
                                 ImVec2(left.x + f - g, left.y - f - g), ImVec2(left.x - f - g, left.y + f - g)};
    const ImVec2 right(max.x, min.y);
    const ImVec2 rightStrip[4] = {ImVec2(right.x - f - g, right.y - f + g), ImVec2(right.x + f - g, right.y + f + g),
                                  ImVec2(right.x + f + g, right.y + f - g), ImVec2(right.x - f + g, right.y - f - g)};
    drawTape(list, leftStrip, s);
    drawTape(list, rightStrip, s);
}

void PaperUI::paperPanel(bool tape, ImVec2 min, ImVec2 max) { drawPaper(currentList, tape, min, max); }

void PaperUI::dimScreen(float amount) {
    uint32_t alpha = 0;
    // Amounts above 1 give full dimming; negative amounts and NaN fail both tests and leave alpha
    // 0. For example, 0.5 gives alpha 127.
    if (amount > 1) alpha = 255;
    else if (amount >= 0) alpha = static_cast<uint32_t>(amount * 255);
    currentList->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, IM_COL32(32, 22, 12, alpha));
}

void PaperUI::framedImage(ImTextureID texture, ImVec2 min, ImVec2 max) {
    const float s = scale;
    ImDrawList* list = currentList;
    // The mat extends 9s beyond the image, and its shadow is offset by (2s, 3s).
    const ImVec2 matMin = shifted(min, -9 * s, -9 * s);
    const ImVec2 matMax = shifted(max, 9 * s, 9 * s);
    list->AddRectFilled(shifted(matMin, 2 * s, 3 * s), shifted(matMax, 2 * s, 3 * s), withAlpha(palette.shadow, 0x38),
                        2 * s);
    list->AddRectFilled(matMin, matMax, palette.paperDeep, 2 * s);
    list->AddImage(texture, min, max, ImVec2(0, 0), ImVec2(1, 1), palette.paperLight);
    if (palette.imageWash > 0) {
        // The wash is rounded to the nearest step, and anything above 1 is opaque.
        const uint32_t wash = palette.imageWash > 1 ? 255 : static_cast<uint32_t>(palette.imageWash * 255 + 0.5f);
        list->AddRectFilled(min, max, withAlpha(palette.paper, wash));
    }
    // The mat's shade creeps a little way in over each edge of the image.
    const float v = std::min(0.25f * std::min(max.y - min.y, max.x - min.x), 12 * s);
    if (v > 0.5f) {
        const ImU32 edge = withAlpha(palette.paperDeep, 0xD9);
        const ImU32 clear = withAlpha(palette.paperDeep, 0);
        list->AddRectFilledMultiColor(min, ImVec2(max.x, min.y + v), edge, edge, clear, clear);
        list->AddRectFilledMultiColor(ImVec2(min.x, max.y - v), max, clear, clear, edge, edge);
        list->AddRectFilledMultiColor(min, ImVec2(min.x + v, max.y), edge, clear, clear, edge);
        list->AddRectFilledMultiColor(ImVec2(max.x - v, min.y), max, clear, edge, edge, clear);
    }
    list->AddRect(matMin, matMax, withAlpha(palette.edge, 0xB3), 2 * s, 0, s);
}

// Each channel is 38% of the ink's channel plus 62% of the requested one. Red ink of 40 with r = 1
// gives 15.2 + 158.1, which becomes 173. Requested values are clamped to 0..1, and NaN counts as
// 0.
ImU32 PaperUI::tintInk(float r, float g, float b) const {
    const auto mix = [](uint32_t ink, float c) {
        if (!(c == c)) c = 0;  // NaN
        const float mixed = static_cast<float>(ink) * 0.38f + std::clamp(c, 0.0f, 1.0f) * 255 * 0.62f;
        return static_cast<uint32_t>(std::clamp(mixed, 0.0f, 255.0f));
    };
    const ImU32 ink = palette.ink;
    // The ink's red channel is read from the low byte and blue from bits 16–23, the order IM_COL32
    // packs them in.
    return IM_COL32(mix(ink & 0xFF, r), mix((ink >> 8) & 0xFF, g), mix((ink >> 16) & 0xFF, b), 255);
}

}  // namespace varnu::ui
