/*
 * Checks the output folder against each installation folder by comparing resolved forms both ways,
 * and turns the first overlap into the one-line reason the wizard shows.
 */
#include "app/output_guard.h"

#include <filesystem>

#include "core/folder_paths.h"

namespace varnu::assets {

bool foldersOverlap(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    const std::filesystem::path first = resolvedFolder(a);
    const std::filesystem::path second = resolvedFolder(b);
    return isSameOrInside(first, second) || isSameOrInside(second, first);
}

std::string outputOverlapReason(const std::string& output, const std::string& gameFolder,
                                const std::string& secondFolder) {
    const char* const tail = ", and nothing is ever written into an installation.";
    // The game folder is checked first, so when both overlap only its reason is returned.
    if (foldersOverlap(output, gameFolder)) {
        return std::string("Choose another output folder: it overlaps the game folder") + tail;
    }
    if (foldersOverlap(output, secondFolder)) {
        return std::string("Choose another output folder: it overlaps the second installation") + tail;
    }
    return {};
}

}  // namespace varnu::assets
