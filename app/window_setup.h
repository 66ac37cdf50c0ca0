#pragma once

// The small decisions of the window's start-up and frame, apart from SDL so tests can reach them:
// the window's size from the display, the UI scale from the window's, the render scale, and the
// folder fields filled from the command line.
//
//   varnu_assets [<game folder> [<second installation> [<output folder>]]]
//
// Arguments after the third are ignored; "--import-later" with nothing after it is an ordinary
// game folder here (the console mode needs a second argument).

#include <optional>

namespace varnu::assets {

class App;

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
