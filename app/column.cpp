/*
 * Lays out wizard text on a PaperUI. Paragraph wraps body text and moves y down by the drawn
 * height; heading adds fixed spacing, draws the title, underlines it and leaves y below the
 * stroke.
 */
#include "app/column.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/paper_ui.h"

namespace varnu::assets {

namespace {

constexpr float kHeadingSize = 21;
constexpr uint32_t kUnderlineAlpha = 0xD9;

}  // namespace

void Column::paragraph(const char* text, ImU32 colour, float size, float indent) {
    const float s = ui->scale;
    const float x = left + indent * s;
    // wrappedText returns the height it used, so paragraphs stack with no gap between them.
    y += ui->wrappedText(text, colour, ImVec2(x, y), right - x, size * s);
}

void Column::heading(const char* text) {
    const float s = ui->scale;
    const float size = kHeadingSize * s;
    y += 16 * s;
    ui->text(text, ui->palette.ink, true, ImVec2(left, y), size);
    const float underline = y + ui->fontLineHeight(true, size) + 2 * s;
    // The stroke runs 12 s past the text but is clamped to the column's width.
    const float length = std::min(ui->textSize(text, true, size).x + 12 * s, right - left);
    // Seeded from the text, not the position, so a heading that scrolls keeps its stroke.
    const auto seed = static_cast<uint32_t>(std::hash<std::string>{}(text));
    ui->sketchUnderline(ui::withAlpha(ui->palette.accent, kUnderlineAlpha), seed, ImVec2(left, underline),
                        ImVec2(left + length, underline), 1.4f * s);
    y = underline + 12 * s;
}

}  // namespace varnu::assets
