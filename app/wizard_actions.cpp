// The action row of the wizard page (see wizard_page.h): "Build my assets", "Stop" while a
// build runs, "Install a pack..." and the save button, across the page's whole width.

#include <string>
#include <vector>

#include "app/pack_worker.h"
#include "app/wizard_layout.h"
#include "app/wizard_page.h"
#include "ui/paper_ui.h"

namespace varnu::assets {

void startBuild(App& app, const Profile& plan) {
    const std::string gameFolder =
        app.gameInspection.dataFolder.empty() ? app.gamePath.text : app.gameInspection.dataFolder;
    const std::string secondFolder =
        app.secondInspection.dataFolder.empty() ? app.secondPath.text : app.secondInspection.dataFolder;
    const InstallFacts facts = installFacts(app);
    app.job.start(plan, gameFolder, secondFolder, outputFolderOf(app), facts.hasCataclysm, facts.hasLegion);
    app.buildStarted = true;
    app.logFollowsEnd = true;
}

void drawActionRow(App& app, ui::PaperUI& ui, const PageFacts& facts, float minX, float maxX, float y) {
    const float bottom = y + 32 * ui.scale;
    // The layout follows the running flag as read before any click of this frame, so Stop and
    // its room come from the frame after a build starts.
    const ActionRowLayout row = actionRowLayout(minX, maxX, ui.scale, facts.runningNow);
    const bool writable = !facts.busy && facts.overlap.empty();

    if (ui.button("run.build", "Build my assets", false, facts.buildEnabled, ImVec2(row.buildX, y),
                  ImVec2(row.buildX + row.buildW, bottom))) {
        startBuild(app, facts.plan);
    }
    if (facts.runningNow &&
        ui.button("run.stop", "Stop", true, true, ImVec2(row.stopX, y), ImVec2(row.stopX + row.stopW, bottom))) {
        app.job.stop();
    }
    if (ui.button("run.install", "Install a pack...", true, writable, ImVec2(row.installX, y),
                  ImVec2(row.installX + row.installW, bottom))) {
        std::string chosen;
        if (app.browser.open(Browser::Kind::File, "Choose a pack to install", app.outputPath, ".zip", &chosen)) {
            startImport(app, chosen);
        } else {
            app.browseTarget = BrowseTarget::PackFile;
        }
    }
    const std::vector<std::string> built = builtExpansionNames(app.outputPath.text);
    const std::string saveLabel = built.size() > 1 ? "Save all " + std::to_string(built.size()) + " as one pack"
                                                   : "Save what I have as a pack";
    if (ui.button("run.save", saveLabel.c_str(), true, !built.empty() && writable, ImVec2(row.saveX, y),
                  ImVec2(row.saveX + row.saveW, bottom))) {
        startPack(app, facts.plan.id);
    }
}

}  // namespace varnu::assets
