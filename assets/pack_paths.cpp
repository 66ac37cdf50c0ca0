#include "assets/pack_paths.h"

#include <filesystem>

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

bool refusedComponent(const std::string& part) {
    return part.empty() || part == "." || part == ".." || part.find_first_of(":/\\") != std::string::npos;
}

/// `path` normalised, without the empty last component a trailing separator leaves, so that a
/// target written as "out/" compares equal to "out".
fs::path normalised(const fs::path& path) {
    fs::path result = path.lexically_normal();
    if (!result.empty() && !result.has_filename() && result != result.root_path()) result = result.parent_path();
    return result;
}

}  // namespace

std::optional<std::string> packInstallPath(const std::string& target, const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
    const fs::path member(name);
    if (member.has_root_path()) return std::nullopt;

    fs::path relative;
    bool first = true;
    for (const fs::path& component : member) {
        const std::string part = component.string();
        if (refusedComponent(part)) return std::nullopt;
        if (!(first && part == "Data")) relative /= component;
        first = false;
    }
    if (relative.empty() || relative.has_root_directory()) return std::nullopt;
    if (*relative.begin() == kInstallStagingFolder) return std::nullopt;

    const fs::path joined = normalised(fs::path(target) / relative);
    const fs::path inside = joined.lexically_relative(normalised(fs::path(target)));
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    return joined.string();
}

}  // namespace varnu::assets
