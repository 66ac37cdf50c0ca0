#include "assets/install/install_folder_checks.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

/// A limit pathconf tells for `folder`: `fallback` when it cannot be told, no limit when there is none.
size_t limitAt(const std::string& folder, int name, size_t fallback) {
    errno = 0;
    const long limit = ::pathconf(folder.c_str(), name);
    if (limit >= 0) return static_cast<size_t>(limit);
    return errno == 0 ? SIZE_MAX : fallback;
}

/// `folder`'s file system, links followed.
FileSystemId fileSystemOf(const std::string& folder) {
    struct statx status {};
    FileSystemId id;
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &status) != 0) return id;
    id.device = (uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
    if (status.stx_mask & STATX_MNT_ID) id.mount = status.stx_mnt_id;
    return id;
}

FolderChecks::Verdict refused(FolderChecks::State state, int reason, std::string blocker = {}) {
    FolderChecks::Verdict v;
    v.state = state;
    v.reason = reason;
    v.blocker = std::move(blocker);
    return v;
}

}  // namespace

FolderChecks::Verdict FolderChecks::verdict(const std::string& folder) {
    const auto known = known_.find(folder);
    if (known != known_.end()) return known->second;
    Verdict v = look(folder);
    known_.emplace(folder, v);
    return v;
}

FolderChecks::Verdict FolderChecks::look(const std::string& folder) {
    // What stands there itself first: only a link needs a second look at what it leads to.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode) && ::stat(folder.c_str(), &status) != 0) {
            // A link that leads nowhere: no folder can be made there.
            if (errno == ENOENT) return refused(State::Blocked, ENOTDIR, folder);
            return refused(State::Unwritable, errno);
        }
        // A file: no folder can be made there.
        if (!S_ISDIR(status.st_mode)) return refused(State::Blocked, ENOTDIR, folder);
        if (::access(folder.c_str(), W_OK | X_OK) != 0) return refused(State::Unwritable, errno);
        Verdict v;
        v.exists = true;
        v.standing = folder;
        v.fileSystem = fileSystemOf(folder);
        v.nameMax = limitAt(folder, _PC_NAME_MAX, NAME_MAX);
        v.pathMax = limitAt(folder, _PC_PATH_MAX, PATH_MAX);
        return v;
    }
    // Missing (a name too long to look up is missing too: the limits say why it cannot be made):
    // made in its parent, if anywhere.
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return refused(State::Unwritable, errno);
    const fs::path path(folder);
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (parent == path) return refused(State::Unwritable, ENOENT);
    Verdict v = verdict(parent.string());
    v.exists = false;
    return v;
}

}  // namespace varnu::assets
