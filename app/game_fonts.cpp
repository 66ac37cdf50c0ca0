/*
 * Finds the game's two font files by walking the search roots in order, each root first and then
 * its expansions subfolders. Each file found is loaded into Dear ImGui's atlas and registered by
 * its name; the built-in font is added only when the atlas is still empty.
 */
#include "app/game_fonts.h"

#include <system_error>

#include <imgui.h>

#include "ui/font_line_ratio.h"
#include "ui/font_registry.h"
#include "ui/platform_layer.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

/// folder/fonts/fileName or folder/misc/fonts/fileName, the first that is a regular file; empty
/// when neither is.
fs::path fontIn(const fs::path& folder, const std::string& fileName) {
    for (const fs::path& candidate : {folder / "fonts" / fileName, folder / "misc" / "fonts" / fileName}) {
        std::error_code error;
        // The error_code overload turns an unreadable candidate into a miss instead of an
        // exception.
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return {};
}

}  // namespace

std::vector<fs::path> fontSearchRoots(const std::string& outputText, const fs::path& dataDir) {
    std::vector<fs::path> roots;
    if (!outputText.empty()) roots.emplace_back(outputText);
    if (!dataDir.empty()) roots.push_back(dataDir);
    return roots;
}

fs::path findFontFile(const std::vector<fs::path>& roots, const std::string& fileName) {
    for (const fs::path& root : roots) {
        // The root itself is tried before any game folder under it, so a font at <root>/fonts wins
        // over one in an expansion.
        fs::path found = fontIn(root, fileName);
        if (!found.empty()) return found;
        std::error_code error;
        fs::directory_iterator it(root / "expansions", error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            found = fontIn(it->path(), fileName);
            if (!found.empty()) return found;
        }
    }
    return {};
}

void loadGameFonts(const std::vector<fs::path>& roots) {
    for (const char* fileName : {kBodyFontFile, kTitleFontFile}) {
        const fs::path found = findFontFile(roots, fileName);
        if (found.empty()) continue;
        ui::platform::FontLoadOptions options;
        options.sizePixels = kGameFontPixels;
        options.rasterizerMultiply = kGameFontBrightness;
        // The line ratio is read from the found file itself, so each font gets its own extra size
        // scale.
        options.extraSizeScale = ui::readFontLineRatio(found.string());
        ui::registerFont(fileName, ui::platform::loadFontFile(found.string(), options));
    }
    // The atlas itself is checked, not the search results, so any font already in it prevents the
    // default.
    if (ImGui::GetIO().Fonts->Fonts.empty()) ui::platform::loadDefaultFont();
}

}  // namespace varnu::assets
