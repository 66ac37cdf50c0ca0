#pragma once

// A Dear ImGui context without a window, for UI tests: the font atlas built, io.KeyMap set as
// the SDL2 backend sets it (keys are SDL scancodes), the display size and time step set before
// each frame, and mouse, keys and typed characters injected frame by frame.
//
//   HeadlessImGui gui;                 // default font only
//   gui.input().mousePos = {50, 50};
//   gui.input().mouseDown = true;      // pressed in the next frame
//   gui.newFrame();  ...draw...  gui.endFrame();
//
// Keys given to pressKey are down for the next frame only, so each call is one press; the mouse
// button stays as set. The context is made and destroyed through the platform layer, which forgets
// the registered fonts with it.

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/platform_layer.h"

namespace varnu::test {

struct HeadlessInput {
    ImVec2 mousePos{-FLT_MAX, -FLT_MAX};  // Dear ImGui's "no mouse"
    bool mouseDown = false;
    float wheel = 0.0f;  // this frame only
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 displaySize = ImVec2(980, 900), float deltaTime = 1.0f / 60.0f);
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    /// Loads a TrueType font through the platform layer, as the window does, and rebuilds the
    /// atlas; null when the file does not load. Call before the first frame.
    ImFont* addFontFile(const std::string& path, const ui::platform::FontLoadOptions& options);
    /// Rebuilds the atlas after fonts were added by other code.
    void buildAtlas();

    HeadlessInput& input() { return input_; }
    ImVec2 displaySize() const { return displaySize_; }
    void setDisplaySize(ImVec2 size) { displaySize_ = size; }
    void setDeltaTime(float seconds) { deltaTime_ = seconds; }

    /// Presses a named key (ImGuiKey_*) for the next frame.
    void pressKey(ImGuiKey key);
    /// Holds a named key down from the next frame on (false lets it go).
    void holdKey(ImGuiKey key, bool down);
    /// Queues a typed character for the next frame.
    void type(unsigned int codePoint);

    /// Hands the input to Dear ImGui and starts a frame.
    void newFrame();
    /// Ends the frame and builds its draw data.
    void endFrame();

private:
    ImGuiContext* context_ = nullptr;
    ImVec2 displaySize_;
    float deltaTime_;
    HeadlessInput input_;
    std::vector<int> keysForNextFrame_;
    std::vector<int> keysDown_;  // pressed for one frame
    std::vector<int> keysHeld_;
    std::vector<unsigned int> charsForNextFrame_;
};

}  // namespace varnu::test
