#pragma once

// The window's screenshot mode: with VARNU_ASSETS_SCREENSHOT set (even to an empty string) the
// window writes its eighth frame as a PNG to that path and closes, for CI and documentation,
// which have no display to look at.
//
// Lines printed: "wrote <path> (<width>x<height>)" on standard output; on standard error
// "could not read the window back: <SDL's error>" or "could not write <path>". The PNG goes out
// under a temporary name and is renamed over the path when whole.

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Renderer;

namespace varnu::ui::platform {
struct RgbaImage;
}

namespace varnu::assets {

/// The environment variable that switches the mode on.
constexpr const char* kScreenshotVariable = "VARNU_ASSETS_SCREENSHOT";
/// The frame written: by then the fonts are built and every widget has settled.
constexpr uint32_t kScreenshotFrame = 8;

/// The image as a PNG file's bytes (8-bit RGBA); empty when it cannot be encoded.
std::vector<uint8_t> encodePng(const ui::platform::RgbaImage& image);

/// Writes what the renderer has drawn so far to `path` and prints the outcome (see above);
/// nothing at all when the renderer's output size cannot be read.
void writeScreenshot(SDL_Renderer* renderer, const std::string& path);

}  // namespace varnu::assets
