#include "ui/markup_text.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/font_registry.h"

using namespace varnu::ui;

namespace {

/// What a test expects of one run.
struct Run {
    Run(std::string text, bool hasColor = false, std::string link = {})
        : text(std::move(text)), hasColor(hasColor), link(std::move(link)) {}
    std::string text;
    bool hasColor;
    std::string link;
};

void expectRuns(const std::string& markup, const std::vector<Run>& expected) {
    SCOPED_TRACE(markup);
    const std::vector<MarkupRun> runs = parseMarkup(markup);
    ASSERT_EQ(runs.size(), expected.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].text, expected[i].text) << i;
        EXPECT_EQ(runs[i].hasColor, expected[i].hasColor) << i;
        EXPECT_EQ(runs[i].link, expected[i].link) << i;
        EXPECT_TRUE(runs[i].texture.empty()) << i;
    }
}

std::string textOf(const MarkupLine& line) {
    std::string text;
    for (const MarkupRun& run : line) text += run.text;
    return text;
}

// Every measure below runs without a font or a Dear ImGui context: each byte is half the size.
class MarkupLayout : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
        fontRegistry().clear();
    }
};

}  // namespace

TEST(MarkupParse, Codes) {
    expectRuns("A||B", {{"A|B"}});
    expectRuns("abc|", {{"abc|"}});
    expectRuns("|cFF00FF00green|rwhite", {{"green", true}, {"white"}});
    expectRuns("|cFF00GG00x", {{"|cFF00GG00x"}});
    expectRuns("|cFF00", {{"|cFF00"}});
    expectRuns("a|nb|Nc", {{"a\nb\nc"}});
    expectRuns("|Hitem:42|h[Sword]|h sold", {{"[Sword]", false, "item:42"}, {" sold"}});
    expectRuns("before |Hbroken", {{"before "}});
    expectRuns("x|H", {{"x"}});
    expectRuns("a|tb|xc", {{"ab|xc"}});
    expectRuns("|cFF112233|r|cFF445566|rplain", {{"plain"}});  // no text between: no runs
    expectRuns("", {});
}

TEST(MarkupParse, ColourValuesAndTheSkippedAlpha) {
    const std::vector<MarkupRun> runs = parseMarkup("|cFF00FF00green|rwhite");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FLOAT_EQ(runs[0].color[0], 0.0f);
    EXPECT_FLOAT_EQ(runs[0].color[1], 1.0f);
    EXPECT_FLOAT_EQ(runs[0].color[2], 0.0f);
    EXPECT_FLOAT_EQ(runs[0].color[3], 1.0f);

    const std::vector<MarkupRun> odd = parseMarkup("|cZZ8040c0x");
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_TRUE(odd[0].hasColor);
    EXPECT_FLOAT_EQ(odd[0].color[0], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(odd[0].color[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(odd[0].color[2], 192.0f / 255.0f);
}

TEST(MarkupParse, Icons) {
    std::vector<MarkupRun> runs = parseMarkup("|TInterface\\Icons\\Coin:16:20|t");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].texture, "Interface\\Icons\\Coin");
    EXPECT_TRUE(runs[0].text.empty());
    EXPECT_FLOAT_EQ(runs[0].height, 16.0f);
    EXPECT_FLOAT_EQ(runs[0].width, 20.0f);

    runs = parseMarkup("|TIcon|t");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FLOAT_EQ(runs[0].height, 0.0f);
    EXPECT_FLOAT_EQ(runs[0].width, 0.0f);

    EXPECT_TRUE(parseMarkup("|T:16|t").empty());

    // An icon in the middle flushes the text before it and keeps the style.
    runs = parseMarkup("|cFF0000FFa|TCoin:x:7:9|tb");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "a");
    EXPECT_EQ(runs[1].texture, "Coin");
    EXPECT_TRUE(runs[1].hasColor);
    EXPECT_FLOAT_EQ(runs[1].height, 0.0f);  // "x" is no number
    EXPECT_FLOAT_EQ(runs[1].width, 7.0f);
    EXPECT_EQ(runs[2].text, "b");

    // Without "|t" the icon's text runs to the end of the text.
    runs = parseMarkup("go |TArrow:12");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].texture, "Arrow");
    EXPECT_FLOAT_EQ(runs[1].height, 12.0f);
}

TEST(MarkupParse, PluralChoice) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 |4item:items;", "1 item"},
        {"3 |4item:items;", "3 items"},
        {"|4item:items;", "items"},
        {"1.0 |4x:y;", "1.0 y"},
        {"01 |4x:y;", "01 y"},
        {"21 |4x:y;", "21 y"},
        {"5 |4things;", "5 things"},
        {"|4a:b", "|4a:b"},
        {"1 |4|cFF000000x:y;", "1 |cFF000000x"},  // the form is plain text
        {"|cFF00FF001|r |4a:b;", "1 b"},         // the count is read from the source bytes
    };
    for (const auto& [markup, text] : cases) {
        std::string joined;
        for (const MarkupRun& run : parseMarkup(markup)) joined += run.text;
        EXPECT_EQ(joined, text) << markup;
    }
}

