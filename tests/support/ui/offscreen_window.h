#pragma once

// A real SDL window under the offscreen video driver, drawn with SDL's software renderer (what
// the window falls back to, and what needs no GL driver), with a Dear ImGui context made through
// the platform layer: for tests that render a frame for real and read it back.
//
//   OffscreenWindow window(640, 480);
//   ASSERT_TRUE(window.ready()) << window.error();
//   ...fonts into the atlas...
//   ASSERT_TRUE(window.startBackends());
//   platform::newFrame(); ...draw...; window.render(); window.read(image);
//
// Torn down in reverse: backends, context, renderer, window, SDL.

#include <string>

#include <imgui.h>

#include "ui/platform_layer.h"

struct SDL_Renderer;
struct SDL_Window;

namespace varnu::test {

class OffscreenWindow {
public:
    OffscreenWindow(int width, int height);
    ~OffscreenWindow();
    OffscreenWindow(const OffscreenWindow&) = delete;
    OffscreenWindow& operator=(const OffscreenWindow&) = delete;

    bool ready() const { return context_ != nullptr; }
    /// SDL's words for what failed.
    std::string error() const;
    bool startBackends();
    /// ImGui::Render, then the frame cleared to `clear` and drawn.
    void render(ImU32 clear);
    /// The frame drawn last; false with SDL's words when it cannot be read.
    bool read(ui::platform::RgbaImage& image, std::string& error) const;
    /// Writes the frame drawn last as a PNG at keptImagePath(name); returns its path, empty when
    /// it was not written.
    std::string keep(const std::string& name) const;

    SDL_Renderer* renderer() const { return renderer_; }
    SDL_Window* window() const { return window_; }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    ImGuiContext* context_ = nullptr;
    bool backends_ = false;
};

}  // namespace varnu::test
