#pragma once

// The window mode of varnu_assets: one resizable window titled "Varnu Asset Manager" showing
// the wizard page on a sheet of paper, until the window is closed.
//
//   start-up   SDL video (on the drivers of the display variables set, unless SDL_VIDEODRIVER
//              names some or a screenshot is asked for: videoDriversFor), the window (sized by
//              windowSizeFor), a renderer (SDL's default, else "software") with vsync, the
//              Dear ImGui context without an ini file; the App with its default output folder
//              and the fields from the command line; the game fonts; the two Dear ImGui
//              backends; both installation folders inspected once
//   each pass  every pending event (to Dear ImGui first; quit, close request, dropped folder),
//              the page drawn through PaperUI, text input switched as the page wants it, the
//              render scale set, the frame cleared, drawn and presented; vsync is the only pacing
//   shut-down  the build job and the pack worker asked to stop, the backends, the context, the
//              renderer and the window closed and SDL quit; the App goes last, and its
//              destructor waits for the pack thread and the job thread, so a process whose
//              extraction is under way outlives its window until the extraction is through
//
// A start-up failure is reported on standard error and in a message box, with exit code 1; with no
// display to open the window on, the one line of noDisplayLine, on standard error only.
// Everything here runs on the UI thread, folder inspection included.

#include <cstdint>

struct ImGuiContext;
struct SDL_Renderer;
struct SDL_Window;

namespace varnu::ui {
class PaperUI;
}

namespace varnu::assets {

class App;

constexpr const char* kWindowTitle = "Varnu Asset Manager";
constexpr const char* kWindowSubtitle =
    "Builds the assets this client reads out of a World of Warcraft install you own. Nothing is written into "
    "the install itself.";

/// Writes the message and a line feed to standard error, then shows it in an error message box
/// titled kWindowTitle; returns when the box is closed (at once when none can be shown).
void reportStartupError(const char* message);

/// What the window mode holds while the window is open.
struct WindowSession {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    ImGuiContext* context = nullptr;
    bool backendsStarted = false;
    const char* screenshotPath = nullptr;  // the screenshot mode's path; null when it is off
    uint32_t frameCount = 0;               // frames drawn in the screenshot mode
};

/// SDL video, the window, its renderer with vsync and the Dear ImGui context. On a failure it
/// reports it, closes what it opened and returns false: also when there is no display to open the
/// window on (videoDriversFor), which no SDL driver the user did not name is let to hide.
bool openWindow(WindowSession& session);

/// Starts Dear ImGui's two backends, once the fonts are in the atlas.
void startBackends(WindowSession& session);

/// One pass of the frame loop: the pending events, then one frame drawn and presented (in the
/// screenshot mode the eighth is written first). True when the loop ends: a quit or a close
/// request arrived in this pass, or the screenshot frame was reached.
bool runFramePass(WindowSession& session, App& app, ui::PaperUI& ui);

/// The page of one Dear ImGui frame, between PaperUI's beginFrame and endFrame: the sheet of
/// paper, the title, the subtitle and the wizard below them.
void drawPage(ui::PaperUI& ui, App& app);

/// Shuts the backends, the context, the renderer and the window down and quits SDL.
void closeWindow(WindowSession& session);

/// The whole window mode over the command line; the exit code, 0 or 1.
int runWindow(int argc, const char* const* argv);

}  // namespace varnu::assets
