#include "assets/pack_install_plan.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "assets/install_failure.h"
#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/zip_reader.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

const char* const kUntrustedPath =
    "That pack contains a path outside the folder it would be installed into, and was not trusted: ";
const char* const kFileFolderClash = "A file and a folder would have the same name, so nothing was installed: ";

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

bool cannotWrite(std::string& error, const std::string& path, int reason) {
    return fail(error, cannotWriteMessage(path, reason));
}

/// The components of a relative path the plan made ("/"-joined, every component plain).
std::vector<std::string> componentsOf(const std::string& relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        parts.push_back(relative.substr(start, slash - start));
    }
    parts.push_back(relative.substr(start));
    return parts;
}

/// Where the member's path below the target begins: install paths are the target, as the path
/// rules write it, followed by the relative path.
size_t targetLength(const PlannedMember& member) { return member.path.size() - member.relative.size(); }

/// The target as the member's install path writes it.
std::string targetOf(const PlannedMember& member) {
    std::string target = member.path.substr(0, targetLength(member));
    if (target.size() > 1) target.pop_back();  // the separator, unless the target is the root
    return target;
}

/// How many of the member's folders below the target stand already, given the deepest folder
/// of its path that stands.
size_t foldersStanding(const PlannedMember& member, const std::string& standing) {
    const size_t base = targetLength(member);
    if (standing.size() < base || standing.compare(0, base - 1, member.path, 0, base - 1) != 0) return 0;
    const size_t length = std::min(standing.size() - base, member.relative.size());
    const auto inside = member.relative.begin() + static_cast<std::ptrdiff_t>(length);
    if (inside == member.relative.begin()) return 0;
    return static_cast<size_t>(std::count(member.relative.begin(), inside, '/')) + 1;
}

/// The install paths of the asset members; false at the first name that must not be installed.
bool planPaths(const std::vector<ZipEntry>& entries, const std::string& target, std::vector<PlannedMember>& plan,
               std::string& error) {
    const std::string descriptionName = packDescriptionName(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (!isAssetMember(entry.name, descriptionName)) continue;
        const std::optional<std::string> relative = packRelativePath(entry.name);
        const std::optional<std::string> path = relative ? installPathBelow(target, *relative) : std::nullopt;
        if (!path) return fail(error, kUntrustedPath + entry.name);
        if (!checkZipMethod(entry, error)) return false;
        plan.push_back({i, *path, *relative, 0});
    }
    return true;
}

/// Every folder below the target that the plan's files go into or below.
std::unordered_set<std::string> plannedFolders(const std::vector<PlannedMember>& plan) {
    std::unordered_set<std::string> folders;
    for (const PlannedMember& member : plan) {
        for (size_t slash = member.path.rfind('/'); slash != std::string::npos && slash > targetLength(member);
             slash = member.path.rfind('/', slash - 1)) {
            if (!folders.insert(member.path.substr(0, slash)).second) break;
        }
    }
    return folders;
}

/// False, with the reason, when the member's path, or a name the install makes on it, is longer
/// than the file system it lands on takes: found now, not after other files were replaced.
bool fitsLimits(const PlannedMember& member, const std::vector<std::string>& parts,
                const FolderChecks::Verdict& verdict, size_t standing, std::string& error) {
    if (member.path.size() + 1 > verdict.pathMax) return cannotWrite(error, member.path, ENAMETOOLONG);
    for (size_t i = standing; i < parts.size(); ++i) {
        if (parts[i].size() > verdict.nameMax) return cannotWrite(error, member.path, ENAMETOOLONG);
    }
    return true;
}

/// Groups the members by the file system they land on and lists the folders to make, parents
/// first, each on the file system of the folder it is made in.
class FileSystemPlan {
public:
    FileSystemPlan(InstallPlan& plan, const FolderChecks::Verdict& target, const std::string& targetPath)
        : plan_(plan) {
        plan_.fileSystems.push_back({target.fileSystem, targetPath, "", 0});
    }

    /// `parts`: the components of the member's relative path.
    void add(PlannedMember& member, const std::vector<std::string>& parts, const FolderChecks::Verdict& verdict,
             size_t standing) {
        member.fileSystem = indexOf(member, parts, verdict.fileSystem, standing);
        std::string folder;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            folder += (i == 0 ? "" : "/") + parts[i];
            if (i < standing || !made_.insert(folder).second) continue;
            plan_.folders.push_back(folder);
            plan_.fileSystems[member.fileSystem].foldersMade += 1;
        }
    }

private:
    size_t indexOf(const PlannedMember& member, const std::vector<std::string>& parts, const FileSystemId& id,
                   size_t standing) {
        for (size_t i = 0; i < plan_.fileSystems.size(); ++i) {
            if (plan_.fileSystems[i].id == id) return i;
        }
        // Another file system, reached through a folder below the target that leads there: its
        // files are staged in the first folder there that a member lands in.
        if (standing == 0) return 0;
        std::string relative;
        for (size_t i = 0; i < standing; ++i) relative += (i == 0 ? "" : "/") + parts[i];
        plan_.fileSystems.push_back({id, member.path.substr(0, targetLength(member)) + relative, relative, 0});
        return plan_.fileSystems.size() - 1;
    }

    InstallPlan& plan_;
    std::unordered_set<std::string> made_;
};

}  // namespace

bool planPackInstall(const std::vector<ZipEntry>& entries, const std::string& target, InstallPlan& plan,
                     std::string& error) {
    InstallPlan planned;
    if (!planPaths(entries, target, planned.members, error)) return false;
    if (planned.members.empty()) {
        plan = std::move(planned);
        return true;
    }

    const std::unordered_set<std::string> folders = plannedFolders(planned.members);
    FolderChecks checks;
    const std::string targetPath = targetOf(planned.members.front());
    FileSystemPlan fileSystems(planned, checks.verdict(targetPath), targetPath);
    std::error_code ec;
    for (PlannedMember& member : planned.members) {
        const FolderChecks::Verdict verdict = checks.verdict(fs::path(member.path).parent_path());
        if (folders.count(member.path) != 0 ||
            (verdict.exists && fs::is_directory(fs::symlink_status(member.path, ec)))) {
            return fail(error, kFileFolderClash + member.path);
        }
        if (verdict.state == FolderChecks::State::Blocked && folders.count(verdict.blocker) != 0) {
            return fail(error, kFileFolderClash + verdict.blocker);
        }
        if (verdict.state != FolderChecks::State::Usable) return cannotWrite(error, member.path, verdict.reason);
        const size_t standing = foldersStanding(member, verdict.standing);
        const std::vector<std::string> parts = componentsOf(member.relative);
        if (!fitsLimits(member, parts, verdict, standing, error)) return false;
        fileSystems.add(member, parts, verdict, standing);
    }
    plan = std::move(planned);
    return true;
}

}  // namespace varnu::assets
