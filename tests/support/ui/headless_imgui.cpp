/*
 * Runs a Dear ImGui context without a window and feeds it input frame by frame. The constructor
 * makes the context through the platform layer, maps named keys to SDL scancodes, adds the default
 * font and builds the atlas. pressKey, holdKey and type queue input in member vectors. newFrame
 * copies that input and the mouse state into ImGuiIO before ImGui::NewFrame, and endFrame calls
 * ImGui::Render. Keys are stored as indices into io.KeysDown found through io.KeyMap, so the map
 * is set before any key call. The destructor destroys the context through the platform layer.
 */
#include "tests/support/ui/headless_imgui.h"

#include <algorithm>

#include <SDL_scancode.h>

#include "ui/platform_layer.h"

namespace varnu::test {

namespace {

/// What the SDL2 backend puts in io.KeyMap: each named key is its SDL scancode.
void mapKeysAsSdlBackend(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

}  // namespace

HeadlessImGui::HeadlessImGui(ImVec2 displaySize, float deltaTime)
    : displaySize_(displaySize), deltaTime_(deltaTime) {
    context_ = ui::platform::createContext();
    ImGuiIO& io = ImGui::GetIO();
    mapKeysAsSdlBackend(io);
    // The default font goes in first, so the atlas has a font even when no file is added.
    io.Fonts->AddFontDefault();
    buildAtlas();
}

HeadlessImGui::~HeadlessImGui() {
    ui::platform::destroyContext(context_);
}

ImFont* HeadlessImGui::addFontFile(const std::string& path, const ui::platform::FontLoadOptions& options) {
    // A null result from a failed load is returned as is; the atlas is rebuilt either way.
    ImFont* font = ui::platform::loadFontFile(path, options);
    buildAtlas();
    return font;
}

void HeadlessImGui::buildAtlas() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.Build();
    // The pixels are fetched and not used here.
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));  // no renderer: any non-null id
}

// The scancode is looked up now and stored, not the named key.
void HeadlessImGui::pressKey(ImGuiKey key) { keysForNextFrame_.push_back(ImGui::GetIO().KeyMap[key]); }

void HeadlessImGui::holdKey(ImGuiKey key, bool down) {
    const int index = ImGui::GetIO().KeyMap[key];
    // Removing first keeps one entry per key, so holding twice is not counted twice and one
    // release lets it go.
    keysHeld_.erase(std::remove(keysHeld_.begin(), keysHeld_.end(), index), keysHeld_.end());
    if (down) keysHeld_.push_back(index);
}

void HeadlessImGui::type(unsigned int codePoint) { charsForNextFrame_.push_back(codePoint); }

void HeadlessImGui::newFrame() {
    ImGuiIO& io = ImGui::GetIO();
    // After the swap, keysDown_ holds the presses queued for this frame and the previous frame's
    // presses are cleared, so each press lasts exactly one frame.
    keysDown_.swap(keysForNextFrame_);
    keysForNextFrame_.clear();
    const auto listed = [](const std::vector<int>& keys, int key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Every slot is rewritten, so a key neither pressed this frame nor held reads as up.
    for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key) {
        io.KeysDown[key] = listed(keysDown_, key) || listed(keysHeld_, key);
    }
    for (unsigned int c : charsForNextFrame_) io.AddInputCharacter(c);
    charsForNextFrame_.clear();

    io.DisplaySize = displaySize_;
    io.DeltaTime = deltaTime_;
    io.MousePos = input_.mousePos;
    io.MouseDown[0] = input_.mouseDown;
    io.MouseWheel = input_.wheel;
    // The wheel is consumed by one frame; the other inputs persist until changed.
    input_.wheel = 0.0f;
    io.KeyCtrl = input_.ctrl;
    io.KeyShift = input_.shift;
    io.KeyAlt = input_.alt;
    io.KeySuper = input_.super;
    ImGui::NewFrame();
}

void HeadlessImGui::endFrame() { ImGui::Render(); }

}  // namespace varnu::test
