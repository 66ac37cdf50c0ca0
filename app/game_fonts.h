#pragma once

// The window's two fonts, the game's own: "frizqt__.ttf" for the body and "morpheus.ttf" for
// titles. Neither ships with the tool; a build copies them out of the game, so they are looked
// for in the output tree, then in the per-user data folder:
//
//   for each root (the output folder's text when not empty, then defaultDataDir() when not empty)
//     for each folder (the root itself, then every entry of <root>/expansions, in listing order)
//       <folder>/fonts/<file>, then <folder>/misc/fonts/<file>
//
// The first candidate that is a regular file (links followed) wins. A font found nowhere is not
// loaded; PaperUI then draws with the other one, or with Dear ImGui's default font when neither
// loaded.

#include <filesystem>
#include <string>
#include <vector>

namespace varnu::assets {

constexpr const char* kBodyFontFile = "frizqt__.ttf";
constexpr const char* kTitleFontFile = "morpheus.ttf";
/// The em size the fonts are loaded at, and how much brighter their glyphs are rasterized than
/// Dear ImGui's default (the game's thin strokes turn faint on the paper otherwise).
constexpr float kGameFontPixels = 16.0f;
constexpr float kGameFontBrightness = 1.35f;

/// The roots searched, in order: outputText when not empty, then dataDir when not empty.
std::vector<std::filesystem::path> fontSearchRoots(const std::string& outputText, const std::filesystem::path& dataDir);

/// The first place that holds `fileName` as a regular file (see above); empty when none does.
/// A listing that fails adds no folders.
std::filesystem::path findFontFile(const std::vector<std::filesystem::path>& roots, const std::string& fileName);

/// Finds both fonts under `roots` (see fontSearchRoots), loads each found one into the current
/// Dear ImGui context's atlas and registers it under its file name; adds Dear ImGui's built-in
/// font (platform::loadDefaultFont) when the atlas is still empty. Forks once per font found
/// (see platform::loadFontFile): call it before starting threads.
void loadGameFonts(const std::vector<std::filesystem::path>& roots);

}  // namespace varnu::assets
