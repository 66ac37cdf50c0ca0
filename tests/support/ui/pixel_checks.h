#pragma once

// Checks of rendered pixels: a frame read back from the renderer (platform::readPixelsRgba) or a
// PNG the program wrote, both as rows of R, G, B, A bytes.
//
//   expectNear(pixelAt(image, 15, 15), {58, 44, 30}, 0, "background");
//   expectNear(darkestIn(image, titleMin, titleMax), rgbOf(palette.ink), 6, "ink");

#include <string>

#include <imgui.h>

#include "ui/platform_layer.h"

namespace varnu::test {

struct Rgb {
    int r, g, b;
};

/// The red, green and blue of a Dear ImGui colour (red in the low byte).
Rgb rgbOf(ImU32 colour);

/// The pixel at x, y, which must lie inside the image.
Rgb pixelAt(const ui::platform::RgbaImage& image, int x, int y);

/// The darkest pixel (least r + g + b) in x0 <= x < x1, y0 <= y < y1, clipped to the image;
/// white when nothing is left.
Rgb darkestIn(const ui::platform::RgbaImage& image, int x0, int y0, int x1, int y1);

/// How many pixels in x0 <= x < x1, y0 <= y < y1 (clipped to the image) have every channel within
/// `tolerance` of `colour`.
int countNear(const ui::platform::RgbaImage& image, int x0, int y0, int x1, int y1, Rgb colour, int tolerance);

/// Each channel of `actual` within `tolerance` of `expected`, `what` naming the place.
void expectNear(Rgb actual, Rgb expected, int tolerance, const char* what);

/// Reads a PNG file as 8-bit RGBA; false when it cannot be read.
bool readPng(const std::string& path, ui::platform::RgbaImage& image);

/// Where an image kept for people goes: `name` beside the test program, in the build folder,
/// wherever the test is started from.
std::string keptImagePath(const std::string& name);

}  // namespace varnu::test
