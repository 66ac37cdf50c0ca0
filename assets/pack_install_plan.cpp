#include "assets/pack_install_plan.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

#include "assets/pack_format.h"
#include "assets/pack_paths.h"
#include "assets/zip_reader.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBlockSize = 4096;

const char* const kUntrustedPath =
    "That pack contains a path outside the folder it would be installed into, and was not trusted: ";
const char* const kFileFolderClash = "A file and a folder would have the same name, so nothing was installed: ";

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

/// How many folders deep the member lands below the target. The name has passed the path rules,
/// so its components are plain names.
size_t depthOf(const std::string& name) {
    size_t depth = 0;
    bool first = true;
    for (const fs::path& component : fs::path(name)) {
        const bool dropped = first && component == "Data";
        first = false;
        if (!dropped) depth += 1;
    }
    return depth;
}

/// Whether files can be made in a folder, making it first when it is missing.
class FolderChecks {
public:
    enum class State { Usable, Unwritable, Blocked };
    struct Verdict {
        State state = State::Usable;
        std::string blocker;  // what stands where a folder is needed, when Blocked
        bool exists = false;  // the folder stands already: only then can anything stand in it
    };

    Verdict verdict(const fs::path& folder) {
        const auto known = known_.find(folder.string());
        if (known != known_.end()) return known->second;
        Verdict v = look(folder);
        known_.emplace(folder.string(), v);
        return v;
    }

private:
    Verdict look(const fs::path& folder) {
        std::error_code ec;
        // What stands there itself first: only a link needs a second look at what it leads to.
        fs::file_status status = fs::symlink_status(folder, ec);
        if (fs::is_symlink(status)) {
            status = fs::status(folder, ec);
            // A link that leads nowhere: no folder can be made there.
            if (status.type() == fs::file_type::not_found) return {State::Blocked, folder.string()};
        }
        if (fs::is_directory(status)) {
            return {::access(folder.c_str(), W_OK | X_OK) == 0 ? State::Usable : State::Unwritable, {}, true};
        }
        if (status.type() == fs::file_type::not_found) {
            const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
            if (parent == folder) return {State::Unwritable, {}};
            Verdict v = verdict(parent);
            v.exists = false;
            return v;
        }
        // A file: no folder can be made there.
        if (status.type() != fs::file_type::none) return {State::Blocked, folder.string()};
        return {State::Unwritable, {}};
    }

    std::unordered_map<std::string, Verdict> known_;
};

/// The install paths of the asset members; false at the first name that must not be installed.
bool planPaths(const std::vector<ZipEntry>& entries, const std::string& target, std::vector<PlannedMember>& plan,
               std::vector<size_t>& depths, std::string& error) {
    const std::string descriptionName = packDescriptionName(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        if (!isAssetMember(entry.name, descriptionName)) continue;
        std::optional<std::string> path = packInstallPath(target, entry.name);
        if (!path) return fail(error, kUntrustedPath + entry.name);
        if (!checkZipMethod(entry, error)) return false;
        plan.push_back({i, std::move(*path)});
        depths.push_back(depthOf(entry.name));
    }
    return true;
}

/// Every folder below the target that the plan's files go into or below.
std::unordered_set<std::string> plannedFolders(const std::vector<PlannedMember>& plan,
                                               const std::vector<size_t>& depths) {
    std::unordered_set<std::string> folders;
    for (size_t i = 0; i < plan.size(); ++i) {
        fs::path folder(plan[i].path);
        for (size_t up = 1; up < depths[i]; ++up) {
            folder = folder.parent_path();
            if (!folders.insert(folder.string()).second) break;
        }
    }
    return folders;
}

}  // namespace

bool planPackInstall(const std::vector<ZipEntry>& entries, const std::string& target,
                     std::vector<PlannedMember>& plan, std::string& error) {
    std::vector<PlannedMember> planned;
    std::vector<size_t> depths;
    if (!planPaths(entries, target, planned, depths, error)) return false;

    const std::unordered_set<std::string> folders = plannedFolders(planned, depths);
    FolderChecks checks;
    std::error_code ec;
    for (const PlannedMember& member : planned) {
        const FolderChecks::Verdict verdict = checks.verdict(fs::path(member.path).parent_path());
        if (folders.count(member.path) != 0 ||
            (verdict.exists && fs::is_directory(fs::symlink_status(member.path, ec)))) {
            return fail(error, kFileFolderClash + member.path);
        }
        if (verdict.state == FolderChecks::State::Blocked && folders.count(verdict.blocker) != 0) {
            return fail(error, kFileFolderClash + verdict.blocker);
        }
        if (verdict.state != FolderChecks::State::Usable) return fail(error, "Cannot write " + member.path);
    }
    plan = std::move(planned);
    return true;
}

uint64_t installSpaceNeeded(const std::vector<ZipEntry>& entries, const std::vector<PlannedMember>& plan) {
    // Recorded sizes come from the pack: the sum saturates instead of wrapping round to a small one.
    constexpr uint64_t kMaxBlocks = UINT64_MAX / kBlockSize;
    uint64_t blocks = 0;
    for (const PlannedMember& member : plan) {
        const uint64_t size = entries[member.entry].size;
        blocks += std::min(size / kBlockSize + (size % kBlockSize != 0), kMaxBlocks - blocks);
    }
    return blocks * kBlockSize;
}

}  // namespace varnu::assets
