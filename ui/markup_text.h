#pragma once

// The game's interface markup: texts with inline codes introduced by '|'.
//
//   ||              a literal '|'
//   |cAARRGGBB      colour RR GG BB (hexadecimal; the alpha pair is skipped unread)
//   |r              back to no colour
//   |n              line break
//   |Htarget|h ... |h   a link: the text between the codes carries `target`
//   |Tpath:h:w|t    an icon (height and width optional)
//   |4single:plural;    the form chosen by the number just before the code ("1" is singular)
//
// parseMarkup turns such a text into styled runs; layoutMarkup lays the runs out into lines for
// a font, a size and a wrap width, measuring but drawing nothing. A malformed code stays as text
// (a leading '|') or is ignored; the parser never reads past the end of the text. Texts come from
// the output tree, so they are outside input.

#include <string>
#include <vector>

namespace varnu::ui {

/// One piece of text in one style, or an icon.
struct MarkupRun {
    std::string text;          // may hold line feeds; empty for an icon
    bool hasColor = false;     // a colour from "|c" is in effect
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // r, g, b, a in 0..1; a is always 1
    std::string link;          // the link target in effect, empty when none
    std::string texture;       // an icon's texture path; empty for text
    float height = 0.0f;       // first number of "|T"
    float width = 0.0f;        // second number of "|T"
};

using MarkupLine = std::vector<MarkupRun>;

/// The runs of `markup`: text runs never empty, icon runs with a texture and no text.
std::vector<MarkupRun> parseMarkup(const std::string& markup);

/// Adds `text` in `style` to the last line: merged into its last run when that run has the same
/// link, no texture (nor has the style), and the same colour state; else as a new run.
void appendMarkupText(std::vector<MarkupLine>& lines, const MarkupRun& style, const std::string& text);

/// The lines `markup` needs in the named font (findFontOrDefault) at `size` (at most 0: the
/// current Dear ImGui size, else 12) wrapped at `wrapWidth` (at most 0: only line feeds break).
/// A word wider than the wrap width is split between code points when `breakLongWords` is set.
/// An empty markup has no lines.
std::vector<MarkupLine> layoutMarkup(const std::string& markup, const std::string& fontName,
                                     bool breakLongWords, float size, float wrapWidth);

/// The number of lines of layoutMarkup.
int countMarkupLines(const std::string& markup, const std::string& fontName, bool breakLongWords,
                     float size, float wrapWidth);

}  // namespace varnu::ui
