// One frame of PaperUI drawn for real: an SDL window under the offscreen video driver, the SDL2
// backends of Dear ImGui, the frame read back and written as a PNG under the build folder.

#include <cstdlib>
#include <filesystem>

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "tests/support/ui/pixel_checks.h"
#include "ui/font_line_ratio.h"
#include "ui/font_registry.h"
#include "ui/paper_ui.h"
#include "ui/platform_layer.h"

using namespace varnu::ui;
using varnu::test::darkestIn;
using varnu::test::expectNear;
using varnu::test::pixelAt;
using varnu::test::Rgb;
using varnu::test::rgbOf;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const ImVec2 kPanelMin(40, 40);
const ImVec2 kPanelMax(600, 440);
const ImVec2 kTitlePos(80, 90);
constexpr float kTitleSize = 28;
const ImVec2 kButtonMin(80, 370);
const ImVec2 kButtonMax(300, 414);

/// The window, renderer, context and backends of one test, torn down in reverse.
class OffscreenWindow {
public:
    OffscreenWindow() {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // No GL driver: the one SDL would try for the window's framebuffer leaks at exit, which the
        // sanitizer build reports as this test's.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        window_ = SDL_CreateWindow("PaperUI", 0, 0, kWidth, kHeight, 0);
        if (window_ == nullptr) return;
        // The software renderer: what the window falls back to, and what needs no GL driver.
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_ == nullptr) return;
        context_ = platform::createContext();
    }
    ~OffscreenWindow() {
        if (backends_) platform::shutdownBackends();
        if (context_) platform::destroyContext(context_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    bool ready() const { return context_ != nullptr; }
    std::string error() const { return SDL_GetError(); }
    bool startBackends() { return backends_ = platform::initBackends(window_, renderer_); }
    SDL_Renderer* renderer() const { return renderer_; }
    SDL_Window* window() const { return window_; }

private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    ImGuiContext* context_ = nullptr;
    bool backends_ = false;
};

}  // namespace

TEST(PaperRender, PanelWithTextShowsPaperAndInk) {
    OffscreenWindow window;
    ASSERT_TRUE(window.ready()) << window.error();
    const std::string fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (std::filesystem::exists(fontPath)) {
        platform::FontLoadOptions options;
        options.rasterizerMultiply = 1.35f;
        options.extraSizeScale = readFontLineRatio(fontPath);
        registerFont("frizqt__.ttf", platform::loadFontFile(fontPath, options));
    }
    if (ImGui::GetIO().Fonts->Fonts.empty()) ImGui::GetIO().Fonts->AddFontDefault();
    ASSERT_TRUE(window.startBackends());

    PaperUI ui;
    for (int frame = 0; frame < 2; ++frame) {
        platform::newFrame();
        ui.beginFrame(ImGui::GetIO().DeltaTime, 1.0f);
        ui.paperPanel(false, kPanelMin, kPanelMax);
        ui.text("Paper and ink", ui.palette.ink, false, kTitlePos, kTitleSize);
        ui.wrappedText("Builds the assets this client reads out of a World of Warcraft install you own.",
                       ui.palette.inkSoft, ImVec2(80, 140), 440, 16);
        ui.radio("base.wotlk", "Wrath of the Lich King", true, true, ImVec2(80, 210), 22);
        ui.radio("base.cata", "Cataclysm", false, true, ImVec2(80, 245), 22);
        bool sharper = true;
        ui.checkbox("upgrade.sharper", "Sharper foliage", &sharper, true, ImVec2(80, 285), 22);
        ui.progress(ImVec2(80, 330), ImVec2(560, 346), 0.6f);
        ui.button("run.build", "Build my assets", false, true, kButtonMin, kButtonMax);
        ui.button("run.pack", "Save a pack", true, true, ImVec2(330, 370), ImVec2(560, 414));
        ui.endFrame();
        ImGui::Render();
        SDL_SetRenderDrawColor(window.renderer(), 58, 44, 30, 255);
        SDL_RenderClear(window.renderer());
        platform::renderDrawData(window.renderer());
    }

    platform::RgbaImage image;
    std::string error;
    ASSERT_TRUE(platform::readPixelsRgba(window.renderer(), image, error)) << error;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    // Beside the test program, in the build folder, wherever the test is started from.
    const std::string png = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "paper_panel.png").string();
    ASSERT_NE(stbi_write_png(png.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4), 0);

    // Outside the sheet and its shadow: the window's clear colour.
    expectNear(pixelAt(image, 15, 15), {58, 44, 30}, 0, "background");
    // The upper part of the sheet, between its pencil frame and the title: plain paper.
    expectNear(pixelAt(image, 320, 62), rgbOf(ui.palette.paper), 1, "paper");
    // Near the bottom the sheet has turned almost to its shade.
    const Rgb low = pixelAt(image, 580, 424);
    const Rgb shade = rgbOf(ui.palette.paperShade);
    EXPECT_LT(low.g, rgbOf(ui.palette.paper).g);
    expectNear(low, shade, 4, "paper shade");
    // The filled button's upper half is the accent.
    expectNear(pixelAt(image, int(kButtonMin.x) + 12, int(kButtonMin.y) + 8), rgbOf(ui.palette.accent), 2, "accent");
    // The title's strokes: the darkest pixel in its box is the ink itself.
    const ImVec2 extent = ui.textSize("Paper and ink", false, kTitleSize);
    ASSERT_GT(extent.x, 50);
    const Rgb darkest = darkestIn(image, int(kTitlePos.x), int(kTitlePos.y), int(kTitlePos.x + extent.x),
                                  int(kTitlePos.y + extent.y));
    expectNear(darkest, rgbOf(ui.palette.ink), 6, "ink");

    // The text input switch, one for the whole program in SDL2.
    platform::setTextInput(window.window(), true);
    EXPECT_TRUE(SDL_IsTextInputActive());
    platform::setTextInput(window.window(), false);
    EXPECT_FALSE(SDL_IsTextInputActive());
}
