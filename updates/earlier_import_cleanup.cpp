#include "updates/earlier_import_cleanup.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "tools/output_paths.h"
#include "updates/model_files.h"
#include "updates/model_textures.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

/// Whether `relative` (a texture name in "/" form) names a regular file below `folder`. A name
/// that would leave the folder names nothing.
bool holdsFile(const fs::path& folder, const std::string& relative) {
    const auto path = tools::containedPath(folder.string(), relative);
    std::error_code error;
    return path && fs::is_regular_file(*path, error);
}

/// Gathers the models below `overrideDir` first, so that files replaced during the clean-up
/// cannot show up in the walk a second time.
std::vector<fs::path> modelsBelow(const fs::path& overrideDir) {
    std::vector<fs::path> models;
    std::error_code error;
    fs::recursive_directory_iterator walk(overrideDir, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (isModelFileEntry(*walk)) models.push_back(walk->path());
    }
    return models;
}

/// Clears the missing, undrawn texture names of one model; returns how many it cleared.
uint64_t clearMissingNames(std::vector<uint8_t>& model, const std::vector<uint8_t>& skin, const fs::path& root,
                           const fs::path& overrideDir, CleanupCounts& counts) {
    std::vector<uint64_t> named;
    const std::vector<std::string> names = readTextureNames(model, nullptr, named);
    uint64_t cleared = 0;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string key = tools::outputRelativePath(names[k]);
        if (holdsFile(overrideDir, key) || holdsFile(root, key)) continue;
        if (skinDrawsTexture(skin, model, {named[k]})) {
            ++counts.drawnLeft;
            continue;
        }
        // readTextureNames only names entries that lie wholly inside the model.
        if (clearTextureName(model, named[k])) ++cleared;
    }
    return cleared;
}

}  // namespace

CleanupCounts cleanEarlierImports(const std::string& root) {
    CleanupCounts counts;
    const fs::path overrideDir = fs::path(root) / "override";
    std::error_code error;
    if (!fs::is_directory(overrideDir, error)) return counts;

    for (const fs::path& file : modelsBelow(overrideDir)) {
        std::vector<uint8_t> model = readFileBytes(file.string());
        if (!isLaterModelFile(model)) continue;
        ++counts.examined;
        const std::vector<uint8_t> skin = readFileBytes(firstSkinPath(file).string());
        if (skin.empty()) continue;
        const uint64_t cleared = clearMissingNames(model, skin, root, overrideDir, counts);
        if (cleared == 0) continue;
        // Replaced through a temporary file beside it: a cut model never stands under the
        // name, and a link standing there (it could point anywhere) is replaced, not followed.
        if (!writeFileAtomically(file.string(), model)) continue;
        ++counts.importsRewritten;
        counts.textureNamesCleared += cleared;
    }
    return counts;
}

}  // namespace varnu::assets
