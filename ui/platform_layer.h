#pragma once

// The one place that gives the window what it expects of SDL3 and Dear ImGui 1.92 while it runs
// on SDL2 2.26 and Dear ImGui 1.86 (the versions Debian 12 ships). Everything above this file
// is written as for 1.92 and SDL3; each function here names what it stands in for.
//
// Dear ImGui 1.92 behaviours:
//   - Named keys: 1.92's ImGui::IsKeyPressed(ImGuiKey_X, repeat). 1.86 tests the backend's key
//     array through io.KeyMap: IsKeyPressed(GetKeyIndex(ImGuiKey_X), repeat); its keypad Enter
//     is ImGuiKey_KeyPadEnter.                                  -> keyPressed, kKeypadEnter
//   - ImGui::SetNextFrameWantCaptureKeyboard / ...Mouse: 1.86's CaptureKeyboardFromApp /
//     CaptureMouseFromApp.                        -> setNextFrameWantCaptureKeyboard / ...Mouse
//   - Font sizes. 1.92 loads a font with an extra size scale (the font's line ratio, so that a
//     size is the em size rather than the line height) and rasterizes every size on demand.
//     1.86 bakes an ImFont once, at one pixel size that is the line height. loadFontFile bakes a
//     face at a ladder of em sizes with the ratio applied; calcTextSize and addText take 1.92
//     sizes, pick the bake nearest at or above the size (so text stays crisp at every UI scale)
//     and draw it at size x ratio. Dear ImGui's built-in font, a pixel font whose one-pixel
//     dots and hyphens fade when a larger bake is drawn smaller, is baked at every whole pixel
//     size of the window's small text and drawn from the bake at or below the size. A font
//     added to the atlas otherwise has ratio 1 and a single bake.
//                                     -> loadFontFile, loadDefaultFont, calcTextSize, addText
//   - ImFont::GetFontBaked(size) with Size, Ascent, Descent: 1.86 has no baked-font query; the
//     metrics of the bake used, scaled to the size drawn.                 -> fontBakedMetrics
//   - A font file the loader cannot take fails its load and nothing else (1.86 stops on an
//     assertion instead, fails the whole atlas, or crashes in stb_truetype on damaged glyphs):
//     loadFontFile checks the file (font_file_check.h), then builds the face in a child process
//     before it touches the atlas.
//
// SDL3 and its Dear ImGui backends:
//   - ImGui_ImplSDL3_* and ImGui_ImplSDLRenderer3_*: the SDL2 and SDL_Renderer backends of 1.86,
//     with the font texture sampled linearly, as SDL3's renderer does by default (SDL2 samples
//     the nearest texel unless told).     -> initBackends, processEvent, newFrame, renderDrawData,
//                                             shutdownBackends
//   - SDL_StartTextInput(window) / SDL_StopTextInput(window) / SDL_TextInputActive(window): SDL2's
//     text input is one switch for the whole program.                         -> setTextInput
//   - SDL_RenderReadPixels returning a surface, converted to RGBA32: SDL2 reads straight into a
//     buffer in the format asked for.                                        -> readPixelsRgba
//   - The window and its renderer: SDL3's SDL_CreateWindow(title, w, h, flags) without a position
//     and with SDL_WINDOW_HIGH_PIXEL_DENSITY is SDL2's with an undefined position and
//     SDL_WINDOW_ALLOW_HIGHDPI; SDL_CreateRenderer(window, name) picks the driver by name where
//     SDL2 takes an index (or, for "software", a flag); SDL_GetDisplayUsableBounds of
//     SDL_GetPrimaryDisplay() is display 0; SDL_SetRenderVSync, SDL_GetCurrentRenderOutputSize
//     and SDL_SetRenderScale are SDL2's SDL_RenderSetVSync, SDL_GetRendererOutputSize and
//     SDL_RenderSetScale.   -> primaryDisplayUsableSize, createWindow, createRenderer,
//                              setRenderVSync, renderOutputSize, setRenderScale
//   - SDL_Init(SDL_INIT_VIDEO) with the hint SDL_HINT_VIDEO_DRIVER set, at override priority so
//     that it holds over the environment: SDL2 names the hint SDL_HINT_VIDEODRIVER.   -> initVideo
//   - SDL_EVENT_QUIT, SDL_EVENT_WINDOW_CLOSE_REQUESTED and SDL_EVENT_DROP_FILE: SDL2 reports a
//     close request as a window event, and the text of a drop (file or text) belongs to the
//     receiver, who frees it with SDL_free; SDL3 frees it itself.              -> takeWindowEvent
//
// The context: createContext / destroyContext wrap Dear ImGui's own and forget the fonts this
// layer and the font registry hold, which die with the context's atlas.
//
// UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

struct SDL_Renderer;
struct SDL_Window;
union SDL_Event;

