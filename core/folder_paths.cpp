#include "core/folder_paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace varnu {

fs::path resolvedFolder(const std::string& text) {
    // Made absolute first: weakly_canonical leaves a relative path of which nothing exists
    // relative, and it would then never match an absolute one.
    std::error_code error;
    fs::path path = fs::absolute(fs::path(text), error);
    if (error) path = fs::path(text);
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

bool isSameOrInside(const fs::path& path, const fs::path& folder) {
    auto next = path.begin();
    for (const fs::path& name : folder) {
        if (name.empty()) continue;  // the empty last name of a folder written with a separator
        if (next == path.end() || *next != name) return false;
        ++next;
    }
    return true;
}

}  // namespace varnu
