// The window mode: its start-up failure and its screenshot mode as the real program, under SDL's
// offscreen video driver; its event handling in this process. The screenshots stay beside the
// test program, in the build folder, for a person to look at.

#include "app/window.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/game_fonts.h"
#include "app/window_setup.h"
#include "app/wizard_page.h"
#include "tests/support/capture.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/frame_recorder.h"
#include "tests/support/ui/pixel_checks.h"
#include "ui/paper_ui.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::ProcessOptions;
using varnu::test::ProcessResult;
using varnu::test::countNear;
using varnu::test::darkestIn;
using varnu::test::expectNear;
using varnu::test::keptImagePath;
using varnu::test::pixelAt;
using varnu::test::rgbOf;
using varnu::test::TempDir;

namespace {

const fs::path kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";

// Under AddressSanitizer the window draws with SDL's software renderer (which it falls back to)
// onto a window surface of its own, as the render test does: the system's GL driver, which SDL
// loads otherwise, leaks at exit and would fail the run. Other builds draw with SDL's default
// renderer, so their screenshots show what a user sees.
#ifdef __SANITIZE_ADDRESS__
const std::map<std::string, std::string> kRendererSettings = {{"SDL_RENDER_DRIVER", "software"},
                                                              {"SDL_FRAMEBUFFER_ACCELERATION", "0"}};
#else
const std::map<std::string, std::string> kRendererSettings;
#endif

/// Runs the program with HOME at dir/home, without a display, and with the screenshot variable
/// as given (nullopt: unset); `folders` are its arguments.
ProcessResult runWindowProgram(const TempDir& dir, const std::optional<std::string>& screenshot,
                               const std::string& videoDriver = "offscreen",
                               const std::vector<std::string>& folders = {}) {
    ProcessOptions options;
    options.args = {VARNU_ASSETS_PROGRAM};
    options.args.insert(options.args.end(), folders.begin(), folders.end());
    options.env = {{"HOME", dir / "home"},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"SDL_VIDEODRIVER", videoDriver},
                   {"VARNU_ASSETS_SCREENSHOT", screenshot}};
    for (const auto& [name, value] : kRendererSettings) options.env[name] = value;
    options.workingDirectory = dir.path();
    return varnu::test::runProcess(options);
}

/// The game fonts stood in for by DejaVu, where a build would have put the game's own.
bool installStandInFonts(const fs::path& dataFolder) {
    if (!fs::exists(kDejaVuFolder / "DejaVuSerif.ttf")) return false;
    fs::create_directories(dataFolder / "fonts");
    fs::create_directories(dataFolder / "expansions/wotlk/misc/fonts");
    fs::copy_file(kDejaVuFolder / "DejaVuSerif.ttf", dataFolder / "fonts" / kBodyFontFile);
    fs::copy_file(kDejaVuFolder / "DejaVuSerif-Bold.ttf", dataFolder / "expansions/wotlk/misc/fonts" / kTitleFontFile);
    return true;
}

}  // namespace

TEST(Window, ScreenshotModeWritesTheEighthFrame) {
    TempDir dir;
    if (!installStandInFonts(dir / "home/.local/share/varnu/Data")) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string path = keptImagePath("window_empty_page.png");
    fs::remove(path);
    const ProcessResult result = runWindowProgram(dir, path);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    varnu::ui::platform::RgbaImage png;
    ASSERT_TRUE(varnu::test::readPng(path, png));
    EXPECT_EQ(result.out, "wrote " + path + " (" + std::to_string(png.width) + "x" + std::to_string(png.height) + ")\n");
    // The offscreen display's usable bounds, less the margin, within the window's limits.
    EXPECT_GE(png.width, kSmallestWindow.width);
    EXPECT_LE(png.width, kLargestWindow.width);
    EXPECT_GE(png.height, kSmallestWindow.height);
    EXPECT_LE(png.height, kLargestWindow.height);

    const varnu::ui::PaperUI::Palette palette;
    const float s = uiScaleFor(float(png.width), float(png.height));
    expectNear(pixelAt(png, 3, 3), {58, 44, 30}, 0, "the window behind the sheet");
    // The title's row: its strokes in ink, then plain paper to its right.
    const int left = int(48 * s);
    const int top = int(40 * s);
    expectNear(darkestIn(png, left, top, left + int(200 * s), top + int(30 * s)), rgbOf(palette.ink), 8, "title");
    expectNear(pixelAt(png, png.width - int(80 * s), top + int(12 * s)), rgbOf(palette.paper), 3, "paper");
    EXPECT_FALSE(fs::exists(dir / "home/.local/share/varnu/Data/imgui.ini"));
    EXPECT_FALSE(fs::exists(dir / "imgui.ini"));
    // Nothing is found yet, so nothing on the page is written in the found colour.
    EXPECT_EQ(countNear(png, 0, 0, png.width, png.height, rgbOf(palette.green), 10), 0);
}

