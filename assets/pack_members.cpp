#include "assets/pack_members.h"

#include <optional>
#include <unordered_set>

#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/zip_reader.h"
#include "tools/plain_text.h"

namespace varnu::assets {

bool packMembers(const std::vector<ZipEntry>& entries, const std::string& packPath, const std::string& target,
                 std::vector<PackMember>& members, std::string& error) {
    const std::string descriptionName = packDescriptionName(entries);
    std::vector<PackMember> found;
    std::unordered_set<std::string> taken;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (!isAssetMember(entry.name, descriptionName)) continue;
        std::optional<std::string> relative = packRelativePath(entry.name);
        if (!relative) {
            error = kUntrustedPackPath + tools::printableName(entry.name);
            return false;
        }
        if (!checkZipMethod(entry, error)) return false;
        // Two members for one file: which one ends up there would depend on the order of the moves.
        if (!taken.insert(*relative).second) {
            error = tools::printableName(packPath) + " names " +
                    tools::printableName(InstallTarget(target).belowChecked(*relative)) + " twice.";
            return false;
        }
        found.push_back({i, std::move(*relative)});
    }
    members = std::move(found);
    return true;
}

}  // namespace varnu::assets