TEST(MarkupParse, AppendMergesOnlyRunsOfOneStyle) {
    std::vector<MarkupLine> lines(1);
    MarkupRun plain;
    MarkupRun red;
    red.hasColor = true;
    red.color[0] = 1;
    red.color[1] = red.color[2] = 0;
    MarkupRun otherRed = red;
    otherRed.color[1] = 0.5f;
    MarkupRun linked;
    linked.link = "item:1";

    appendMarkupText(lines, plain, "a");
    appendMarkupText(lines, plain, "b");
    appendMarkupText(lines, red, "c");
    appendMarkupText(lines, red, "");
    appendMarkupText(lines, otherRed, "d");
    appendMarkupText(lines, linked, "e");
    ASSERT_EQ(lines[0].size(), 4u);
    EXPECT_EQ(lines[0][0].text, "ab");
    EXPECT_EQ(lines[0][1].text, "c");
    EXPECT_EQ(lines[0][2].text, "d");
    EXPECT_EQ(lines[0][3].text, "e");

    // Without colour the colour values do not matter.
    MarkupRun plainButTinted = plain;
    plainButTinted.color[0] = 0.25f;
    appendMarkupText(lines, plain, "f");
    appendMarkupText(lines, plainButTinted, "g");
    EXPECT_EQ(lines[0].back().text, "fg");
}

TEST_F(MarkupLayout, CountsLines) {
    EXPECT_EQ(countMarkupLines("", "", false, 10, 0), 0);
    EXPECT_EQ(countMarkupLines("|r", "", false, 10, 0), 1);
    EXPECT_EQ(countMarkupLines("a|nb", "", false, 10, 0), 2);
    EXPECT_EQ(countMarkupLines("a|n", "", false, 10, 0), 2);
    EXPECT_EQ(countMarkupLines(std::string(500, 'x') + " " + std::string(500, 'y'), "", false, 10, 0), 1);
    EXPECT_EQ(countMarkupLines("one two three|nfour", "", false, 10, -5), 2);
}

TEST_F(MarkupLayout, WrapsAtWordsWithTheBlanksAtTheLineEnd) {
    // At size 10 every byte is 5 wide: "aa " is 15 and "bb" 10; 15 fits, 25 does not.
    const std::vector<MarkupLine> lines = layoutMarkup("aa bb", "", false, 10, 15);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(textOf(lines[0]), "aa ");
    ASSERT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[1][0].text.substr(0, 2), "bb");

    // A piece that moves to a new line drops the blanks in front of it.
    const std::vector<MarkupLine> moved = layoutMarkup("aa|cFF00FF00  bb", "", false, 10, 15);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(textOf(moved[0]), "aa");
    EXPECT_EQ(textOf(moved[1]), "bb");
}

TEST_F(MarkupLayout, LongWordsStayWholeOrSplitBetweenCodePoints) {
    const std::string word = "abcdefghij";  // 50 wide at size 10
    EXPECT_EQ(countMarkupLines(word, "", false, 10, 20), 1);
    const std::vector<MarkupLine> split = layoutMarkup(word, "", true, 10, 20);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(textOf(split[0]), "abcd");
    EXPECT_EQ(textOf(split[1]), "efgh");
    EXPECT_EQ(textOf(split[2]), "ij");

    // Each euro sign is three bytes, 15 wide: a 20-wide line takes one, never a part of one.
    const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    const std::vector<MarkupLine> lines = layoutMarkup(euros, "", true, 10, 20);
    ASSERT_EQ(lines.size(), 3u);
    for (const MarkupLine& line : lines) EXPECT_EQ(textOf(line), "\xE2\x82\xAC");

    // A single code point wider than the line still gets a line of its own.
    EXPECT_EQ(countMarkupLines(euros, "", true, 10, 5), 3);
}

TEST_F(MarkupLayout, IconsTakeTheirWidthOrTheLetterW) {
    // An icon without numbers is as wide as "W": 5 at size 10, so three fit in 15.
    EXPECT_EQ(countMarkupLines("|TA|t|TB|t|TC|t", "", false, 10, 15), 1);
    EXPECT_EQ(countMarkupLines("|TA|t|TB|t|TC|t|TD|t", "", false, 10, 15), 2);
    EXPECT_EQ(countMarkupLines("|TA:0:12|t|TB:8|t", "", false, 10, 19), 2);
    EXPECT_EQ(countMarkupLines("|TA:0:12|t|TB:7|t", "", false, 10, 19), 1);
    // Styles split runs within one line.
    const std::vector<MarkupLine> lines = layoutMarkup("a|cFF00FF00b|rc", "", false, 10, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 3u);
}