TEST(Window, AScreenshotWithAGameFolderShowsTheFoundGame) {
    TempDir dir;
    if (!installStandInFonts(dir / "home/.local/share/varnu/Data")) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "wow");
    // The expansion is told by its archive's name; any readable archive stands in for it.
    fs::copy_file(game.dataDir + "/common.mpq", game.dataDir + "/lichking.MPQ");
    const std::string path = keptImagePath("window_found_game.png");
    fs::remove(path);
    const ProcessResult result = runWindowProgram(dir, path, "offscreen", {game.root});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    varnu::ui::platform::RgbaImage png;
    ASSERT_TRUE(varnu::test::readPng(path, png));
    EXPECT_EQ(result.out, "wrote " + path + " (" + std::to_string(png.width) + "x" + std::to_string(png.height) + ")\n");
    // The line under the game folder says what was found, in the found colour, in the upper part
    // of the page where question 1 stands.
    const varnu::ui::PaperUI::Palette palette;
    EXPECT_GT(countNear(png, 0, 0, png.width, png.height / 2, rgbOf(palette.green), 10), 50);
}

TEST(Window, AScreenshotThatCannotBeWrittenStillEndsWell) {
    TempDir dir;
    const ProcessResult result = runWindowProgram(dir, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "could not write \n");
}

