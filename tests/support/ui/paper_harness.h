#pragma once

// Drives a PaperUI frame by frame on a headless Dear ImGui context, for tests of the widget layer
// and of the screens built on it.
//
//   PaperHarness h;
//   h.mouse({50, 50}, true);                        // the button goes down in the next frame
//   h.frame([&](PaperUI& ui) { clicked = ui.button("ok", "OK", true, true, {0, 0}, {100, 40}); });
//   const FrameRecord& drawn = h.last();           // what that frame drew

#include <functional>

#include "tests/support/ui/frame_recorder.h"
#include "tests/support/ui/headless_imgui.h"
#include "ui/paper_ui.h"

namespace varnu::test {

class PaperHarness {
public:
    explicit PaperHarness(ImVec2 displaySize = ImVec2(980, 900));

    HeadlessImGui& gui() { return gui_; }
    ui::PaperUI& ui() { return ui_; }

    /// Sets the mouse for the next frame: where it is and whether the left button is down.
    void mouse(ImVec2 pos, bool down);

    /// One whole frame: Dear ImGui's and PaperUI's begin, `draw`, both ends, then the record of
    /// what was drawn.
    const FrameRecord& frame(const std::function<void(ui::PaperUI&)>& draw, float scale = 1.0f);
    const FrameRecord& last() const { return last_; }

private:
    HeadlessImGui gui_;
    ui::PaperUI ui_;
    FrameRecord last_;
};

}  // namespace varnu::test
