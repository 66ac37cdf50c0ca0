#include "assets/pack_paths.h"

#include <filesystem>

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

bool refusedComponent(const std::string& part) {
    return part.empty() || part == "." || part == ".." || part == kInstallStagingFolder ||
           part.find_first_of(":/\\") != std::string::npos;
}

/// `path` normalised, without the empty last component a trailing separator leaves, so that a
/// target written as "out/" compares equal to "out".
fs::path normalised(const fs::path& path) {
    fs::path result = path.lexically_normal();
    if (!result.empty() && !result.has_filename() && result != result.root_path()) result = result.parent_path();
    return result;
}

/// `name` as a relative path of plain components, a first "Data" dropped when `dropData`;
/// nothing when any part of it is refused.
std::optional<fs::path> relativePath(const std::string& name, bool dropData) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
    const fs::path member(name);
    if (member.has_root_path()) return std::nullopt;

    fs::path relative;
    bool first = true;
    for (const fs::path& component : member) {
        const std::string part = component.string();
        if (refusedComponent(part)) return std::nullopt;
        if (!(dropData && first && part == "Data")) relative /= component;
        first = false;
    }
    if (relative.empty() || relative.has_root_directory()) return std::nullopt;
    return relative;
}

}  // namespace

std::optional<std::string> packRelativePath(const std::string& name) {
    const std::optional<fs::path> relative = relativePath(name, true);
    if (!relative) return std::nullopt;
    return relative->generic_string();
}

std::optional<std::string> installPathBelow(const std::string& target, const std::string& relative) {
    const std::optional<fs::path> checked = relativePath(relative, false);
    if (!checked) return std::nullopt;
    const fs::path joined = normalised(fs::path(target) / *checked);
    const fs::path inside = joined.lexically_relative(normalised(fs::path(target)));
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    return joined.string();
}

std::optional<std::string> packInstallPath(const std::string& target, const std::string& name) {
    const std::optional<std::string> relative = packRelativePath(name);
    if (!relative) return std::nullopt;
    return installPathBelow(target, *relative);
}

}  // namespace varnu::assets
