// WOMLoader::exists and WOMLoader::find.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "openformats/wom_loader.h"

namespace varnu {

namespace {

// Tried after the caller's roots, relative to the working folder.
const char* const kFixedModelFolders[] = {"custom_zones/models/", "output/models/"};

std::string normalisedName(std::string name) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

}  // namespace

bool WOMLoader::exists(const std::string& outputBase) {
    return std::filesystem::exists(std::filesystem::symlink_status(outputBase + ".wom"));
}

WOMModel WOMLoader::find(const std::string& name, const std::vector<std::string>& roots) {
    const std::string relative = normalisedName(name);
    std::vector<std::string> candidates;
    for (const std::string& root : roots) candidates.push_back(root + relative);
    for (const char* folder : kFixedModelFolders) candidates.push_back(folder + relative);
    for (const std::string& candidate : candidates) {
        if (!exists(candidate)) continue;
        WOMModel model = load(candidate);
        if (!model.vertices.empty() && !model.indices.empty()) return model;
    }
    return WOMModel();
}

}  // namespace varnu
