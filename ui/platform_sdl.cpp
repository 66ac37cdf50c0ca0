// The SDL half of the platform layer: the SDL2 backends of Dear ImGui, text input and reading the
// frame back (see platform_layer.h for what each stands in for).

#include "ui/platform_layer.h"

#include <SDL.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

namespace varnu::ui::platform {

bool initBackends(SDL_Window* window, SDL_Renderer* renderer) {
    if (!ImGui_ImplSDL2_InitForSDLRenderer(window)) return false;
    if (ImGui_ImplSDLRenderer_Init(renderer)) return true;
    ImGui_ImplSDL2_Shutdown();
    return false;
}

void shutdownBackends() {
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
}

bool processEvent(const SDL_Event& event) { return ImGui_ImplSDL2_ProcessEvent(&event); }

void newFrame() {
    ImGui_ImplSDLRenderer_NewFrame();  // makes the font texture on the first frame
    if (auto* fontTexture = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID)) {
        SDL_SetTextureScaleMode(fontTexture, SDL_ScaleModeLinear);
    }
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

void renderDrawData(SDL_Renderer* renderer) {
    (void)renderer;  // the SDL2 backend keeps the renderer it was started with
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

void setTextInput(SDL_Window* window, bool wanted) {
    (void)window;  // one switch for the whole program in SDL2
    if (wanted == (SDL_IsTextInputActive() == SDL_TRUE)) return;
    if (wanted) SDL_StartTextInput();
    else SDL_StopTextInput();
}

bool readPixelsRgba(SDL_Renderer* renderer, RgbaImage& image, std::string& error) {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width <= 0 || height <= 0) {
        error = SDL_GetError();
        return false;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), width * 4) != 0) {
        error = SDL_GetError();
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return true;
}

}  // namespace varnu::ui::platform
