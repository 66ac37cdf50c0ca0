// The SDL half of the platform layer: the SDL2 backends of Dear ImGui, text input, reading the
// frame back, and the window, its renderer and the events it acts on (see platform_layer.h for
// what each stands in for).

#include "ui/platform_layer.h"

#include <SDL.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

namespace varnu::ui::platform {

// If the renderer backend fails to start, the platform backend started just before is shut down
// again, so a false return leaves neither backend running.
bool initBackends(SDL_Window* window, SDL_Renderer* renderer) {
    if (!ImGui_ImplSDL2_InitForSDLRenderer(window)) return false;
    if (ImGui_ImplSDLRenderer_Init(renderer)) return true;
    ImGui_ImplSDL2_Shutdown();
    return false;
}

// Shuts the backends down in the reverse of the order initBackends started them.
void shutdownBackends() {
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
}

bool processEvent(const SDL_Event& event) { return ImGui_ImplSDL2_ProcessEvent(&event); }

void newFrame() {
    ImGui_ImplSDLRenderer_NewFrame();  // makes the font texture on the first frame
    // The renderer backend creates the font texture during its NewFrame, so the scale mode can
    // only be set after that call. Setting it on every frame also covers a texture made again
    // later. A null TexID skips the call on frames that have no texture yet.
    if (auto* fontTexture = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID)) {
        SDL_SetTextureScaleMode(fontTexture, SDL_ScaleModeLinear);
    }
    // Both backend frames come before ImGui::NewFrame, which reads the display size, input and
    // font texture they provide.
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

void renderDrawData(SDL_Renderer* renderer) {
    (void)renderer;  // the SDL2 backend keeps the renderer it was started with
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

void setTextInput(SDL_Window* window, bool wanted) {
    (void)window;  // one switch for the whole program in SDL2
    // Compares with SDL's single program-wide state, so Start or Stop is called only when the
    // state actually changes.
    if (wanted == (SDL_IsTextInputActive() == SDL_TRUE)) return;
    if (wanted) SDL_StartTextInput();
    else SDL_StopTextInput();
}

bool readPixelsRgba(SDL_Renderer* renderer, RgbaImage& image, std::string& error) {
    int width = 0;
    int height = 0;
    // A zero or negative size is refused before the buffer is sized from it.
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width <= 0 || height <= 0) {
        error = SDL_GetError();
        return false;
    }
    // The product is taken in size_t, so large outputs do not overflow int. For example, 1920 x
    // 1080 gives 8,294,400 bytes. A pitch of width * 4 packs the rows with no padding.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), width * 4) != 0) {
        error = SDL_GetError();
        return false;
    }
    // `image` is written only on success; on either failure it keeps what it held.
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return true;
}

bool initVideo(const char* drivers, std::string& error) {
    // Override priority makes the hint win over the SDL_VIDEODRIVER environment variable. A null
    // `drivers` sets no hint, so SDL chooses the driver.
    if (drivers != nullptr) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers, SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
    // A driver that failed may have started D-Bus: SDL lets it go only as it quits, which also
    // forgets the error.
    error = SDL_GetError();
    SDL_Quit();
    return false;
}

bool primaryDisplayUsableSize(int& width, int& height) {
    SDL_Rect bounds;
    // Display index 0 stands for SDL3's primary display.
    if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) return false;
    width = bounds.w;
    height = bounds.h;
    return true;
}

SDL_Window* createWindow(const char* title, int width, int height) {
    return SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                            SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
}

SDL_Renderer* createRenderer(SDL_Window* window, const char* driverName) {
    // Index -1 with no flags lets SDL pick the first driver that can serve the window.
    if (driverName == nullptr) return SDL_CreateRenderer(window, -1, 0);
    // The name is compared without regard to case. "software" is requested by flag rather than by
    // index.
    if (SDL_strcasecmp(driverName, "software") == 0) return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    const int count = SDL_GetNumRenderDrivers();
    // Driver names are matched without regard to case. The index of the first match is passed to
    // SDL_CreateRenderer.
    for (int index = 0; index < count; ++index) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(index, &info) == 0 && SDL_strcasecmp(info.name, driverName) == 0) {
            return SDL_CreateRenderer(window, index, 0);
        }
    }
    // Sets SDL's error text so that callers read it through SDL_GetError, the same way as for a
    // renderer SDL fails to create.
    SDL_SetError("Couldn't find render driver named %s", driverName);
    return nullptr;
}

// SDL2 returns 0 on success.
bool setRenderVSync(SDL_Renderer* renderer, bool on) { return SDL_RenderSetVSync(renderer, on ? 1 : 0) == 0; }

bool renderOutputSize(SDL_Renderer* renderer, int& width, int& height) {
    return SDL_GetRendererOutputSize(renderer, &width, &height) == 0;
}

void setRenderScale(SDL_Renderer* renderer, float scaleX, float scaleY) { SDL_RenderSetScale(renderer, scaleX, scaleY); }

WindowEvent takeWindowEvent(SDL_Event& event) {
    WindowEvent result;
    switch (event.type) {
    case SDL_QUIT:
        result.kind = WindowEvent::Kind::Quit;
        break;
    case SDL_WINDOWEVENT:
        // Every other kind of window event stays Other.
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            result.kind = WindowEvent::Kind::CloseRequested;
            result.windowId = event.window.windowID;
        }
        break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
        // Both drop kinds hand their text to the receiver, so both are freed. Only a file drop is
        // reported; a text drop stays Other. Clearing the pointer makes a second call on the same
        // event free nothing.
        if (event.drop.file != nullptr) {
            if (event.type == SDL_DROPFILE) {
                result.kind = WindowEvent::Kind::DroppedFile;
                result.path = event.drop.file;
            }
            SDL_free(event.drop.file);
            event.drop.file = nullptr;
        }
        break;
    default:
        break;
    }
    return result;
}

}  // namespace varnu::ui::platform
