/*
 * Opens a hidden SDL window with a software renderer and makes a Dear ImGui context through the
 * platform layer. The constructor stops at the first failure and leaves later members null, so
 * ready() is false and error() gives SDL's message. The destructor undoes only what was made, in
 * reverse order, and always calls SDL_Quit. render() draws the frame, and read() and keep() take
 * its pixels back from the renderer.
 */
#include "tests/support/ui/offscreen_window.h"

#include <cstdlib>

#include <SDL.h>
#include <stb_image_write.h>

#include "tests/support/ui/pixel_checks.h"

namespace varnu::test {

OffscreenWindow::OffscreenWindow(int width, int height) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // No GL driver: the one SDL would try for the window's framebuffer leaks at exit, which the
    // sanitizer build reports as the test's.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // On any failure here the context is never made, which is what ready() checks.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    window_ = SDL_CreateWindow("test", 0, 0, width, height, 0);
    if (window_ == nullptr) return;
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) return;
    context_ = ui::platform::createContext();
}

OffscreenWindow::~OffscreenWindow() {
    if (backends_) ui::platform::shutdownBackends();
    if (context_) ui::platform::destroyContext(context_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    // Called even when SDL_Init failed.
    SDL_Quit();
}

std::string OffscreenWindow::error() const { return SDL_GetError(); }

// The result is kept so the destructor shuts the backends down only after they started.
bool OffscreenWindow::startBackends() { return backends_ = ui::platform::initBackends(window_, renderer_); }

void OffscreenWindow::render(ImU32 clear) {
    ImGui::Render();
    // The colour's low byte is red, then green, then blue; its alpha is ignored and the clear is
    // opaque.
    SDL_SetRenderDrawColor(renderer_, clear & 0xFF, (clear >> 8) & 0xFF, (clear >> 16) & 0xFF, 255);
    SDL_RenderClear(renderer_);
    ui::platform::renderDrawData(renderer_);
}

bool OffscreenWindow::read(ui::platform::RgbaImage& image, std::string& error) const {
    return ui::platform::readPixelsRgba(renderer_, image, error);
}

std::string OffscreenWindow::keep(const std::string& name) const {
    ui::platform::RgbaImage image;
    std::string error;
    if (!read(image, error)) return {};
    const std::string path = keptImagePath(name);
    // Rows are width * 4 bytes apart; stbi_write_png returns 0 when it fails, which gives the
    // empty path.
    if (stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4) == 0) return {};
    return path;
}

}  // namespace varnu::test
