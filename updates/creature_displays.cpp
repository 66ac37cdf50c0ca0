/*
 * Joins the model table to the display table to list, for each creature model path, the skin
 * texture triples its display rows use. modelPaths first indexes the model rows by id. Each
 * display row then looks up its model id there, and rows whose id has no path are dropped. The
 * row's skin names are placed in the model's folder, and the triple is added to that model's list
 * unless an equal triple is already present.
 */
#include "updates/creature_displays.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include "tools/output_paths.h"
#include "updates/wdbc_table.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

constexpr uint32_t kModelId = 0;
constexpr uint32_t kModelPath = 2;
constexpr uint32_t kDisplayModelId = 1;
// kDisplaySkins[s] is the display-table column of skin slot s, so the loop below fills element s
// from it.
constexpr uint32_t kDisplaySkins[3] = {6, 7, 8};

/// Model id -> model path in ".m2" form; a later row with the same id replaces the earlier one.
std::unordered_map<uint32_t, std::string> modelPaths(const WDBCTable& models) {
    std::unordered_map<uint32_t, std::string> paths;
    for (uint32_t r = 0; r < models.distinctRecords(); ++r) {
        const std::string path = tools::outputRelativePath(models.getString(r, kModelPath));
        // The model's extension is swapped for ".m2": a path ending in "wolf.mdx" becomes one
        // ending in "wolf.m2".
        const size_t dot = path.rfind('.');
        if (dot == std::string::npos) continue;  // the empty string included
        paths[models.getUInt32(r, kModelId)] = path.substr(0, dot) + ".m2";
    }
    return paths;
}

}  // namespace

CreatureDisplays loadCreatureDisplays(const std::string& root) {
    const fs::path tables = fs::path(root) / "dbfilesclient";
    WDBCTable models, displays;
    // A load failure of either table returns an empty map, never a partial one.
    if (!models.load((tables / "creaturemodeldata.dbc").string())) return {};
    if (!displays.load((tables / "creaturedisplayinfo.dbc").string())) return {};

    const std::unordered_map<uint32_t, std::string> paths = modelPaths(models);
    CreatureDisplays result;
    for (uint32_t r = 0; r < displays.distinctRecords(); ++r) {
        const auto model = paths.find(displays.getUInt32(r, kDisplayModelId));
        if (model == paths.end()) continue;
        // Skins sit in the model's folder: with folder "creature/wolf", skin name "wolfskin"
        // becomes "creature/wolf/wolfskin.blp".
        const std::string folder = fs::path(model->second).parent_path().generic_string();
        DisplaySkins skins;
        for (size_t slot = 0; slot < skins.size(); ++slot) {
            const std::string name = displays.getString(r, kDisplaySkins[slot]);
            if (!name.empty()) skins[slot] = tools::outputRelativePath(folder + "/" + name + ".blp");
        }
        // operator[] creates an empty list on a model's first row; that row's triple is then
        // always pushed, so no key ends up with an empty list.
        std::vector<DisplaySkins>& list = result[model->second];
        // The linear search keeps each triple once, in first-seen order.
        if (std::find(list.begin(), list.end(), skins) == list.end()) list.push_back(std::move(skins));
    }
    return result;
}

}  // namespace varnu::assets
