// App::draw: the frame of the wizard page (see wizard_page.h for the other regions).
//
// Index
//   Facts        what the installations hold and what the action row decides by
//   Question 2   the game the server runs
//   The frame    the split of the height, the questions, the separator, the bottom rows and
//                where the browser's chosen path goes

#include "app/wizard_page.h"

#include <mutex>
#include <string>

#include "app/output_guard.h"
#include "app/pack_worker.h"
#include "app/wizard_layout.h"
#include "assets/game_tables.h"
#include "ui/paper_ui.h"

namespace varnu::assets {

// ---- Facts -----------------------------------------------------------------------------------

InstallFacts installFacts(const App& app) {
    InstallFacts facts;
    facts.gameReady = app.gameInspection.status == InstallStatus::MpqGame;
    facts.hasCataclysm = app.secondInspection.status == InstallStatus::MpqGame;
    facts.hasLegion = app.secondInspection.status == InstallStatus::CascInstall;
    return facts;
}

namespace {

/// The output folder a build or a pack would write into, against both installation fields.
std::string overlapOf(const App& app) {
    return outputOverlapReason(outputFolderOf(app), app.gamePath.text, app.secondPath.text);
}

std::string workerStatusOf(App& app) {
    std::lock_guard<std::mutex> lock(app.workerMutex);
    return app.workerStatus;
}

}  // namespace

PageFacts pageFacts(const App& app) {
    PageFacts facts;
    const GameEntry* game = findGame(app.gameId);
    facts.gameFound = game != nullptr;
    if (game != nullptr) facts.plan = buildProfile(*game, app.updateIds);
    facts.runningNow = app.job.running.load();
    facts.busy = facts.runningNow || app.packing.load() || app.installing.load();
    facts.overlap = overlapOf(app);
    const InstallFacts installs = installFacts(app);
    facts.buildEnabled = facts.gameFound && !facts.busy && facts.overlap.empty() &&
                         canBuild(facts.plan, installs.gameReady, installs.hasCataclysm, installs.hasLegion, nullptr);
    return facts;
}

// ---- Question 2 ------------------------------------------------------------------------------

namespace {

void drawServerQuestion(App& app, Column& column) {
    ui::PaperUI& ui = *column.ui;
    const float s = ui.scale;
    column.heading("2.  Which game does your server run?");
    if (app.gameInspection.status != InstallStatus::MpqGame) {
        column.paragraph("Choose the installation above first.", ui.palette.inkSoft, 13.5f, 0);
        return;
    }
    // Once per run: a later folder never overrides the game the user has chosen since.
    if (!app.gameIdTaken && !app.gameInspection.expansion.empty()) {
        app.gameId = app.gameInspection.expansion;
        app.gameIdTaken = true;
    }
    for (const GameEntry& game : games()) {
        std::string label = game.name + "   " + game.version;
        if (game.id == app.gameInspection.expansion) label += "     (this is what you pointed at)";
        if (ui.radio(("base." + game.id).c_str(), label.c_str(), app.gameId == game.id, true,
                     ImVec2(column.left, column.y), 17 * s)) {
            app.gameId = game.id;
        }
        column.y += (17 + 3) * s;
        if (!game.description.empty()) column.paragraph(game.description.c_str(), ui.palette.inkSoft, 13.5f, 27);
        column.y += 6 * s;
    }
}

}  // namespace

// ---- The frame -------------------------------------------------------------------------------

void App::draw(ui::PaperUI& ui, ImVec2 min, ImVec2 max) {
    const float s = ui.scale;
    const float width = max.x - min.x;
    const bool browserWasOpen = browser.isOpen;
    if (browserWasOpen) ui.beginDisabled();

    // The bottom rows are placed for what is known now; a status the worker posts while this
    // frame draws moves them in the next one.
    BottomRows bottom;
    const std::string reservedOverlap = overlapOf(*this);
    if (!reservedOverlap.empty()) bottom.guardHeight = ui.measureWrapped(reservedOverlap.c_str(), width, 13.5f * s);
    const std::string reservedStatus = workerStatusOf(*this);
    if (!reservedStatus.empty()) bottom.statusHeight = ui.measureWrapped(reservedStatus.c_str(), width, 13.5f * s);
    bottom.buildStarted = buildStarted;
    bottom.stageLineHeight = ui.lineHeight(15 * s);
    const float y = questionsBottom(min.y, max.y, bottomReserve(s, bottom), s);

    // The questions, with room for the scroll bar on the right.
    Column questions{&ui, min.x, max.x - 16 * s, ui.beginScroll("assets.questions", false, min, ImVec2(max.x, y))};
    drawGameQuestion(*this, questions);
    drawServerQuestion(*this, questions);
    drawUpdatesQuestion(*this, questions);
    drawPlanSection(*this, questions);
    questions.y += 8 * s;
    ui.endScroll(questions.y);

    ui.sketchLine(ui::withAlpha(ui.palette.inkFaint, 0xB3), 0x5EED, ImVec2(min.x, y + 8 * s), ImVec2(max.x, y + 8 * s),
                  1 * s, 0);

    // Read after the questions, which may have changed the folders, the game or the updates.
    const PageFacts facts = pageFacts(*this);
    drawActionRow(*this, ui, facts, min.x, max.x, y + 16 * s);

    Column rows{&ui, min.x, max.x, y + (16 + 32) * s};
    if (!facts.overlap.empty()) {
        rows.y += 6 * s;
        rows.paragraph(facts.overlap.c_str(), ui.palette.accentDark, 13.5f, 0);
    }
    const std::string status = workerStatusOf(*this);
    if (!status.empty()) {
        rows.y += 6 * s;
        rows.paragraph(status.c_str(), ui.palette.inkSoft, 13.5f, 0);
    }
    if (buildStarted) drawRunPanel(*this, rows);
    if (browserWasOpen) ui.endDisabled();

    std::string chosen;
    if (browser.draw(ui, &chosen)) {
        switch (browseTarget) {
            case BrowseTarget::GameFolder:
                gamePath.setText(chosen);
                examineGameFolder();
                break;
            case BrowseTarget::SecondInstall:
                secondPath.setText(chosen);
                examineGameFolder();
                break;
            case BrowseTarget::PackFile:
                // A folder dropped on the window while the browser was open may have made the
                // output folder overlap an installation since the button was pressed.
                if (overlapOf(*this).empty()) startImport(*this, chosen);
                break;
            case BrowseTarget::OutputFolder:
                outputPath.setText(chosen);
                break;
            case BrowseTarget::None:
                break;
        }
        browseTarget = BrowseTarget::None;
    }
}

}  // namespace varnu::assets
