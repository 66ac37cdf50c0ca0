#include "assets/install/folder_opener.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace varnu::assets {

namespace {

/// Opens the folder `name` in `parent` through the link that stands there.
int openFollowing(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

FolderOpener::FolderOpener(int targetFd, const std::vector<std::string>& links, std::vector<std::string>* found)
    : targetFd_(targetFd), links_(links), found_(found) {}

bool FolderOpener::follows(const std::string& relative) const {
    return std::find(links_.begin(), links_.end(), relative) != links_.end();
}

int openFolderIn(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int FolderOpener::openStep(int parent, const std::string& name, const std::string& relative) {
    const int fd = openFolderIn(parent, name);
    // A link opened without being followed fails as no folder (ENOTDIR) or as a link (ELOOP).
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;
    // A link: followed only where the plan saw it.
    struct stat status {};
    const int reason = errno;
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) {
        errno = reason;
        return -1;
    }
    if (!follows(relative)) {
        if (found_ == nullptr) {
            errno = ELOOP;
            return -1;
        }
        const int followed = openFollowing(parent, name);
        if (followed >= 0) found_->push_back(relative);
        return followed;
    }
    return openFollowing(parent, name);
}

int FolderOpener::open(const std::string& relative) {
    if (relative.empty()) return targetFd_;
    // Keep the longest stretch of the last path that this one shares.
    size_t kept = 0;
    while (kept < chain_.size()) {
        const std::string& held = chain_[kept].first;
        if (relative.compare(0, held.size(), held) != 0 || (relative.size() > held.size() && relative[held.size()] != '/')) {
            break;
        }
        ++kept;
    }
    chain_.resize(kept);
    size_t start = kept == 0 ? 0 : chain_.back().first.size() + 1;
    while (start <= relative.size()) {
        if (!chain_.empty() && chain_.back().first.size() == relative.size()) break;
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string path = relative.substr(0, end);
        const int parent = chain_.empty() ? targetFd_ : chain_.back().second.get();
        const int fd = openStep(parent, relative.substr(start, end - start), path);
        if (fd < 0) return -1;
        chain_.emplace_back(path, UniqueFd(fd));
        start = end + 1;
    }
    return chain_.back().second.get();
}

std::pair<std::string, std::string> splitRelative(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {"", relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

}  // namespace varnu::assets
