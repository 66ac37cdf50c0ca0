// The run panel of the wizard page (see wizard_page.h), shown once a build has been started in
// this run: the progress bar, the running stage or the end message, and the build log in a
// framed, scrolling panel that follows its end while the build runs, and once more as it ends.

#include <string>
#include <vector>

#include "app/wizard_page.h"
#include "ui/paper_ui.h"

namespace varnu::assets {

namespace {

constexpr float kLogHeight = 190;
constexpr float kLogSize = 13.5f;

/// The stage being run, or once the build has ended, how it ended.
std::string stageLine(const Job& job) {
    std::string line = job.currentStage();
    if (line.empty() && job.finished.load()) {
        line = job.succeeded.load() ? "Done - your assets are ready." : "Finished, but some steps did not complete.";
    }
    return line;
}

}  // namespace

void drawRunPanel(App& app, Column& column) {
    ui::PaperUI& ui = *column.ui;
    const float s = ui.scale;
    const float left = column.left;
    const float right = column.right;

    column.y += 10 * s;
    ui.progress(ImVec2(left, column.y), ImVec2(right, column.y + 12 * s), app.job.progress());
    column.y += (12 + 6) * s;
    ui.text(stageLine(app.job).c_str(), ui.palette.ink, false, ImVec2(left, column.y), 15 * s);

    const float top = column.y + ui.lineHeight(15 * s) + 8 * s;
    const float bottom = top + kLogHeight * s;
    ui.framedBox(ImVec2(left, top), ImVec2(right, bottom));
    // Read before the lines: once the build is seen ended, its log is whole.
    const bool running = app.job.running.load();
    const std::vector<std::string> lines = app.job.logLines();
    const float viewTop = top + 4 * s;
    const float viewBottom = bottom - 4 * s;
    // A build's last lines, its reason and its result, arrive as it ends, and the region learns
    // its content's height a frame late: a log at its end follows it until a frame has laid out
    // every line the ended build wrote. As always, a log scrolled up by the user stays put.
    const bool follow = running || app.logFollowsEnd;
    const float origin = ui.beginScroll("run.log", follow, ImVec2(left + 8 * s, viewTop), ImVec2(right - 4 * s, viewBottom));
    const float h = ui.lineHeight(kLogSize * s);
    for (size_t i = 0; i < lines.size(); ++i) {
        const float lineY = origin + static_cast<float>(i) * h;
        if (lineY + h < viewTop || lineY > viewBottom) continue;  // only the visible lines
        ui.text(lines[i].c_str(), ui.palette.inkSoft, false, ImVec2(left + 8 * s, lineY), kLogSize * s);
    }
    ui.endScroll(origin + static_cast<float>(lines.size()) * h);
    if (!running && lines.size() == app.logLinesLaidOut) app.logFollowsEnd = false;
    app.logLinesLaidOut = lines.size();
    column.y = bottom;
}

}  // namespace varnu::assets
