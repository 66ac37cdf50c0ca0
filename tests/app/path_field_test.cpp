// The wizard's layout helpers on a headless frame: the column's paragraphs and headings, and the
// folder rows with their re-examination and their Browse button.

#include "app/path_field.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/column.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui/paper_harness.h"
#include "ui/paper_ui.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::PaperHarness;
using varnu::test::TempDir;
using varnu::ui::PaperUI;

namespace {

constexpr float kLeft = 20;
constexpr float kRight = 600;
constexpr float kTop = 20;

Column columnOn(PaperUI& ui, float right = kRight) { return Column{&ui, kLeft, right, kTop}; }

/// The three folder rows of question 1's shape, without labels: each row's input spans
/// y + 4 .. y + 36 and its button ends at kRight.
struct ThreeRows {
    PaperHarness h;
    App& app;
    float bottom = 0;

    explicit ThreeRows(App& a) : app(a) {
        h.mouse(ImVec2(-100, -100), false);
        frame();
    }
    void frame() {
        h.frame([&](PaperUI& ui) {
            Column column = columnOn(ui);
            drawPathField(app, column, "game", "", app.gamePath, "Choose the game", BrowseTarget::GameFolder);
            drawPathField(app, column, "second", "", app.secondPath, "Choose the second", BrowseTarget::SecondInstall);
            drawPathField(app, column, "output", "", app.outputPath, "Choose the output", BrowseTarget::OutputFolder);
            bottom = column.y;
        });
    }
    /// A click at (x, y), pressed in one frame and released in the next.
    void click(float x, float y) {
        h.mouse(ImVec2(x, y), true);
        frame();
        h.mouse(ImVec2(x, y), false);
        frame();
    }
};

}  // namespace

TEST(Column, ParagraphsAndHeadingsAdvanceByWhatTheyDraw) {
    PaperHarness h;
    const char* text = "Nothing built here yet. This is where the client looks for its assets.";
    float afterParagraph = 0, afterHeading = 0, expectedParagraph = 0, expectedHeading = 0;
    h.frame(
        [&](PaperUI& ui) {
            Column column = columnOn(ui, 200);
            column.paragraph(text, ui.palette.inkSoft, 13.5f, 27);
            afterParagraph = column.y;
            expectedParagraph = kTop + ui.measureWrapped(text, 200 - kLeft - 27 * 2, 13.5f * 2);
            column.heading("Heading");
            afterHeading = column.y;
            expectedHeading = afterParagraph + 16 * 2 + ui.fontLineHeight(true, 21 * 2) + 2 * 2 + 12 * 2;
        },
        2.0f);
    EXPECT_FLOAT_EQ(afterParagraph, expectedParagraph);
    EXPECT_GT(afterParagraph, kTop + 2 * 13.5f * 2);  // wrapped onto several lines
    EXPECT_FLOAT_EQ(afterHeading, expectedHeading);
    const varnu::test::DrawnText* heading = h.last().find("Heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->font, h.ui().titleFont);
}

TEST(Column, AnUnderlineIsNeverWiderThanTheColumn) {
    PaperHarness h;
    const ImU32 underline = varnu::ui::withAlpha(h.ui().palette.accent, 0xD9);
    struct Case {
        const char* text;
        float right;
    };
    for (const Case& c : {Case{"1.  Which game's assets do you want to use?", 120}, Case{"Short", kRight}}) {
        SCOPED_TRACE(c.text);
        float length = 0;
        h.frame([&](PaperUI& ui) {
            Column column = columnOn(ui, c.right);
            column.heading(c.text);
            length = std::min(ui.textSize(c.text, true, 21).x + 12, c.right - kLeft);
        });
        const varnu::test::VertexBounds stroke = varnu::test::boundsOfColour(h.ui().currentList, underline);
        ASSERT_GT(stroke.count, 0);
        // Pencil strokes wobble by about their thickness around their line.
        EXPECT_NEAR(stroke.min.x, kLeft, 3);
        EXPECT_NEAR(stroke.max.x, kLeft + length, 3);
    }
}

TEST(PathField, AnyEditReexaminesBothFoldersAndForgetsTheCheck) {
    TempDir dir;
    App app;
    app.gamePath.setText(dir / "game");
    app.secondPath.setText(dir / "legion");
    app.outputPath.setText(dir / "ou");
    app.examineGameFolder();
    ASSERT_EQ(app.gameInspection.status, varnu::InstallStatus::FolderMissing);
    dir.mkdir("game");
    dir.mkdir("legion/data/data");  // now the shape of a later client
    app.secondChecked = true;
    app.secondCheckMessage = "the root table would not read";

    ThreeRows rows(app);
    EXPECT_TRUE(app.secondChecked);  // drawing alone examines nothing
    EXPECT_FLOAT_EQ(rows.bottom, kTop + 3 * (4 + 32 + 6));

    rows.h.ui().focus("output.path");  // the caret stays at the end of the text
    rows.frame();
    rows.h.gui().type('t');
    rows.frame();
    EXPECT_EQ(app.outputPath.text, dir / "out");
    EXPECT_EQ(app.gameInspection.status, varnu::InstallStatus::NoGame);
    EXPECT_EQ(app.secondInspection.status, varnu::InstallStatus::CascInstall);
    EXPECT_FALSE(app.secondChecked);
    EXPECT_EQ(app.secondCheckMessage, "");
}

TEST(PathField, BrowseOpensTheBrowserOnTheFieldsFolder) {
    TempDir dir;
    App app;
    app.outputPath.setText(dir.path());
    app.secondChecked = true;
    ThreeRows rows(app);
    rows.click(kRight - 5, kTop + 2 * 42 + 20);  // the output row's button
    EXPECT_TRUE(app.browser.isOpen);
    EXPECT_EQ(app.browser.kind, Browser::Kind::Folder);
    EXPECT_EQ(app.browser.title, "Choose the output");
    EXPECT_EQ(app.browser.folder, dir.path());
    EXPECT_EQ(app.browseTarget, BrowseTarget::OutputFolder);
    EXPECT_EQ(app.outputPath.text, dir.path());
    EXPECT_TRUE(app.secondChecked);  // nothing was chosen yet, so nothing was examined
}
