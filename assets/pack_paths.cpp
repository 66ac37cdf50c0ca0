#include "assets/pack_paths.h"

#include <filesystem>

#include "assets/install/name_fold.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

bool refusedComponent(const std::string& part) {
    return part.empty() || part == "." || part == ".." || isInstallStagingName(part) ||
           part.find_first_of(":/\\") != std::string::npos;
}

/// `path` normalised, without the empty last component a trailing separator leaves, so that a
/// target written as "out/" compares equal to "out".
fs::path normalised(const fs::path& path) {
    fs::path result = path.lexically_normal();
    if (!result.empty() && !result.has_filename() && result != result.root_path()) result = result.parent_path();
    return result;
}

/// `name` as a relative path of plain components, "/"-joined, a first "Data" dropped when
/// `dropData`; nothing when any part of it is refused. An empty part (separators in a row, a
/// trailing one) is refused like the others, never folded away: after its "Data/", "Data//var/tmp/x"
/// reads as the absolute /var/tmp/x, and a name must install where it reads.
std::optional<std::string> relativePath(const std::string& name, bool dropData) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
    std::string relative;
    relative.reserve(name.size());
    bool first = true;
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (refusedComponent(part)) return std::nullopt;
        if (!(dropData && first && part == "Data")) {
            if (!relative.empty()) relative += '/';
            relative += part;
        }
        first = false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (relative.empty()) return std::nullopt;
    return relative;
}

}  // namespace

StagingName stagingNameKind(const std::string& name) {
    // Every staging name begins with a dot, which no fold makes of another character.
    if (name.empty() || name[0] != '.') return StagingName::None;
    static const std::string own = driveFoldedName(kInstallStagingFolder);
    static const std::string area = driveFoldedName(kInstallAreaFolderPrefix);
    const std::string folded = driveFoldedName(name);
    if (folded == own) return StagingName::TargetsOwn;
    return folded.compare(0, area.size(), area) == 0 ? StagingName::Area : StagingName::None;
}

bool isInstallStagingName(const std::string& name) { return stagingNameKind(name) != StagingName::None; }

std::string stagingFolderOnPath(const std::string& path) {
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (isInstallStagingName(path.substr(start, end - start))) return path.substr(0, end);
        start = end + 1;
    }
    return {};
}

std::optional<std::string> packRelativePath(const std::string& name) { return relativePath(name, true); }

InstallTarget::InstallTarget(const std::string& target) {
    const std::string normal = normalised(fs::path(target)).string();
    // Plain components joined to a normalised folder leave it normalised, and inside it; only the
    // current folder itself is written away.
    if (normal.empty() || normal == ".") prefix_.clear();
    else if (normal.back() == '/') prefix_ = normal;
    else prefix_ = normal + "/";
}

std::optional<std::string> InstallTarget::below(const std::string& relative) const {
    const std::optional<std::string> checked = relativePath(relative, false);
    if (!checked) return std::nullopt;
    return prefix_ + *checked;
}

std::optional<std::string> installPathBelow(const std::string& target, const std::string& relative) {
    return InstallTarget(target).below(relative);
}

std::optional<std::string> packInstallPath(const std::string& target, const std::string& name) {
    const std::optional<std::string> relative = packRelativePath(name);
    if (!relative) return std::nullopt;
    return installPathBelow(target, *relative);
}

}  // namespace varnu::assets
