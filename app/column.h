#pragma once

// Column: the vertical layout cursor the wizard page is written with. Each row drawn on it
// advances `y`; a new Column is made for each drawn region. Sizes handed to it are in units of
// the UI scale s (the PaperUI's `scale`): a size of 15 draws at 15 x scale pixels.
//
// UI thread only.

#include <imgui.h>

namespace varnu::ui {
class PaperUI;
}

namespace varnu::assets {

struct Column {
    ui::PaperUI* ui = nullptr;  // drawn with; not owned
    float left = 0;             // pixels
    float right = 0;            // pixels
    float y = 0;                // top of the next row, pixels

    /// The text word-wrapped in the body font between left + indent and right, at `size`;
    /// `y` moves down by its height, with no spacing after it.
    void paragraph(const char* text, ImU32 colour, float size, float indent);
    /// A section heading in the title font with a pencil underline that keeps its wobble from
    /// frame to frame, no wider than the column; `y` moves below it.
    void heading(const char* text);
};

}  // namespace varnu::assets
