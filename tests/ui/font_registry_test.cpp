/*
 * Tests the process-wide font registry, which keys fonts by fontKey: the name without its folders
 * or last extension, with ASCII letters lowered. findFont accepts any spelling that reduces to the
 * same key. findFontOrDefault falls back to a registered font, or to the current Dear ImGui font
 * when a context exists. resolveFontSize and measureTextWidth turn sizes of zero or less into a
 * default and still measure when no font exists. The fixture clears the registry around each test,
 * so registrations do not carry over between tests.
 */
#include "ui/font_registry.h"

#include <cfloat>

#include <gtest/gtest.h>
#include <imgui.h>

#include "tests/support/ui/headless_imgui.h"

using namespace varnu::ui;
using varnu::test::HeadlessImGui;

namespace {

// The registry never dereferences a font, so tests without a context register stand-ins.
ImFont* fakeFont(uintptr_t n) { return reinterpret_cast<ImFont*>(n * 64); }

class FontRegistry : public ::testing::Test {
protected:
    void SetUp() override { fontRegistry().clear(); }
    void TearDown() override { fontRegistry().clear(); }
};

}  // namespace

TEST_F(FontRegistry, KeysDropFoldersAndTheLastExtensionInLowerCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"frizqt__.ttf", "frizqt__"},
        {"Fonts/FRIZQT__.TTF", "frizqt__"},
        {"C:\\Fonts\\frizqt__.ttf", "frizqt__"},
        {"x/y\\frizqt__", "frizqt__"},
        {"a.b.ttf", "a.b"},
        {".ttf", ""},
        {"dir.d/name", "name"},
        {"", ""},
        {"\xC3\x89T\xC3\x89.TTF", "\xC3\x89t\xC3\x89"},  // only ASCII letters fold
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(fontKey(name), key) << name;
}

TEST_F(FontRegistry, FindsByAnySpellingOfTheName) {
    registerFont("frizqt__.ttf", fakeFont(1));
    EXPECT_EQ(findFont("FRIZQT__.TTF"), fakeFont(1));
    EXPECT_EQ(findFont("x/y\\frizqt__"), fakeFont(1));
    EXPECT_EQ(findFont(""), nullptr);
    EXPECT_EQ(findFont("morpheus"), nullptr);

    // A null font is not stored, so the size stays at one.
    registerFont("morpheus.ttf", nullptr);
    EXPECT_EQ(fontRegistry().size(), 1u);

    // Same key, so this replaces the earlier font whatever the extension.
    registerFont("Frizqt__.otf", fakeFont(2));
    EXPECT_EQ(findFont("frizqt__.ttf"), fakeFont(2));
}

TEST_F(FontRegistry, FallbackChainWithoutAContext) {
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(findFontOrDefault("nothing"), nullptr);
    registerFont("frizqt__.ttf", fakeFont(1));
    registerFont("morpheus.ttf", fakeFont(2));
    // An unknown name falls back to a registered font, here the frizqt__ one, even with another
    // font registered.
    EXPECT_EQ(findFontOrDefault("nothing"), fakeFont(1));
    EXPECT_EQ(findFontOrDefault("morpheus"), fakeFont(2));
}

TEST_F(FontRegistry, FallsBackToTheCurrentImGuiFont) {
    HeadlessImGui gui;
    gui.newFrame();
    EXPECT_EQ(findFontOrDefault("nothing"), ImGui::GetFont());
    EXPECT_FLOAT_EQ(resolveFontSize(0), ImGui::GetFontSize());
    // Sizes of zero or less mean the current font size.
    EXPECT_FLOAT_EQ(resolveFontSize(-3), ImGui::GetFontSize());
    EXPECT_FLOAT_EQ(resolveFontSize(20), 20.0f);
    gui.endFrame();
}

TEST_F(FontRegistry, MeasuresWithoutAnyFont) {
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    // With no font, each byte is half the size wide: 10 bytes × 8 = 80. Size 0 resolves to 12,
    // giving 10 × 6 = 60.
    EXPECT_FLOAT_EQ(measureTextWidth("0123456789", "frizqt__", 16), 80.0f);
    EXPECT_FLOAT_EQ(measureTextWidth("0123456789", "frizqt__", 0), 60.0f);
    EXPECT_FLOAT_EQ(resolveFontSize(0), 12.0f);
    EXPECT_FLOAT_EQ(measureTextWidth("", "frizqt__", 16), 0.0f);
}

TEST_F(FontRegistry, MeasuresWithTheNamedFontUpToTheFirstNul) {
    HeadlessImGui gui;
    gui.newFrame();
    ImFont* font = ImGui::GetFont();
    registerFont("frizqt__.ttf", font);
    const float expected = font->CalcTextSizeA(26, FLT_MAX, 0, "Hello").x;
    EXPECT_GT(expected, 0.0f);
    EXPECT_FLOAT_EQ(measureTextWidth("Hello", "frizqt__", 26), expected);
    // Measuring stops at the NUL. The unregistered name falls back to the same font, so the width
    // still matches "Hello".
    EXPECT_FLOAT_EQ(measureTextWidth(std::string("Hello\0World", 11), "other", 26), expected);
    gui.endFrame();
}
