#pragma once

// The wizard page, App::draw, in the files of its regions:
//
//   wizard_page.cpp       the frame: the split of the height, the questions' scroll region with
//                         question 2, the separator, the lines under the action row, and where
//                         the browser's chosen path goes
//   wizard_questions.cpp  question 1 (the game and output folders), question 3 (the updates and
//                         the second installation) and section 4 (what the build will do)
//   wizard_actions.cpp    the action row and starting a build
//   wizard_run_panel.cpp  the progress bar, the stage or end line and the build log
//   wizard_layout.h       the layout arithmetic, drawn nowhere
//   output_guard.h        why the output folder cannot be used
//
// Everything is rebuilt every frame from the App's fields and the services it calls; nothing
// is cached between frames. UI thread only.

#include <string>

#include "app/app.h"
#include "app/column.h"
#include "assets/profile.h"

namespace varnu::assets {

/// What the two installation folders hold, as every need of a plan is judged.
struct InstallFacts {
    bool gameReady = false;     // the game folder holds MPQ archives
    bool hasCataclysm = false;  // the second installation holds MPQ archives
    bool hasLegion = false;     // the second installation is a later client's CASC storage
};
InstallFacts installFacts(const App& app);

/// What the action row decides by, read once a frame after the questions are drawn.
struct PageFacts {
    bool gameFound = false;  // gameId names a game of the table
    Profile plan;            // that game with the ticked updates; empty without a game
    bool runningNow = false;
    bool busy = false;          // a build runs, or a pack is being saved or installed
    bool buildEnabled = false;  // a game, every need met, nothing busy, the output folder usable
    std::string overlap;        // why the output folder cannot be used; empty when it can
};
PageFacts pageFacts(const App& app);

/// Question 1: the game folder with what inspecting it found, and the output folder with what
/// it already holds.
void drawGameQuestion(App& app, Column& column);
/// Question 3: the updates offered for the chosen game, each with the second installation it
/// needs; nothing without a recognised game.
void drawUpdatesQuestion(App& app, Column& column);
/// Section 4: the stages of the plan and its time; nothing without a recognised game.
void drawPlanSection(App& app, Column& column);

/// What "Build my assets" does: starts a build of `plan` with the folders as the fields and
/// inspections give them, and shows the run panel from then on.
void startBuild(App& app, const Profile& plan);

/// The action row from minX to maxX with its top at y, acting on its clicks.
void drawActionRow(App& app, ui::PaperUI& ui, const PageFacts& facts, float minX, float maxX, float y);

/// The progress bar, the stage or end line and the framed log, from the column's y down.
void drawRunPanel(App& app, Column& column);

}  // namespace varnu::assets
