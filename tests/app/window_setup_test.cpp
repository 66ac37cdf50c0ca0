/*
 * Table-driven checks of the pure functions that prepare the window before it opens. They cover
 * which SDL video drivers to request given the display variables, the window size from the
 * display's usable bounds, the UI scale and render scale, and how command-line arguments fill the
 * App's three folder fields. None of them opens a window, so they run without a display.
 */
#include "app/window_setup.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"

using namespace varnu::assets;

// Each set display variable adds its driver, x11 before wayland. Naming drivers, or asking for a
// screenshot, leaves the choice to SDL with no names. With nothing set at all, the choice is
// NoDisplay.
TEST(WindowSetup, VideoDriversAreThoseOfTheDisplaysSetUnlessTheUserNamesSome) {
    using Choice = VideoDrivers::Choice;
    struct Case {
        const char* name;
        DisplayEnvironment environment;
        Choice choice;
        std::string names;
    };
    const Case cases[] = {
        {"nothing set", {}, Choice::NoDisplay, ""},
        {"an X server", {":0", "", "", false}, Choice::Only, "x11"},
        {"a Wayland compositor", {"", "wayland-0", "", false}, Choice::Only, "wayland"},
        {"both, in SDL's order", {":0", "wayland-0", "", false}, Choice::Only, "x11,wayland"},
        {"drivers named", {"", "", "offscreen", false}, Choice::SdlChooses, ""},
        {"drivers named beside a display", {":0", "", "wayland", false}, Choice::SdlChooses, ""},
        {"a screenshot ends by itself", {"", "", "", true}, Choice::SdlChooses, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoDrivers drivers = videoDriversFor(c.environment);
        EXPECT_EQ(drivers.choice, c.choice);
        EXPECT_EQ(drivers.names, c.names);
    }
}

// The size is the bounds less an 80-pixel margin, clamped between 640x520 and 980x900. For
// example, 1000x700 gives 920x620. Unknown bounds give the ceiling, while zero bounds give the
// floor.
TEST(WindowSetup, WindowSizeFollowsTheUsableBoundsWithinItsLimits) {
    struct Case {
        const char* name;
        std::optional<PixelSize> bounds;
        PixelSize expected;
    };
    const Case cases[] = {
        {"large display: the ceiling", PixelSize{1920, 1040}, {980, 900}},
        {"small display: the lower limits win", PixelSize{700, 560}, {640, 520}},
        {"between the limits: less the margin", PixelSize{1000, 700}, {920, 620}},
        {"just at the ceiling", PixelSize{1060, 980}, {980, 900}},
        {"nothing usable", PixelSize{0, 0}, {640, 520}},
        {"bounds unknown", std::nullopt, {980, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelSize size = windowSizeFor(c.bounds);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

// The scale is min(width / 980, height / 900), clamped to 0.75..1.6. For example, 1960x990 gives
// min(2.0, 1.1) = 1.1, 944x688 gives 688/900, and 0x0 is raised to 0.75.
TEST(WindowSetup, UiScaleTakesTheSmallerRatioWithinItsLimits) {
    struct Case {
        float width, height, expected;
    };
    const Case cases[] = {
        {980, 900, 1.0f},      {1960, 1800, 1.6f}, {490, 450, 0.75f}, {1960, 450, 0.75f},
        {1176, 1080, 1.2f},    {1960, 990, 1.1f},  {944, 688, 688.0f / 900.0f}, {0, 0, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_FLOAT_EQ(uiScaleFor(c.width, c.height), c.expected);
    }
}

// The scale is the pixel width over the window width, never below 1. A missing or zero value on
// either side gives 1.
TEST(WindowSetup, RenderScaleIsTheOutputsDensityAndAtLeastOne) {
    EXPECT_FLOAT_EQ(renderScaleFor(980, 1960), 2.0f);
    EXPECT_FLOAT_EQ(renderScaleFor(1000, 1250), 1.25f);
    EXPECT_FLOAT_EQ(renderScaleFor(1000, 800), 1.0f);
    EXPECT_FLOAT_EQ(renderScaleFor(1000, std::nullopt), 1.0f);
    EXPECT_FLOAT_EQ(renderScaleFor(0, 1000), 1.0f);
    EXPECT_FLOAT_EQ(renderScaleFor(1000, 0), 1.0f);
}

// The first three arguments fill the game, second and output fields in order, and any further
// argument is ignored. An empty argument sets an empty field, and an output field without its
// argument keeps its earlier text. Text longer than 255 characters is cut to 255.
TEST(WindowSetup, ArgumentsFillTheFolderFields) {
    const std::string longArgument(300, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after the program's name
        std::string game, second, output;
    };
    const Case cases[] = {
        {"none: the default output stays", {}, "", "", "/default"},
        {"an empty second argument", {"/wow", "", "/out"}, "/wow", "", "/out"},
        {"a fourth is ignored", {"/wow", "/cata", "/out", "/more"}, "/wow", "/cata", "/out"},
        {"cut to the field's limit", {longArgument}, std::string(255, 'a'), "", "/default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // argv starts with the program's name, which is skipped, as a real command line's would
        // be.
        std::vector<const char*> argv{"varnu_assets"};
        for (const std::string& arg : c.args) argv.push_back(arg.c_str());
        App app;
        app.outputPath.setText("/default");
        fillFieldsFromArguments(app, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(app.gamePath.text, c.game);
        EXPECT_EQ(app.secondPath.text, c.second);
        EXPECT_EQ(app.outputPath.text, c.output);
    }
}
