#include "ui/platform_layer.h"

#include <algorithm>
#include <cfloat>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ttf_builder.h"
#include "tests/support/ui/frame_recorder.h"
#include "tests/support/ui/headless_imgui.h"
#include "ui/font_file_check.h"
#include "ui/font_line_ratio.h"
#include "ui/font_registry.h"

namespace fs = std::filesystem;
using namespace varnu::ui;
using varnu::test::HeadlessImGui;
using varnu::test::TempDir;

namespace {

const std::string kDejaVuFolder = "/usr/share/fonts/truetype/dejavu/";
const std::string kDejaVuSans = kDejaVuFolder + "DejaVuSans.ttf";

#define REQUIRE_DEJAVU()                                                                   \
    if (!fs::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed"

platform::FontLoadOptions gameOptions(const std::string& path) {
    platform::FontLoadOptions options;
    options.sizePixels = 16;
    options.rasterizerMultiply = 1.35f;
    options.extraSizeScale = readFontLineRatio(path);
    return options;
}

}  // namespace

TEST(PlatformKeys, NamedKeysGoThroughTheBackendKeyMap) {
    HeadlessImGui gui;
    gui.pressKey(platform::kKeypadEnter);
    gui.newFrame();
    EXPECT_TRUE(platform::keyPressed(platform::kKeypadEnter, false));
    EXPECT_FALSE(platform::keyPressed(ImGuiKey_Enter, false));
    gui.endFrame();

    // Held for half a second: without repeat one press, with repeat several.
    gui.holdKey(ImGuiKey_Backspace, true);
    int once = 0;
    int repeated = 0;
    for (int frame = 0; frame < 30; ++frame) {
        gui.newFrame();
        once += platform::keyPressed(ImGuiKey_Backspace, false);
        repeated += platform::keyPressed(ImGuiKey_Backspace, true);
        gui.endFrame();
    }
    EXPECT_EQ(once, 1);
    EXPECT_GT(repeated, 2);
}

TEST(PlatformFonts, SizesAreEmSizesOfTheLoadedFace) {
    REQUIRE_DEJAVU();
    HeadlessImGui gui;
    const platform::FontLoadOptions options = gameOptions(kDejaVuSans);
    ASSERT_NEAR(options.extraSizeScale, 2384.0f / 2048.0f, 1e-6);
    ImFont* face = gui.addFontFile(kDejaVuSans, options);
    ASSERT_NE(face, nullptr);
    // The same face loaded plainly, as 1.86 alone would: its pixel size is the line height.
    ImFont* plain = ImGui::GetIO().Fonts->AddFontFromFileTTF(kDejaVuSans.c_str(), 30 * options.extraSizeScale);
    gui.buildAtlas();

    const char* sample = "Which game's assets do you want to use?";
    for (float size : {12.0f, 16.0f, 30.0f, 48.0f}) {
        SCOPED_TRACE(size);
        const float width = platform::calcTextSize(face, size, FLT_MAX, 0, sample).x;
        const float reference = plain->CalcTextSizeA(size * options.extraSizeScale, FLT_MAX, 0, sample).x;
        EXPECT_NEAR(width / reference, 1.0f, 0.01f);
        EXPECT_FLOAT_EQ(platform::calcTextSize(face, size, FLT_MAX, 0, "A\nB").y, 2 * size);

        platform::BakedMetrics metrics;
        ASSERT_TRUE(platform::fontBakedMetrics(face, size, metrics));
        EXPECT_FLOAT_EQ(metrics.size, size);
        EXPECT_GT(metrics.ascent, 0);
        EXPECT_LT(metrics.descent, 0);
        EXPECT_NEAR((metrics.ascent - metrics.descent) / size, options.extraSizeScale, 2.5f / size);
    }
    platform::BakedMetrics none;
    EXPECT_FALSE(platform::fontBakedMetrics(nullptr, 16, none));
    EXPECT_EQ(platform::calcTextSize(nullptr, 16, FLT_MAX, 0, sample).x, 0);
}

TEST(PlatformFonts, TextIsDrawnFromABakeNoSmallerThanItsSize) {
    REQUIRE_DEJAVU();
    HeadlessImGui gui;
    ImFont* face = gui.addFontFile(kDejaVuSans, gameOptions(kDejaVuSans));
    ASSERT_NE(face, nullptr);
    registerFont("frizqt__.ttf", face);
    const std::vector<float> sizes = {11, 14.5f, 16, 22, 30, 48};
    gui.newFrame();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string label = "size" + std::to_string(i);
        platform::addText(ImGui::GetBackgroundDrawList(), face, sizes[i], ImVec2(10, 10 + 60.0f * i), IM_COL32_BLACK,
                          label.c_str());
    }
    gui.endFrame();
    const auto frame = varnu::test::recordFrame();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto* drawn = frame.find("size" + std::to_string(i));
        ASSERT_NE(drawn, nullptr) << i;
        EXPECT_NEAR(drawn->pixelSize, sizes[i] * 2384.0f / 2048.0f, 0.01f);
        EXPECT_GE(drawn->font->FontSize + 0.01f, drawn->pixelSize);            // never scaled up
        EXPECT_LE(drawn->font->FontSize, 1.3f * std::max(drawn->pixelSize, 13 * 2384.0f / 2048.0f));  // nor far down
    }
    EXPECT_EQ(findFontOrDefault("anything"), face);
    EXPECT_GT(measureTextWidth("Stormwind", "frizqt__", 16), 0);
}

