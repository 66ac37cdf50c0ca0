#include "app/window.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <SDL.h>
#include <imgui.h>

#include "app/app.h"
#include "app/game_fonts.h"
#include "app/screenshot.h"
#include "app/window_setup.h"
#include "ui/paper_ui.h"
#include "ui/platform_layer.h"

namespace varnu::assets {

namespace platform = ui::platform;

namespace {

// The page's frame, in units of the UI scale: the sheet's margin to the window's edge, the
// inset of the text from the sheet's edge, the room above the title and below the wizard.
constexpr float kSheetMargin = 14.0f;
constexpr float kTextInset = 34.0f;
constexpr float kTitleTop = 26.0f;
constexpr float kTitleSize = 30.0f;
constexpr float kSubtitleGap = 6.0f;
constexpr float kSubtitleSize = 14.5f;
constexpr float kWizardGap = 4.0f;
constexpr float kBottomRoom = 26.0f;

/// The brown behind the sheet, where the window shows past it.
constexpr Uint8 kClearColour[] = {58, 44, 30, 255};

/// reportStartupError of the stage that failed and SDL's words for why.
void reportSdlFailure(const char* what) { reportStartupError((std::string(what) + SDL_GetError()).c_str()); }

/// Hands every pending event to Dear ImGui, then acts on it; true when the window is to close.
bool pollEvents(const WindowSession& session, App& app) {
    bool quit = false;
    const uint32_t windowId = SDL_GetWindowID(session.window);
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        platform::processEvent(event);
        const platform::WindowEvent seen = platform::takeWindowEvent(event);
        switch (seen.kind) {
        case platform::WindowEvent::Kind::Quit:
            quit = true;
            break;
        case platform::WindowEvent::Kind::CloseRequested:
            if (seen.windowId == windowId) quit = true;
            break;
        case platform::WindowEvent::Kind::DroppedFile:
            app.gamePath.setText(seen.path);
            app.examineGameFolder();
            break;
        case platform::WindowEvent::Kind::Other:
            break;
        }
    }
    return quit;
}

/// Draws with as many output pixels per window unit as the display has (a high-density display
/// has more than one), never fewer than one.
void setRenderScale(const WindowSession& session) {
    int windowWidth = 0;
    int windowHeight = 0;
    SDL_GetWindowSize(session.window, &windowWidth, &windowHeight);
    int outputWidth = 0;
    int outputHeight = 0;
    std::optional<int> output;
    if (platform::renderOutputSize(session.renderer, outputWidth, outputHeight)) output = outputWidth;
    const float scale = renderScaleFor(windowWidth, output);
    platform::setRenderScale(session.renderer, scale, scale);
}

}  // namespace

void reportStartupError(const char* message) {
    std::cerr << message << '\n';
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kWindowTitle, message, nullptr);
}

bool openWindow(WindowSession& session) {
    const DisplayEnvironment environment = displayEnvironment();
    const VideoDrivers drivers = videoDriversFor(environment);
    // Without a display, a message box could not be shown either: standard error alone.
    if (drivers.choice == VideoDrivers::Choice::NoDisplay) {
        std::cerr << noDisplayLine(kNoDisplayVariable) << '\n';
        return false;
    }
    const bool only = drivers.choice == VideoDrivers::Choice::Only;
    std::string why;
    if (!platform::initVideo(only ? drivers.names.c_str() : nullptr, why)) {
        if (only) std::cerr << noDisplayLine(unreachedDisplayText(environment, why)) << '\n';
        else reportStartupError(("SDL could not start: " + why).c_str());
        return false;
    }
    PixelSize usable;
    std::optional<PixelSize> bounds;
    if (platform::primaryDisplayUsableSize(usable.width, usable.height)) bounds = usable;
    const PixelSize size = windowSizeFor(bounds);
    session.window = platform::createWindow(kWindowTitle, size.width, size.height);
    if (session.window == nullptr) {
        reportSdlFailure("Could not open a window: ");
        SDL_Quit();
        return false;
    }
    session.renderer = platform::createRenderer(session.window, nullptr);
    if (session.renderer == nullptr) session.renderer = platform::createRenderer(session.window, "software");
    if (session.renderer == nullptr) {
        reportSdlFailure("Could not draw: ");
        SDL_DestroyWindow(session.window);
        session.window = nullptr;
        SDL_Quit();
        return false;
    }
    platform::setRenderVSync(session.renderer, true);
    session.context = platform::createContext();
    return true;
}

