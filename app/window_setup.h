#pragma once

// The small decisions of the window's start-up and frame, apart from SDL so tests can reach them:
// the video drivers SDL may use, the window's size from the display, the UI scale from the
// window's, the render scale, and the folder fields filled from the command line.
//
//   varnu_assets [<game folder> [<second installation> [<output folder>]]]
//
// Arguments after the third are ignored (command_line.h has read them already).

#include <optional>
#include <string>

namespace varnu::assets {

class App;

/// What the window's start-up reads of the environment to choose SDL's video driver.
struct DisplayEnvironment {
    std::string display;         // DISPLAY: an X server
    std::string waylandDisplay;  // WAYLAND_DISPLAY: a Wayland compositor
    std::string videoDriver;     // SDL_VIDEODRIVER: the drivers the user named
    bool screenshot = false;     // the screenshot variable is set (screenshot.h)
};

/// The DisplayEnvironment of this process; a variable set empty counts as unset.
DisplayEnvironment displayEnvironment();

/// The video drivers SDL may try. Left to itself, SDL 2 falls back on its "offscreen" driver when
/// no display opens: the window is then drawn where no one sees it, for ever, and with nothing to
/// pace the frames, on every core and with memory growing by about 100 MB a second.
struct VideoDrivers {
    enum class Choice {
        SdlChooses,  // the user named drivers, or a screenshot ends the run by itself
        Only,        // the drivers in `names`, those of the display variables set
        NoDisplay,   // none is set: there is no display to open the window on
    };
    Choice choice = Choice::SdlChooses;
    std::string names;  // Only: SDL's driver names, comma-separated, in SDL's own order
};

/// SdlChooses when SDL_VIDEODRIVER names a driver or a screenshot is asked for; otherwise Only
/// "x11" for DISPLAY and "wayland" for WAYLAND_DISPLAY, whichever are set, or NoDisplay.
VideoDrivers videoDriversFor(const DisplayEnvironment& environment);

/// The one line said when the window has no display to open on, `why` saying what was found:
/// "No display to open the window on: " + why + ". The window needs a graphical session ...".
std::string noDisplayLine(const std::string& why);

/// noDisplayLine's `why` when no display variable is set.
constexpr const char* kNoDisplayVariable = "neither DISPLAY nor WAYLAND_DISPLAY is set";

/// noDisplayLine's `why` when the drivers of `environment` (Choice::Only) could not start, SDL
/// saying `sdlError`: the displays named, then SDL's words.
std::string unreachedDisplayText(const DisplayEnvironment& environment, const std::string& sdlError);

struct PixelSize {
    int width = 0;
    int height = 0;
};

/// The size the window opens at when the display's usable bounds are unknown; also its ceiling.
constexpr PixelSize kLargestWindow{980, 900};
/// The smallest size it opens at, however small the display.
constexpr PixelSize kSmallestWindow{640, 520};
/// Room left around the window on the display, for its frame and the desktop's panels.
constexpr int kDisplayMargin = 80;

/// The window's size: the usable bounds less the margin, at most kLargestWindow, then at least
/// kSmallestWindow (the lower limits win); kLargestWindow when the bounds are unknown.
PixelSize windowSizeFor(std::optional<PixelSize> usableBounds);

/// The design size the page is laid out for at scale 1.
constexpr float kDesignWidth = 980.0f;
constexpr float kDesignHeight = 900.0f;
constexpr float kMinUiScale = 0.75f;
constexpr float kMaxUiScale = 1.6f;

/// The UI scale of a display of that size: min(height / 900, width / 980), clamped to
/// 0.75..1.6; the smaller ratio counts, so the page fits the window.
float uiScaleFor(float width, float height);

/// Output pixels per window unit: output width / window width, at least 1; 1 when the output
/// size is unknown or either width is not above 0.
float renderScaleFor(int windowWidth, std::optional<int> outputWidth);

/// Fills the App's game folder, second installation and output folder from arguments one to
/// three, each only when present; each field keeps at most its byte limit.
void fillFieldsFromArguments(App& app, int argc, const char* const* argv);

}  // namespace varnu::assets