TEST(PlatformFonts, FontsTheLoaderCannotTakeAreRefusedAndTheAtlasStillBuilds) {
    TempDir dir;
    std::vector<std::string> refused = {
        dir / "missing.ttf",
        dir.write("text.ttf", std::string("not a font at all, just words in a file\n")),
        dir.write("metrics-only.ttf", varnu::test::TtfBuilder().bytes()),  // no cmap, hmtx, glyf
        dir.write("no-glyph.ttf", varnu::test::TtfBuilder().withGlyphTables().blankGlyph(0).bytes()),
        dir.write("glyph-past-the-end.ttf", varnu::test::TtfBuilder().withGlyphTables().blankGlyph(2).bytes()),
        dir.write("empty.ttf", std::string()),
    };
    if (fs::exists(kDejaVuSans)) {
        std::vector<uint8_t> real = varnu::readFileBytes(kDejaVuSans);
        real.resize(real.size() / 2);
        refused.push_back(dir.write("half.ttf", real));
    }
    HeadlessImGui gui;
    const int fontsBefore = ImGui::GetIO().Fonts->Fonts.Size;
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(gui.addFontFile(path, platform::FontLoadOptions{}), nullptr);
    }
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, fontsBefore);

    // The smallest whole font loads, a face of seven bakes.
    const std::string tiny = dir.write("tiny.ttf", varnu::test::TtfBuilder().withGlyphTables().bytes());
    EXPECT_NE(gui.addFontFile(tiny, platform::FontLoadOptions{}), nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, fontsBefore + 7);
    gui.newFrame();  // the atlas is whole
    gui.endFrame();
}

// Eight bytes of one glyph's header changed in DejaVu Sans ExtraLight (a fuzzer's find): the
// tables stay whole, so the file check passes it, but stb_truetype crashes on the glyph. The load
// fails in the child process that builds the face first, and this process goes on.
TEST(PlatformFonts, AFontThatCrashesTheLoaderFailsItsLoadOnly) {
    const std::string path = kDejaVuFolder + "DejaVuSans-ExtraLight.ttf";
    std::vector<uint8_t> bytes = varnu::readFileBytes(path);
    const size_t at = 26411;
    const std::vector<uint8_t> before = {252, 0, 0, 4, 178, 5, 213, 0};
    if (bytes.size() != 355824 || !std::equal(before.begin(), before.end(), bytes.begin() + at)) {
        GTEST_SKIP() << "not the DejaVu Sans ExtraLight this case was found in";
    }
    const std::vector<uint8_t> after = {4, 255, 255, 251, 77, 250, 43, 4};
    std::copy(after.begin(), after.end(), bytes.begin() + at);
    ASSERT_TRUE(isLoadableFontFile(bytes.data(), bytes.size()));
    TempDir dir;
    HeadlessImGui gui;
    const int fontsBefore = ImGui::GetIO().Fonts->Fonts.Size;
    EXPECT_EQ(gui.addFontFile(dir.write("damaged.ttf", bytes), platform::FontLoadOptions{}), nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, fontsBefore);
    EXPECT_NE(gui.addFontFile(path, platform::FontLoadOptions{}), nullptr);  // the undamaged file loads
}

TEST(FontFileCheck, TakesTheSystemFontsAndRefusesTheirDamages) {
    REQUIRE_DEJAVU();
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(kDejaVuFolder)) {
        const std::vector<uint8_t> bytes = varnu::readFileBytes(entry.path().string());
        EXPECT_TRUE(isLoadableFontFile(bytes.data(), bytes.size())) << entry.path();
        ++checked;
    }
    EXPECT_GT(checked, 0);

    const std::vector<uint8_t> whole = varnu::readFileBytes(kDejaVuSans);
    // Prefixes: the directory, the table records, the tables themselves.
    for (size_t n : {size_t(0), size_t(11), size_t(12), size_t(100), size_t(400), whole.size() / 3,
                     whole.size() / 2, whole.size() * 2 / 3}) {
        EXPECT_FALSE(isLoadableFontFile(whole.data(), n)) << n;
    }
    std::vector<uint8_t> damaged = whole;
    damaged[0] = 'X';  // no signature
    EXPECT_FALSE(isLoadableFontFile(damaged.data(), damaged.size()));
    damaged = whole;
    damaged[12 + 8] = 0xFF;  // the first table's offset far beyond the end
    EXPECT_FALSE(isLoadableFontFile(damaged.data(), damaged.size()));
}