void startBackends(WindowSession& session) {
    session.backendsStarted = platform::initBackends(session.window, session.renderer);
}

void drawPage(ui::PaperUI& ui, App& app) {
    const ImGuiIO& io = ImGui::GetIO();
    const float width = io.DisplaySize.x;
    const float height = io.DisplaySize.y;
    ui.beginFrame(io.DeltaTime, uiScaleFor(width, height));
    ui.setLayer(ui::PaperUI::Layer::Background);
    const float s = ui.scale;

    const float margin = kSheetMargin * s;
    const ImVec2 sheetMin(margin, margin);
    const ImVec2 sheetMax(width - margin, height - margin);
    ui.paperPanel(false, sheetMin, sheetMax);
    ui.claimHover(sheetMin, sheetMax);

    const float left = margin + kTextInset * s;
    const float right = width - margin - kTextInset * s;
    const float titleTop = margin + kTitleTop * s;
    ui.text(kWindowTitle, ui.palette.ink, true, ImVec2(left, titleTop), kTitleSize * s);
    const float subtitleTop = titleTop + ui.fontLineHeight(true, kTitleSize * s) + kSubtitleGap * s;
    const float subtitleHeight =
        ui.wrappedText(kWindowSubtitle, ui.palette.inkSoft, ImVec2(left, subtitleTop), right - left, kSubtitleSize * s);
    const ImVec2 wizardMin(left, subtitleTop + subtitleHeight + kWizardGap * s);
    const ImVec2 wizardMax(right, height - margin - kBottomRoom * s);
    app.draw(ui, wizardMin, wizardMax);
    ui.endFrame();
}

bool runFramePass(WindowSession& session, App& app, ui::PaperUI& ui) {
    const bool quit = pollEvents(session, app);
    platform::newFrame();
    drawPage(ui, app);
    platform::setTextInput(session.window, ui.wantsTextInput);
    ImGui::Render();
    setRenderScale(session);
    SDL_SetRenderDrawColor(session.renderer, kClearColour[0], kClearColour[1], kClearColour[2], kClearColour[3]);
    SDL_RenderClear(session.renderer);
    platform::renderDrawData(session.renderer);
    if (session.screenshotPath != nullptr && ++session.frameCount == kScreenshotFrame) {
        writeScreenshot(session.renderer, session.screenshotPath);
        SDL_RenderPresent(session.renderer);
        return true;
    }
    SDL_RenderPresent(session.renderer);
    return quit;
}

void closeWindow(WindowSession& session) {
    if (session.backendsStarted) platform::shutdownBackends();
    session.backendsStarted = false;
    if (session.context != nullptr) platform::destroyContext(session.context);
    session.context = nullptr;
    if (session.renderer != nullptr) SDL_DestroyRenderer(session.renderer);
    session.renderer = nullptr;
    if (session.window != nullptr) SDL_DestroyWindow(session.window);
    session.window = nullptr;
    SDL_Quit();
}

int runWindow(int argc, const char* const* argv) {
    WindowSession session;
    if (!openWindow(session)) return 1;
    // Declared before the PaperUI, so it is destroyed after it, and both after SDL has quit: the
    // App's destructor may wait for a build that is still extracting.
    App app;
    app.setDefaultOutput();
    fillFieldsFromArguments(app, argc, argv);
    loadGameFonts(fontSearchRoots(app.outputPath.text, defaultDataDir()));
    startBackends(session);
    app.examineGameFolder();
    ui::PaperUI ui;
    session.screenshotPath = std::getenv(kScreenshotVariable);
    while (!runFramePass(session, app, ui)) {
    }
    app.job.stop();
    app.stopWorker = true;
    closeWindow(session);
    return 0;
}

}  // namespace varnu::assets
