/*
 * Draws one folder row from the column's current y, in units scaled by the UI: an optional label,
 * a text input and a Browse button side by side, then moves the column below the row.
 */
#include "app/path_field.h"

#include <string>

#include "ui/paper_ui.h"

namespace varnu::assets {

void drawPathField(App& app, Column& column, const char* id, const char* label, ui::TextField& field,
                   const char* browserTitle, BrowseTarget target) {
    ui::PaperUI& ui = *column.ui;
    const float s = ui.scale;
    if (label[0] != '\0') column.paragraph(label, ui.palette.ink, 15, 0);
    column.y += 4 * s;
    const float rowHeight = 32 * s;
    const float buttonText = ui.textSize("Browse...", false, 0.44f * rowHeight).x;
    // The field ends where the button begins: the button is its label's width plus 36 scaled
    // units, with an 8-unit gap before it.
    const float fieldRight = column.right - (buttonText + 36 * s) - 8 * s;

    const std::string stem(id);
    const ImVec2 top(column.left, column.y);
    if (ui.textInput((stem + ".path").c_str(), field, ui::TextInputOptions{}, top,
                     ImVec2(fieldRight, column.y + rowHeight))
            .changed) {
        app.examineGameFolder();
    }
    // Always enabled here: the page shows it disabled through its own disabled block while the
    // browser is open.
    if (ui.button((stem + ".browse").c_str(), "Browse...", true, true, ImVec2(fieldRight + 8 * s, column.y),
                  ImVec2(column.right, column.y + rowHeight))) {
        std::string chosen;
        // A folder chosen at once goes into the field here; otherwise the path the browser returns
        // later is routed by app.browseTarget.
        if (app.browser.open(Browser::Kind::Folder, browserTitle, field, "", &chosen)) {
            field.setText(chosen);
            app.examineGameFolder();
        } else {
            app.browseTarget = target;
        }
    }
    column.y += rowHeight + 6 * s;
}

}  // namespace varnu::assets
