// WOMLoader::exists and WOMLoader::find.

#include <filesystem>
#include <string>
#include <vector>

#include "openformats/lookup_candidates.h"
#include "openformats/wom_loader.h"

namespace varnu {

// symlink_status does not follow a link, so a dangling symlink still counts as present; a missing
// entry is reported as not_found rather than thrown, while any other status failure throws.
bool WOMLoader::exists(const std::string& outputBase) {
    return std::filesystem::exists(std::filesystem::symlink_status(outputBase + ".wom"));
}

WOMModel WOMLoader::find(const std::string& name, const std::vector<std::string>& roots) {
    for (const std::string& candidate : lookupCandidates(name, roots, {"custom_zones/models/", "output/models/"})) {
        // A candidate that exists but loads without vertices or indices (unreadable, refused, or
        // empty) is passed over, and the next candidate in order is tried.
        if (!exists(candidate)) continue;
        WOMModel model = load(candidate);
        if (!model.vertices.empty() && !model.indices.empty()) return model;
    }
    return WOMModel();
}

}  // namespace varnu
