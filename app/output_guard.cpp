#include "app/output_guard.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

/// The folder's names from the root down, after resolving what exists of it. Never throws: a
/// path that cannot be resolved is compared in its absolute, normalised form.
std::vector<std::string> resolvedNames(const std::string& folder) {
    // Made absolute first: a relative path of which nothing exists would stay relative.
    std::error_code error;
    fs::path path = fs::absolute(fs::path(folder), error);
    if (error) path = fs::path(folder);
    const fs::path resolved = fs::weakly_canonical(path, error);
    path = error ? path.lexically_normal() : resolved;
    std::vector<std::string> names;
    for (const fs::path& part : path) {
        if (!part.empty() && part != ".") names.push_back(part.string());
    }
    return names;
}

}  // namespace

bool foldersOverlap(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    const std::vector<std::string> first = resolvedNames(a);
    const std::vector<std::string> second = resolvedNames(b);
    const size_t common = std::min(first.size(), second.size());
    for (size_t i = 0; i < common; ++i) {
        if (first[i] != second[i]) return false;
    }
    return true;
}

std::string outputOverlapReason(const std::string& output, const std::string& gameFolder,
                                const std::string& secondFolder) {
    const char* const tail = ", and nothing is ever written into an installation.";
    if (foldersOverlap(output, gameFolder)) {
        return std::string("Choose another output folder: it overlaps the game folder") + tail;
    }
    if (foldersOverlap(output, secondFolder)) {
        return std::string("Choose another output folder: it overlaps the second installation") + tail;
    }
    return {};
}

}  // namespace varnu::assets
