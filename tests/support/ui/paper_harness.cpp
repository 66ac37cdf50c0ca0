/*
 * Runs one PaperUI frame inside one headless Dear ImGui frame, ImGui beginning first and ending
 * last, and keeps what it drew.
 */
#include "tests/support/ui/paper_harness.h"

namespace varnu::test {

PaperHarness::PaperHarness(ImVec2 displaySize) : gui_(displaySize) {}

void PaperHarness::mouse(ImVec2 pos, bool down) {
    gui_.input().mousePos = pos;
    gui_.input().mouseDown = down;
}

const FrameRecord& PaperHarness::frame(const std::function<void(ui::PaperUI&)>& draw, float scale) {
    gui_.newFrame();
    // PaperUI gets the same time step just given to Dear ImGui.
    ui_.beginFrame(ImGui::GetIO().DeltaTime, scale);
    draw(ui_);
    ui_.endFrame();
    gui_.endFrame();
    last_ = recordFrame();
    return last_;
}

}  // namespace varnu::test