TEST(Window, AFailedStartIsReportedWithExitCodeOne) {
    TempDir dir;
    const ProcessResult result = runWindowProgram(dir, std::nullopt, "no-such-video-driver");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("SDL could not start: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("no-such-video-driver"), std::string::npos) << result.err;
}

TEST(Window, WithoutADisplayItSaysSoInOneLineAndEnds) {
    // As over ssh: no display variable at all, or ones that name no server. Either ends at once,
    // where SDL left to itself would draw for ever on its offscreen driver.
    TempDir dir;
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        std::string line;
    };
    const Case cases[] = {
        {"no display variable", {}, noDisplayLine(kNoDisplayVariable) + "\n"},
        {"an X display that does not answer", {{"DISPLAY", ":64999"}},
         noDisplayLine("DISPLAY is :64999, but it could not be opened (")},
        {"two displays that do not answer",
         {{"DISPLAY", ":64999"}, {"WAYLAND_DISPLAY", "varnu-no-compositor"}, {"XDG_RUNTIME_DIR", dir.path()}},
         noDisplayLine("DISPLAY is :64999 and WAYLAND_DISPLAY is varnu-no-compositor, but neither could be opened (")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.args = {VARNU_ASSETS_PROGRAM, dir.path()};
        options.clearEnvironment = true;
        options.env = c.env;
        options.env["HOME"] = dir / "home";
        // Without a session bus named, the D-Bus library SDL starts would try to launch one for
        // the X display, a failed try that AddressSanitizer counts as a leak of that library's.
        options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus");
        const ProcessResult result = varnu::test::runProcess(options);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // One line; SDL's words for why stand inside it.
        const std::string opening = c.line.substr(0, c.line.find('('));
        EXPECT_EQ(result.err.rfind(opening, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_NE(result.err.find("The window needs a graphical session"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir / "home"));
}

TEST(Window, EventsCloseTheWindowOrReplaceTheGameFolder) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    for (const auto& [name, value] : kRendererSettings) ::setenv(name.c_str(), value.c_str(), 1);
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "wow");
    WindowSession session;
    ASSERT_TRUE(openWindow(session));
    {
        App app;
        loadGameFonts({});
        startBackends(session);
        varnu::ui::PaperUI ui;

        auto push = [](SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); };
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = SDL_strdup(game.root.c_str());
        push(drop);
        SDL_Event otherClose{};
        otherClose.type = SDL_WINDOWEVENT;
        otherClose.window.event = SDL_WINDOWEVENT_CLOSE;
        otherClose.window.windowID = SDL_GetWindowID(session.window) + 1;
        push(otherClose);
        EXPECT_FALSE(runFramePass(session, app, ui));
        EXPECT_EQ(app.gamePath.text, game.root);
        EXPECT_EQ(app.gameInspection.status, varnu::InstallStatus::MpqGame);
        EXPECT_EQ(app.gameInspection.dataFolder, game.dataDir);

        SDL_Event close = otherClose;
        close.window.windowID = SDL_GetWindowID(session.window);
        push(close);
        EXPECT_TRUE(runFramePass(session, app, ui));
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        push(quit);
        EXPECT_TRUE(runFramePass(session, app, ui));
        EXPECT_FALSE(runFramePass(session, app, ui));
    }
    closeWindow(session);
    EXPECT_EQ(session.window, nullptr);
}

// A first launch (no game fonts yet, so the built-in font) on the offscreen display, whose size
// gives a UI scale of about 0.75: a build from a game folder with one archive cut short fails,
// and the page shows why, with the end of the log in view. The screenshot stays for people.
TEST(Window, AFailedBuildShowsItsReasonAndTheEndOfItsLog) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    for (const auto& [name, value] : kRendererSettings) ::setenv(name.c_str(), value.c_str(), 1);
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "wow");
    const std::string cut = game.archives.back();
    fs::resize_file(cut, fs::file_size(cut) / 2);
    WindowSession session;
    ASSERT_TRUE(openWindow(session));
    {
        App app;
        app.gamePath.setText(game.root);
        app.outputPath.setText(dir / "out");
        loadGameFonts({});
        startBackends(session);
        app.examineGameFolder();
        varnu::ui::PaperUI ui;
        EXPECT_FALSE(runFramePass(session, app, ui));
        ASSERT_TRUE(pageFacts(app).buildEnabled);
        {
            varnu::test::StreamCapture out(std::cout);  // the console's copy of the extractor's lines
            varnu::test::StreamCapture err(std::cerr);
            startBuild(app, pageFacts(app).plan);
            while (app.job.running.load()) EXPECT_FALSE(runFramePass(session, app, ui));
        }
        const std::string path = keptImagePath("window_failed_build.png");
        session.screenshotPath = path.c_str();
        varnu::test::StreamCapture out(std::cout);  // "wrote ..."
        while (!runFramePass(session, app, ui)) {
        }
        const float s = ui.scale;
        EXPECT_LT(s, 0.8f);

        // The last frame: the end message, the reason and the log's last line in view.
        const varnu::test::FrameRecord frame = varnu::test::recordFrame();
        EXPECT_TRUE(frame.find("Finished, but some steps did not complete."));
        const varnu::test::DrawnText* reason =
            frame.find("The extraction is incomplete: 1 of the game's archives would not open");
        const varnu::test::DrawnText* last = frame.find("this one is required - stopping here");
        ASSERT_TRUE(reason && last);
        EXPECT_TRUE(frame.hasTextStarting(cut + ": "));  // which archive, and why
        EXPECT_GT(last->pos.y, reason->pos.y);
        varnu::ui::platform::RgbaImage png;
        ASSERT_TRUE(varnu::test::readPng(path, png));
        // The last line lies inside the log's frame, above the sheet's lower edge.
        EXPECT_LT(last->pos.y + 13.5f * s, float(png.height) - 14 * s);
        EXPECT_LT(darkestIn(png, int(last->pos.x), int(last->pos.y), int(last->pos.x) + 40,
                            int(last->pos.y + 13.5f * s)).r,
                  160);
    }
    closeWindow(session);
}
