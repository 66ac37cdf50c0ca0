#include "ui/platform_layer.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <functional>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ttf_builder.h"
#include "tests/support/ui/frame_recorder.h"
#include "tests/support/ui/headless_imgui.h"
#include "ui/font_file_check.h"
#include "ui/glyph_outline_check.h"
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

namespace {

using varnu::test::compositeGlyph;
using varnu::test::simpleGlyph;
using varnu::test::squareGlyph;
using varnu::test::TtfBuilder;

/// A font whose "A" is the square (glyph 2) and whose "B" is `outline` (glyph 3); `more` come
/// after it, as glyphs 4 and up.
std::vector<uint8_t> fontWith(std::vector<uint8_t> outline, const std::vector<std::vector<uint8_t>>& more = {}) {
    TtfBuilder font;
    font.glyph(squareGlyph()).glyph(std::move(outline));
    for (const std::vector<uint8_t>& glyph : more) font.glyph(glyph);
    return font.bytes();
}

/// `glyph` less its last `n` bytes.
std::vector<uint8_t> cut(std::vector<uint8_t> glyph, size_t n) {
    glyph.resize(glyph.size() - n);
    return glyph;
}

/// A simple glyph of `points` points on the curve that all lie at the origin: its flags repeat,
/// and it has no coordinate bytes.
std::vector<uint8_t> manyPointGlyph(uint32_t points) {
    std::vector<uint8_t> flags;
    for (uint32_t left = points; left > 0;) {
        const uint32_t run = std::min<uint32_t>(left, 256);
        flags.push_back(0x01 | 0x10 | 0x20 | (run > 1 ? 0x08 : 0));
        if (run > 1) flags.push_back(static_cast<uint8_t>(run - 1));
        left -= run;
    }
    return simpleGlyph({static_cast<uint16_t>(points - 1)}, flags, {});
}

}  // namespace

// The loader reads each outline where its counts and flags lead; every way one leads outside the
// glyph's bytes (or past the loader's own point array, or into a loop) refuses the file, and
// whole outlines, simple and composite, still load.
TEST(FontFileCheck, WalksTheOutlinesOfTheGlyphsTheWindowLoads) {
    std::vector<uint8_t> selfComposite = compositeGlyph({3});
    std::vector<uint8_t> withoutOffsets = compositeGlyph({2});
    withoutOffsets[11] = 0;  // the flags' low byte: no "arguments are offsets"
    std::vector<uint8_t> belowMinusOne = squareGlyph();
    belowMinusOne[0] = 0xFF;
    belowMinusOne[1] = 0xFE;  // -2 contours
    std::vector<uint8_t> repeatCut = simpleGlyph({3}, {0x01 | 0x08}, {});  // its repeat count is missing
    // "B", a composite of glyph 4, over `n` more composites, glyph 4 + k of glyph 5 + k, then the
    // square: composites n + 1 deep.
    const auto chain = [](uint16_t n) {
        std::vector<std::vector<uint8_t>> glyphs;
        for (uint16_t k = 0; k < n; ++k) glyphs.push_back(compositeGlyph({uint16_t(5 + k)}));
        glyphs.push_back(squareGlyph());
        return glyphs;
    };

    struct Case {
        const char* name;
        std::vector<uint8_t> font;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"a composite of two squares", fontWith(compositeGlyph({2, 2})), true},
        {"composites nested as deep as allowed", fontWith(compositeGlyph({4}), chain(kMaxComponentDepth - 1)), true},
        {"a glyph shorter than its header", fontWith(std::vector<uint8_t>(8, 0)), false},
        {"contour ends past the glyph", fontWith([] {
             std::vector<uint8_t> g = squareGlyph();
             g[1] = 40;  // 40 contours
             return g;
         }()), false},
        {"instructions past the glyph", fontWith([] {
             std::vector<uint8_t> g = squareGlyph();
             g[13] = 200;  // instruction length
             return g;
         }()), false},
        {"flags past the glyph", fontWith(simpleGlyph({200}, {0x01, 0x01, 0x01}, {})), false},
        {"a repeat count past the glyph", fontWith(repeatCut), false},
        {"coordinates past the glyph", fontWith(cut(squareGlyph(), 1)), false},
        {"a contour starting off the curve at the last point", fontWith(simpleGlyph({0}, {0x00}, {0, 0, 0, 0})), false},
        {"a component past the glyph count", fontWith(compositeGlyph({9})), false},
        {"a composite that holds itself", fontWith(selfComposite), false},
        {"composites nested one deeper than allowed", fontWith(compositeGlyph({4}), chain(kMaxComponentDepth)), false},
        {"a component cut short", fontWith(cut(compositeGlyph({2}), 1)), false},
        {"a component without offsets", fontWith(withoutOffsets), false},
        {"fewer than -1 contours", fontWith(belowMinusOne), false},
        {"a composite of more points than one glyph may have", fontWith(compositeGlyph({4, 4}), {manyPointGlyph(40000)}),
         false},
        {"one of that many points alone", fontWith(compositeGlyph({4}), {manyPointGlyph(40000)}), true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isLoadableFontFile(c.font.data(), c.font.size()), c.loads);
        if (!c.loads) continue;
        HeadlessImGui gui;  // and Dear ImGui's loader takes it
        EXPECT_NE(gui.addFontFile(dir.write("font.ttf", c.font), platform::FontLoadOptions{}), nullptr);
    }
}

// The directory of a font: what the loader would read without bounds, or misread, is refused.
TEST(FontFileCheck, RefusesTablesTheLoaderWouldReadPastTheFile) {
    const std::vector<uint8_t> whole = TtfBuilder().glyph(squareGlyph()).bytes();
    ASSERT_TRUE(isLoadableFontFile(whole.data(), whole.size()));
    // The table record of `tag`: 16 bytes from 12 on, tag first.
    const auto record = [&whole](const char* tag) {
        for (size_t at = 12; at + 16 <= whole.size(); at += 16) {
            if (std::memcmp(&whole[at], tag, 4) == 0) return at;
        }
        ADD_FAILURE() << "no " << tag;
        return size_t(0);
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Case> cases = {
        // Outlines in 'CFF ' only: the loader reads them through 512 MiB from the table's start.
        {"'CFF ' in place of 'glyf'", [&](std::vector<uint8_t>& f) { std::memcpy(&f[record("glyf")], "CFF ", 4); }},
        // A table at offset 0 is missing to the loader.
        {"'cmap' at offset 0", [&](std::vector<uint8_t>& f) { std::fill_n(&f[record("cmap") + 8], 4, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = whole;
        c.damage(damaged);
        EXPECT_FALSE(isLoadableFontFile(damaged.data(), damaged.size()));
    }
}
