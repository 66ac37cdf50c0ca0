// Questions 1 and 3 and section 4 of the wizard page (see wizard_page.h).
//
// Index
//   Question 1   the game folder, the output folder and what it already holds
//   Question 3   the updates and the second installation they need, with "Check it"
//   Section 4    the stages of the plan

#include <algorithm>
#include <string>
#include <vector>

#include "app/expansion_inventory.h"
#include "app/path_field.h"
#include "app/wizard_page.h"
#include "assets/game_tables.h"
#include "assets/stage_rows.h"
#include "ui/paper_ui.h"

namespace varnu::assets {

namespace {

// Unscaled, like the page's other sizes: drawSecondInstallBlock multiplies it by ui.scale to
// indent its nested column, and it is passed as is to paragraph as a line's indent.
constexpr float kIndent = 27;  // a line that belongs to the row above it
// Side of an update's checkbox before scaling; each update row moves y down by this plus 3.
constexpr float kTickSize = 17;

// Any need other than Cataclysm gets the Legion label, so this is only meant for the two needs
// that reach a second-installation block; Need::None updates never get that far.
const char* secondLabel(int32_t need) {
    return need == Need::Cataclysm ? "Your Cataclysm installation" : "Your Legion (or later) installation";
}

}  // namespace

// ---- Question 1 ------------------------------------------------------------------------------

void drawGameQuestion(App& app, Column& column) {
    ui::PaperUI& ui = *column.ui;
    const ui::PaperUI::Palette& colours = ui.palette;
    const float s = ui.scale;
    column.heading("1.  Which game's assets do you want to use?");
    drawPathField(app, column, "game", "The World of Warcraft installation to take them from", app.gamePath,
                  "Choose the World of Warcraft installation to use", BrowseTarget::GameFolder);
    // When the inspection has a message it replaces the drag hint; the message is green only when
    // the folder was found to be an MPQ game, and any other status shows it in the darker accent.
    if (!app.gameInspection.message.empty()) {
        const bool found = app.gameInspection.status == InstallStatus::MpqGame;
        column.paragraph(app.gameInspection.message.c_str(), found ? colours.green : colours.accentDark, 15, 0);
    } else {
        column.paragraph("You can also drag the folder onto this window.", colours.inkSoft, 13.5f, 0);
    }

    column.y += 10 * s;
    drawPathField(app, column, "output", "Where the assets should go", app.outputPath,
                  "Choose where to put the built assets", BrowseTarget::OutputFolder);
    // One scan a frame serves both the lines and the count of usable games.
    const ExpansionList list = scanExpansions(app.outputPath.text);
    // Entries that hold content but are not usable still get a line, so usable can be lower than
    // lines.size(): one usable game plus one partial one gives two lines and usable 1, which picks
    // the "build another" sentence.
    std::vector<std::string> lines;
    size_t usable = 0;
    for (const ExpansionInfo& entry : list.entries) {
        if (entry.usable()) ++usable;
        if (entry.usable() || entry.hasContent) lines.push_back(expansionStatusLine(entry));
    }
    // With no entry usable or holding content, the folder counts as empty and the function ends
    // before the "Already here" block.
    if (lines.empty()) {
        column.paragraph("Nothing built here yet. This is where the client looks for its assets.", colours.inkSoft,
                         13.5f, 0);
        return;
    }
    column.paragraph("Already here:", colours.green, 15, 0);
    for (const std::string& line : lines) {
        // An empty status line is skipped rather than drawn blank, though it still kept lines
        // non-empty above.
        if (!line.empty()) column.paragraph(line.c_str(), colours.inkSoft, 13.5f, kIndent);
    }
    // Two or more usable games get the login-screen sentence; zero or one gets the invitation to
    // build another, even when every line is an unusable entry.
    if (usable > 1) {
        column.paragraph("The client offers all of them at its login screen.", colours.inkSoft, 13.5f, 0);
    } else {
        column.paragraph("Build another game into this same folder and you can choose between them when the "
                         "client starts.",
                         colours.inkSoft, 13.5f, 0);
    }
}

// ---- Question 3 ------------------------------------------------------------------------------

namespace {

/// "Check it" beside its sentence, for a Legion-or-later installation not yet read.
void drawCheckRow(App& app, Column& sub) {
    ui::PaperUI& ui = *sub.ui;
    const float s = ui.scale;
    // Row height: the button is as wide as its label at 0.44 of this height plus 36 units, and the
    // hint starts 12 units after it, centred on the row.
    const float h = 32 * s;
    const float w = ui.textSize("Check it", false, 0.44f * h).x + 36 * s;
    // The click acts only while the inspection still reports a CASC install; otherwise the button
    // is drawn but does nothing.
    if (ui.button("second.check", "Check it", true, true, ImVec2(sub.left, sub.y), ImVec2(sub.left + w, sub.y + h)) &&
        app.secondInspection.status == InstallStatus::CascInstall) {
        // A stale error must never stand beside a later success.
        app.secondCheckMessage.clear();
        // The result becomes secondChecked, and once it is true this row is no longer drawn; a
        // false result keeps the row with the message under it.
        app.secondChecked = app.secondInspection.checkCascStorage(&app.secondCheckMessage);
    }
    ui.text("Reads its file table - about a second.", ui.palette.inkSoft, false,
            ImVec2(sub.left + w + 12 * s, sub.y + (h - 13.5f * s) / 2), 13.5f * s);
    sub.y += h + 6 * s;
}

/// The second installation's folder row with what is known of it, under an update that needs it.
void drawSecondInstallBlock(App& app, Column& column, int32_t need, bool met, const std::string& why) {
    ui::PaperUI& ui = *column.ui;
    const ui::PaperUI::Palette& colours = ui.palette;
    const float s = ui.scale;
    // A nested column indented by kIndent keeps the block under its update; its y is copied back
    // to the outer column at the end, plus an 8-unit gap.
    Column sub{&ui, column.left + kIndent * s, column.right, column.y + 4 * s};
    // The reason appears only when the need is unmet and needMet gave one.
    if (!met && !why.empty()) sub.paragraph(why.c_str(), colours.accentDark, 15, 0);
    drawPathField(app, sub, "second", secondLabel(need), app.secondPath, "Choose the installation to take art from",
                  BrowseTarget::SecondInstall);
    if (!app.secondInspection.message.empty()) {
        sub.paragraph(app.secondInspection.message.c_str(), colours.inkSoft, 13.5f, 0);
    }
    // "Check it" is offered only for a Legion need that is already met and not yet checked.
    if (met && need == Need::LegionOrLater && !app.secondChecked) drawCheckRow(app, sub);
    // The check's message stays after secondChecked is set, so the last check's outcome remains
    // beside the folder.
    if (need == Need::LegionOrLater && !app.secondCheckMessage.empty()) {
        sub.paragraph(app.secondCheckMessage.c_str(), colours.accent, 15, 0);
    }
    column.y = sub.y + 8 * s;
}

}  // namespace

void drawUpdatesQuestion(App& app, Column& column) {
    // Question 3 is drawn only when gameId names a table game and the game folder was inspected as
    // an MPQ game; otherwise nothing is drawn and column.y is left as it was.
    const GameEntry* game = findGame(app.gameId);
    if (game == nullptr || app.gameInspection.status != InstallStatus::MpqGame) return;
    ui::PaperUI& ui = *column.ui;
    const ui::PaperUI::Palette& colours = ui.palette;
    const float s = ui.scale;
    column.heading("3.  Do you want updated assets?");
    column.paragraph("Optional. Everything here is on top of the game above, and each one can be left off.",
                     colours.inkSoft, 13.5f, 0);
    column.y += 8 * s;

    // The need of the last block drawn, so updates that share a need show one folder row: with the
    // table's two Legion updates in a row, the second gets a "same installation" line. Need::None
    // updates never reset it.
    int32_t lastNeed = Need::None;
    for (const UpdateEntry& update : updates()) {
        // Updates whose excludedGames list this game's id are left out; the Cataclysm trees update
        // is not offered for the cata game.
        if (!update.appliesTo(*game)) continue;
        // Read afresh for each update: a folder row above may have re-examined the folders.
        const InstallFacts facts = installFacts(app);
        std::string why;
        // why receives needMet's reason, which the second-installation block shows when the need
        // is unmet.
        const bool met = needMet(update.need, facts.gameReady, facts.hasCataclysm, facts.hasLegion, &why);
        // A tick is the update's id in app.updateIds; the box's state is read from that list each
        // frame.
        const auto found = std::find(app.updateIds.begin(), app.updateIds.end(), update.id);
        bool ticked = found != app.updateIds.end();
        // The box is enabled only when the need is met, so a disabled box leaves an earlier tick
        // in the list. Ticking appends the id; unticking erases the entry found above.
        if (ui.checkbox(("upgrade." + update.id).c_str(), update.title.c_str(), &ticked, met,
                        ImVec2(column.left, column.y), kTickSize * s)) {
            if (ticked) {
                app.updateIds.push_back(update.id);
            } else if (found != app.updateIds.end()) {
                app.updateIds.erase(found);
            }
        }
        column.y += (3 + kTickSize) * s;
        if (!update.summary.empty()) column.paragraph(update.summary.c_str(), colours.inkSoft, 13.5f, kIndent);

        // Updates that need nothing have no folder row, only a gap.
        if (update.need == Need::None) {
            column.y += 8 * s;
            continue;
        }
        // A repeat of the previous block's need points back to the folder row above, rather than
        // drawing it again with the same "second" ids.
        if (update.need == lastNeed) {
            column.paragraph(lastNeed == Need::LegionOrLater ? "Uses the same Legion installation as above."
                                                             : "Uses the same Cataclysm installation as above.",
                             colours.inkSoft, 13.5f, kIndent);
            column.y += 8 * s;
            continue;
        }
        drawSecondInstallBlock(app, column, update.need, met, why);
        lastNeed = update.need;
    }
}

// ---- Section 4 -------------------------------------------------------------------------------

void drawPlanSection(App& app, Column& column) {
    const GameEntry* game = findGame(app.gameId);
    // The same gate as question 3: no recognised MPQ game, no section.
    if (game == nullptr || app.gameInspection.status != InstallStatus::MpqGame) return;
    ui::PaperUI& ui = *column.ui;
    const ui::PaperUI::Palette& colours = ui.palette;
    // The plan is rebuilt each frame from the ticked ids, so ticks made in question 3 are
    // reflected here.
    const Profile plan = buildProfile(*game, app.updateIds);
    column.heading("4.  What will happen");
    const InstallFacts facts = installFacts(app);
    // Rows marked unavailable are listed greyed, with " - skipped, " and their note, rather than
    // dropped, so the numbering stays continuous.
    const std::vector<StageRow> rows = makeStageRows(plan, facts.hasCataclysm, facts.hasLegion);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Numbering is 1-based: the third row reads "3. " before its name.
        const std::string text = std::to_string(i + 1) + ". " + rows[i].name;
        if (rows[i].unavailable) {
            column.paragraph((text + "   - skipped, " + rows[i].note).c_str(), colours.inkSoft, 13.5f, 8);
        } else {
            column.paragraph(text.c_str(), colours.ink, 15, 8);
        }
    }
    column.y += 6 * ui.scale;
    const std::string time = "About " + std::to_string(plan.totalMinutes()) +
                             " minutes. Nothing is written into your game install.";
    column.paragraph(time.c_str(), colours.inkSoft, 13.5f, 0);
}

}  // namespace varnu::assets