namespace varnu::ui::platform {

// ---- Context -------------------------------------------------------------------------------

/// ImGui::CreateContext after the version check, with no ini file and no log file.
ImGuiContext* createContext();
/// Forgets every font loaded through this layer and every registered font, then destroys the
/// context.
void destroyContext(ImGuiContext* context);

// ---- Keys and capture ----------------------------------------------------------------------

/// 1.92's ImGuiKey_KeypadEnter.
constexpr ImGuiKey kKeypadEnter = ImGuiKey_KeyPadEnter;

/// ImGui::IsKeyPressed(key, repeat) for a named key.
bool keyPressed(ImGuiKey key, bool repeat);
/// The io.WantCaptureKeyboard / io.WantCaptureMouse of the next frame.
void setNextFrameWantCaptureKeyboard(bool want);
void setNextFrameWantCaptureMouse(bool want);

// ---- Fonts ---------------------------------------------------------------------------------

/// What 1.92's ImFontConfig carries for a font file, as the window loads it.
struct FontLoadOptions {
    float sizePixels = 16.0f;          // the em size asked for
    float rasterizerMultiply = 1.0f;   // brightness of the rasterized glyphs
    float extraSizeScale = 1.0f;       // the font's line ratio (readFontLineRatio)
};

/// Loads a TrueType file into the current context's atlas as a face baked at several em sizes
/// around options.sizePixels. Returns the bake at sizePixels, which stands for the whole face in
/// the other calls; null (the atlas untouched) when the file cannot be read or is no font the
/// loader can take. The atlas is built by the backends' first frame (or by the caller). Forks
/// once: call it before starting threads of one's own.
ImFont* loadFontFile(const std::string& path, const FontLoadOptions& options);

/// ImFontAtlas::AddFontDefault of 1.92: Dear ImGui's built-in font, drawn at every size.
/// Returns the font that stands for it in the other calls, and makes it the context's default.
ImFont* loadDefaultFont();

/// ImFont::CalcTextSizeA of 1.92: `size` is the em size of a font loaded with its ratio. Zero
/// for a null font.
ImVec2 calcTextSize(const ImFont* font, float size, float maxWidth, float wrapWidth, const char* begin,
                    const char* end = nullptr);

/// ImDrawList::AddText(font, size, pos, colour, text) of 1.92; a null font is Dear ImGui's
/// current one.
void addText(ImDrawList* list, const ImFont* font, float size, ImVec2 pos, ImU32 colour, const char* begin,
             const char* end = nullptr);

/// The fields of 1.92's ImFontBaked the window reads.
struct BakedMetrics {
    float size = 0.0f;     // the size the metrics are for
    float ascent = 0.0f;   // above the baseline, positive
    float descent = 0.0f;  // below the baseline, negative
};

/// ImFont::GetFontBaked(size) of 1.92; false for a null font.
bool fontBakedMetrics(const ImFont* font, float size, BakedMetrics& out);

// ---- SDL2 backends -------------------------------------------------------------------------

/// ImGui_ImplSDL3_InitForSDLRenderer and ImGui_ImplSDLRenderer3_Init.
bool initBackends(SDL_Window* window, SDL_Renderer* renderer);
/// ImGui_ImplSDLRenderer3_Shutdown and ImGui_ImplSDL3_Shutdown.
void shutdownBackends();
/// ImGui_ImplSDL3_ProcessEvent.
bool processEvent(const SDL_Event& event);
/// ImGui_ImplSDLRenderer3_NewFrame, ImGui_ImplSDL3_NewFrame and ImGui::NewFrame.
void newFrame();
/// ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer).
void renderDrawData(SDL_Renderer* renderer);

/// Turns the platform's text input on or off when it is not so already.
void setTextInput(SDL_Window* window, bool wanted);

/// The pixels of the renderer's whole target, rows top to bottom, bytes R, G, B, A.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4
};

/// Reads the rendered frame back; false with SDL's error text when it cannot.
bool readPixelsRgba(SDL_Renderer* renderer, RgbaImage& image, std::string& error);

// ---- SDL2 window and renderer --------------------------------------------------------------

/// Starts SDL's video, trying only the drivers in `drivers` (SDL's names, comma-separated) or, for
/// null, those SDL chooses; false with SDL's words for why in `error`, SDL quit again.
bool initVideo(const char* drivers, std::string& error);
/// Width and height of the primary display's usable bounds; false when they cannot be read.
bool primaryDisplayUsableSize(int& width, int& height);
/// A resizable window of high pixel density; null with SDL's error set.
SDL_Window* createWindow(const char* title, int width, int height);
/// A renderer of the named driver, or of SDL's default one for a null name; null with SDL's
/// error set, also for a name SDL does not know.
SDL_Renderer* createRenderer(SDL_Window* window, const char* driverName);
/// Switches vsync on or off; false when the renderer cannot.
bool setRenderVSync(SDL_Renderer* renderer, bool on);
/// The renderer's output size in pixels; false when it cannot be read.
bool renderOutputSize(SDL_Renderer* renderer, int& width, int& height);
void setRenderScale(SDL_Renderer* renderer, float scaleX, float scaleY);

/// What the window acts on in an event.
struct WindowEvent {
    enum class Kind { Other, Quit, CloseRequested, DroppedFile };
    Kind kind = Kind::Other;
    uint32_t windowId = 0;  // CloseRequested: the window asked to close
    std::string path;       // DroppedFile: the file or folder dropped
};

/// Reads the event once it has gone to Dear ImGui (processEvent). Frees the text of a drop and
/// clears the event's pointer to it, so call it once per event. A drop without a path is Other.
WindowEvent takeWindowEvent(SDL_Event& event);

}  // namespace varnu::ui::platform
