// The window, renderer and event half of the platform layer, under SDL's offscreen video driver.

#include <cstdlib>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "ui/platform_layer.h"

using namespace varnu::ui;
using Kind = platform::WindowEvent::Kind;

TEST(PlatformWindowEvents, QuitCloseRequestsAndDroppedFilesAreRead) {
    SDL_Event event{};
    event.type = SDL_QUIT;
    EXPECT_EQ(platform::takeWindowEvent(event).kind, Kind::Quit);

    event = SDL_Event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = 7;
    const platform::WindowEvent close = platform::takeWindowEvent(event);
    EXPECT_EQ(close.kind, Kind::CloseRequested);
    EXPECT_EQ(close.windowId, 7u);
    event.window.event = SDL_WINDOWEVENT_RESIZED;
    EXPECT_EQ(platform::takeWindowEvent(event).kind, Kind::Other);

    // The drop's text is ours to free: the sanitizer build reports it when it is not.
    event = SDL_Event{};
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup("/games/World of Warcraft");
    const platform::WindowEvent drop = platform::takeWindowEvent(event);
    EXPECT_EQ(drop.kind, Kind::DroppedFile);
    EXPECT_EQ(drop.path, "/games/World of Warcraft");
    EXPECT_EQ(event.drop.file, nullptr);
    EXPECT_EQ(platform::takeWindowEvent(event).kind, Kind::Other);  // read twice: nothing left to free

    event.type = SDL_DROPTEXT;
    event.drop.file = SDL_strdup("some dragged text");
    EXPECT_EQ(platform::takeWindowEvent(event).kind, Kind::Other);
    EXPECT_EQ(event.drop.file, nullptr);

    event.type = SDL_DROPBEGIN;
    EXPECT_EQ(platform::takeWindowEvent(event).kind, Kind::Other);
}

TEST(PlatformWindow, RenderersAreChosenByDriverName) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // see the render test
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    int usableWidth = 0;
    int usableHeight = 0;
    EXPECT_TRUE(platform::primaryDisplayUsableSize(usableWidth, usableHeight));
    EXPECT_GT(usableWidth, 0);
    EXPECT_GT(usableHeight, 0);

    SDL_Window* window = platform::createWindow("Platform", 320, 200);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE, 0u);

    EXPECT_EQ(platform::createRenderer(window, "no such driver"), nullptr);
    EXPECT_NE(std::string(SDL_GetError()).find("no such driver"), std::string::npos);
    SDL_Renderer* renderer = platform::createRenderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
    EXPECT_STREQ(info.name, "software");

    int width = 0;
    int height = 0;
    ASSERT_TRUE(platform::renderOutputSize(renderer, width, height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    platform::setRenderScale(renderer, 2.0f, 2.0f);
    float scaleX = 0;
    float scaleY = 0;
    SDL_RenderGetScale(renderer, &scaleX, &scaleY);
    EXPECT_FLOAT_EQ(scaleX, 2.0f);
    EXPECT_FLOAT_EQ(scaleY, 2.0f);

    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}
