#pragma once

// The process-wide table through which the window finds a loaded font by its file name, and two
// small measuring helpers. `main` loads "frizqt__.ttf" (body) and "morpheus.ttf" (titles) into
// Dear ImGui's font atlas and registers each; PaperUI looks them up every frame. The table does
// not own the fonts: they belong to the atlas, which outlives every lookup.
//
// A name is reduced to its key by fontKey: the file name without folders and without its last
// extension, in lower case, so 'Fonts/FRIZQT__.TTF', 'C:\Fonts\frizqt__.ttf' and 'frizqt__' all
// meet under frizqt__.
//
// UI thread only: registration and lookups take no lock; only the table's creation on first use
// is thread-safe.

#include <string>
#include <unordered_map>

struct ImFont;

namespace varnu::ui {

/// The registry itself: font key -> font. Entries are never removed by the program.
std::unordered_map<std::string, ImFont*>& fontRegistry();

/// The key of a font name: after the last '/' or '\', up to the last '.', ASCII lower case.
std::string fontKey(const std::string& name);

/// Registers `font` under fontKey(fileName), replacing an earlier one; a null font registers
/// nothing.
void registerFont(const std::string& fileName, ImFont* font);

/// The font registered under fontKey(name); null for an empty name or an unknown key.
ImFont* findFont(const std::string& name);

/// findFont(name), else the body font "frizqt__", else Dear ImGui's current font when a context
/// exists, else null.
ImFont* findFontOrDefault(const std::string& name);

/// `size` when it is above 0; else Dear ImGui's current font size when a context exists; else 12.
float resolveFontSize(float size);

/// Width of `text` (up to its first NUL byte) on one line in the named font (see
/// findFontOrDefault) at `size` (see resolveFontSize); without any font, bytes x size x 0.5.
float measureTextWidth(const std::string& text, const std::string& fontName, float size);

}  // namespace varnu::ui
