// One frame of PaperUI drawn for real: an SDL window under the offscreen video driver, the SDL2
// backends of Dear ImGui, the frame read back and written as a PNG under the build folder.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "tests/support/ui/offscreen_window.h"
#include "tests/support/ui/pixel_checks.h"
#include "ui/font_line_ratio.h"
#include "ui/font_registry.h"
#include "ui/paper_ui.h"
#include "ui/platform_layer.h"

using namespace varnu::ui;
using varnu::test::darkestIn;
using varnu::test::expectNear;
using varnu::test::OffscreenWindow;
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

}  // namespace

TEST(PaperRender, PanelWithTextShowsPaperAndInk) {
    OffscreenWindow window(kWidth, kHeight);
    ASSERT_TRUE(window.ready()) << window.error();
    const std::string fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (std::filesystem::exists(fontPath)) {
        platform::FontLoadOptions options;
        options.rasterizerMultiply = 1.35f;
        options.extraSizeScale = readFontLineRatio(fontPath);
        registerFont("frizqt__.ttf", platform::loadFontFile(fontPath, options));
    }
    if (ImGui::GetIO().Fonts->Fonts.empty()) platform::loadDefaultFont();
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
        window.render(IM_COL32(58, 44, 30, 255));
    }

    platform::RgbaImage image;
    std::string error;
    ASSERT_TRUE(window.read(image, error)) << error;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    EXPECT_FALSE(window.keep("paper_panel.png").empty());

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

// The built-in font stands in until a build has copied the game's fonts, so on a first launch
// on a 1024x768 screen (UI scale 0.75) its small text must keep its one-pixel dots and hyphens.
TEST(PaperRender, TheBuiltInFontKeepsItsDotsAndHyphensAtTheSmallestScale) {
    constexpr float s = 0.75f;
    OffscreenWindow window(560, 200);
    ASSERT_TRUE(window.ready()) << window.error();
    ASSERT_NE(platform::loadDefaultFont(), nullptr);
    ASSERT_TRUE(window.startBackends());

    // What the wizard draws small: paragraphs, labels, radio labels, the subtitle.
    struct Sample {
        std::string text;
        std::string before;  // the text up to the mark
        float size;
    };
    const std::vector<Sample> samples = {
        {"Cataclysm   4.3.4", "Cataclysm   4", 13.5f * s},
        {"The re-authored old world", "The re", 13.5f * s},
        {"Wrath of the Lich King   3.3.5a", "Wrath of the Lich King   3", 0.78f * 17 * s},
        {"Vanilla   1.12", "Vanilla   1", 15 * s},
        {"re-authored, 4.3.4", "re", 14.5f * s},
    };
    PaperUI ui;
    for (int frame = 0; frame < 2; ++frame) {
        platform::newFrame();
        ui.beginFrame(ImGui::GetIO().DeltaTime, s);
        for (size_t i = 0; i < samples.size(); ++i) {
            ui.text(samples[i].text.c_str(), IM_COL32_BLACK, false, ImVec2(20, 20 + 30.0f * i), samples[i].size);
        }
        ui.endFrame();
        window.render(IM_COL32_WHITE);
    }
    EXPECT_FALSE(window.keep("builtin_font_scale_075.png").empty());
    platform::RgbaImage image;
    std::string error;
    ASSERT_TRUE(window.read(image, error)) << error;

    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        SCOPED_TRACE(sample.text);
        // The mark (a dot or a hyphen) is the character after `before`: between the two widths.
        const float x = 20, y = 20 + 30.0f * i;
        const float x0 = x + ui.textSize(sample.before.c_str(), false, sample.size).x;
        const float x1 = x + ui.textSize((sample.before + sample.text[sample.before.size()]).c_str(), false, sample.size).x;
        const float height = ui.textSize(sample.text.c_str(), false, sample.size).y;
        const Rgb darkest = darkestIn(image, int(x0), int(y), int(std::ceil(x1)), int(std::ceil(y + height)));
        EXPECT_LT(darkest.r, 128) << "the mark after \"" << sample.before << "\" is faint or gone: " << darkest.r;
    }
}
