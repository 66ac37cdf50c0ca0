/*
 * Pure start-up decisions for the window, with SDL left out: displayEnvironment reads the
 * variables once, videoDriversFor turns them into a driver choice, and unreachedDisplayText and
 * noDisplayLine word the failure when no display opens. windowSizeFor, uiScaleFor and
 * renderScaleFor derive sizes from measured bounds, and fillFieldsFromArguments copies the command
 * line into the App's folder fields.
 */
#include "app/window_setup.h"

#include <algorithm>
#include <cstdlib>

#include "app/app.h"
#include "app/screenshot.h"

namespace varnu::assets {

namespace {

// An unset variable gives the empty string, so a variable set but empty reads as unset.
std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

DisplayEnvironment displayEnvironment() {
    DisplayEnvironment environment;
    environment.display = environmentText("DISPLAY");
    environment.waylandDisplay = environmentText("WAYLAND_DISPLAY");
    environment.videoDriver = environmentText("SDL_VIDEODRIVER");
    environment.screenshot = std::getenv(kScreenshotVariable) != nullptr;
    return environment;
}

VideoDrivers videoDriversFor(const DisplayEnvironment& environment) {
    VideoDrivers drivers;
    // A named driver or a screenshot keeps the default, SdlChooses, with no names.
    if (!environment.videoDriver.empty() || environment.screenshot) return drivers;
    if (!environment.display.empty()) drivers.names = "x11";
    // With both DISPLAY and WAYLAND_DISPLAY set, names becomes "x11,wayland".
    if (!environment.waylandDisplay.empty()) drivers.names += drivers.names.empty() ? "wayland" : ",wayland";
    drivers.choice = drivers.names.empty() ? VideoDrivers::Choice::NoDisplay : VideoDrivers::Choice::Only;
    return drivers;
}

std::string noDisplayLine(const std::string& why) {
    return "No display to open the window on: " + why +
           ". The window needs a graphical session: start varnu_assets from your desktop, or over ssh with X "
           "forwarding (ssh -X); --import-later needs no display.";
}

std::string unreachedDisplayText(const DisplayEnvironment& environment, const std::string& sdlError) {
    const bool x = !environment.display.empty();
    const bool wayland = !environment.waylandDisplay.empty();
    std::string named;
    if (x) named = "DISPLAY is " + environment.display;
    if (wayland) named += (x ? " and " : "") + std::string("WAYLAND_DISPLAY is ") + environment.waylandDisplay;
    return named + (x && wayland ? ", but neither could" : ", but it could not") + " be opened (" + sdlError + ")";
}

PixelSize windowSizeFor(std::optional<PixelSize> usableBounds) {
    if (!usableBounds) return kLargestWindow;
    PixelSize size;
    // Min, then max, so the smallest size wins: usable width 600 gives 520, raised to 640; width
    // 1920 gives 1840, cut to 980.
    size.width = std::max(std::min(usableBounds->width - kDisplayMargin, kLargestWindow.width), kSmallestWindow.width);
    size.height =
        std::max(std::min(usableBounds->height - kDisplayMargin, kLargestWindow.height), kSmallestWindow.height);
    return size;
}

float uiScaleFor(float width, float height) {
    // A 1960×900 window gives min(1.0, 2.0) = 1.0.
    const float scale = std::min(height / kDesignHeight, width / kDesignWidth);
    return std::clamp(scale, kMinUiScale, kMaxUiScale);
}

float renderScaleFor(int windowWidth, std::optional<int> outputWidth) {
    // Also keeps a zero window width out of the division.
    if (!outputWidth || windowWidth <= 0 || *outputWidth <= 0) return 1.0f;
    return std::max(static_cast<float>(*outputWidth) / static_cast<float>(windowWidth), 1.0f);
}

void fillFieldsFromArguments(App& app, int argc, const char* const* argv) {
    ui::TextField* const fields[] = {&app.gamePath, &app.secondPath, &app.outputPath};
    // argv[0] is skipped, and index stops at 3 so only the three fields are written.
    for (int index = 1; index < argc && index <= 3; ++index) fields[index - 1]->setText(argv[index]);
}

}  // namespace varnu::assets
