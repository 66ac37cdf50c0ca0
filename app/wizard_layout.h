#pragma once

// The arithmetic of the wizard page's layout, kept apart from drawing so it can be checked
// without a frame: how the page splits its height between the scrolling questions and the rows
// kept at the bottom, and how the action row shares its width between its buttons. Every size
// is in pixels; `s` is the frame's UI scale.

namespace varnu::assets {

/// The x extents of the action row's buttons, left to right. A button that is not drawn
/// ("Stop" while no build runs) has zero width at the x where it would start.
struct ActionRowLayout {
    float unit = 0;  // pixels per layout unit; 0 when the gaps alone fill the row
    float buildX = 0, buildW = 0;
    float stopX = 0, stopW = 0;
    float installX = 0, installW = 0;
    float saveX = 0, saveW = 0;
};

/// The row from minX to maxX. While a build runs ("Stop" shown) the four buttons share 700 units
/// and three gaps of 10s, otherwise three buttons share 610 units and two gaps, so the buttons
/// always fill the row exactly. A row narrower than its gaps gives zero-wide buttons.
ActionRowLayout actionRowLayout(float minX, float maxX, float s, bool running);

/// The heights of what the page keeps below the questions, measured by the caller in pixels;
/// 0 for a line that is not shown.
struct BottomRows {
    float guardHeight = 0;   // the wrapped line saying why the output folder cannot be used
    float statusHeight = 0;  // the wrapped status line of the pack worker
    bool buildStarted = false;
    float stageLineHeight = 0;  // the line height of the stage line's size (only with a build)
};

/// The room kept at the bottom: the separator gap and the action row, each shown line with 6s
/// above it, and with a build the progress bar, the stage line and the 190s log panel.
float bottomReserve(float s, const BottomRows& rows);

/// Where the questions end: maxY less the reserve, but never less than 60s below minY, so a
/// short window keeps some of its questions and lets the bottom rows run past maxY.
float questionsBottom(float minY, float maxY, float reserve, float s);

}  // namespace varnu::assets
