#include "assets/pack_members.h"

#include <optional>
#include <unordered_set>

#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/zip_reader.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

/// The asset members of `entries` and where they install, checked one by one: the path rules,
/// the record, and one member a path.
bool listMembers(const std::vector<ZipEntry>& entries, const std::string& packPath, const InstallTarget& target,
                 std::vector<PackMember>& members, std::string& error) {
    const std::string descriptionName = packDescriptionName(entries);
    std::unordered_set<std::string> taken;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (!isAssetMember(entry.name, descriptionName)) continue;
        std::optional<std::string> relative = packRelativePath(entry.name);
        if (!relative) return fail(error, kUntrustedPackPath + tools::printableName(entry.name));
        if (!checkZipRecord(entry, error)) return false;
        // Two members for one file: which one ends up there would depend on the order of the moves.
        if (!taken.insert(*relative).second) {
            return fail(error, tools::printableName(packPath) + " names " +
                                   tools::printableName(target.belowChecked(*relative)) + " twice.");
        }
        members.push_back({i, std::move(*relative)});
    }
    return true;
}

/// False, naming the file, when a member installs where another one needs a folder: one of them
/// cannot be put in place, whatever the disk holds.
bool noFileWhereAFolderGoes(const std::vector<PackMember>& members, const InstallTarget& target, std::string& error) {
    std::unordered_set<std::string> folders;
    for (const PackMember& member : members) addFoldersOf(member.relative, folders);
    for (const PackMember& member : members) {
        if (folders.count(member.relative) != 0) {
            return fail(error, kFileFolderClash + tools::printableName(target.belowChecked(member.relative)));
        }
    }
    return true;
}

/// Reads every member of `entries` named as the description (packDescriptionName) that claims no
/// more than a description holds; the last pack name found goes into `name`.
bool readDescriptions(std::istream& pack, const std::vector<ZipEntry>& entries, std::string& name, std::string& error) {
    const std::string descriptionName = packDescriptionName(entries);
    for (const ZipEntry& entry : entries) {
        if (entry.name != descriptionName || entry.size > kMaxPackDescriptionBytes) continue;
        std::vector<uint8_t> text;
        if (!readZipEntry(pack, entry, text, error)) return false;
        std::string found;
        // Shown in the window's status line: a control character there could break or fake a line.
        if (packNameFromDescription(std::string(text.begin(), text.end()), found)) {
            name = tools::printableName(found);
        }
    }
    return true;
}

}  // namespace

void addFoldersOf(const std::string& relative, std::unordered_set<std::string>& folders) {
    for (size_t slash = relative.rfind('/'); slash != std::string::npos && slash > 0;
         slash = relative.rfind('/', slash - 1)) {
        if (!folders.insert(relative.substr(0, slash)).second) break;
    }
}

bool judgePack(std::istream& pack, const std::vector<ZipEntry>& entries, const std::string& packPath,
               const std::string& target, JudgedPack& judged, std::string& error) {
    const InstallTarget below(target);
    JudgedPack found;
    if (!listMembers(entries, packPath, below, found.members, error) ||
        !noFileWhereAFolderGoes(found.members, below, error) || !readDescriptions(pack, entries, found.name, error)) {
        return false;
    }
    judged = std::move(found);
    return true;
}

}  // namespace varnu::assets
