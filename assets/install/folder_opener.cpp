// Opens the folders below a target one name at a time, following only the install's links, each
// made by its user or root, and proved to lead where it did or held open where the plan found it.

#include "assets/install/folder_opener.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/drive_traits.h"

namespace varnu::assets {

FolderOpener::FolderOpener(int targetFd, std::vector<InstallLink>& links, const IdentityReader& identities,
                           LinkReach reach, const std::vector<UniqueFd>* planned)
    : FolderOpener(targetFd, links, identities, reach, planned, nullptr) {}

FolderOpener::FolderOpener(int targetFd, std::vector<InstallLink>& links, const IdentityReader& identities,
                           LinkReach reach, const std::vector<UniqueFd>* planned, std::vector<UniqueFd>* found)
    : targetFd_(targetFd), links_(links), identities_(identities), reach_(reach), planned_(planned), found_(found) {}

FolderOpener FolderOpener::finding(int targetFd, std::vector<InstallLink>& found, const IdentityReader& identities,
                                   std::vector<UniqueFd>& planned) {
    planned.clear();
    return FolderOpener(targetFd, found, identities, LinkReach::Proved, nullptr, &planned);
}

int openFolderIn(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int heldCopy(int fd) { return fd < 0 ? -1 : ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

namespace {

/// Whether the folders open at `a` and `b` are one: held open, a folder keeps its inode number
/// even on a drive that renumbers what the kernel forgets, and no other can have it meanwhile.
bool oneOpenFolder(int a, int b) {
    struct stat first {}, second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

int FolderOpener::heldFolder(size_t index) const {
    const std::vector<UniqueFd>* held = planned_ != nullptr ? planned_ : found_;
    return held != nullptr && index < held->size() ? (*held)[index].get() : -1;
}

int FolderOpener::openLinked(int parent, const std::string& name, FileIdentity& leadsTo) {
    UniqueFd fd(openFollowingOwnLinks(parent, name, O_RDONLY, unfollowed_));
    if (!fd.valid() || !identities_(fd.get(), "", leadsTo)) return -1;
    return fd.release();
}

int FolderOpener::followLink(int parent, const std::string& name, InstallLink& link, int held) {
    FileIdentity now;
    UniqueFd fd(openLinked(parent, name, now));
    if (!fd.valid()) return -1;
    switch (link.proof) {
        case LinkProof::ThisRun:
        case LinkProof::Unproved:
            // Whatever the first look found, the link must still lead there: to the folder held
            // open where it is, since on a drive that renumbers its files an identity tells a
            // folder by its drive alone.
            if (compareIdentity(link.leadsTo, now, true) != Sameness::Same ||
                (held >= 0 && !oneOpenFolder(fd.get(), held))) {
                errno = kLinkMoved;
                return -1;
            }
            break;
        case LinkProof::FromRecord: {
            // The record lies on the target's file system: a folder there is proved by what
            // survives a remount, where its inode number may not.
            const Sameness same = compareIdentity(link.leadsTo, now, false, fileSystemOfOpen(targetFd_).device);
            link.leadsTo = now;
            link.proof = same == Sameness::Same ? LinkProof::ThisRun
                         : same == Sameness::Other ? LinkProof::Moved
                                                   : LinkProof::Unproved;
            return followLink(parent, name, link, held);
        }
        case LinkProof::Moved:
            // Followed only to look for a staging area there, and only where it led at its first
            // follow in this run.
            if (reach_ != LinkReach::AlsoUnproved || compareIdentity(link.leadsTo, now, true) != Sameness::Same) {
                errno = kLinkMoved;
                return -1;
            }
            break;
    }
    if (link.proof == LinkProof::Unproved && reach_ != LinkReach::AlsoUnproved) {
        errno = kLinkUnproved;
        return -1;
    }
    return fd.release();
}

int FolderOpener::openStep(int parent, const std::string& name, const std::string& relative) {
    const int fd = openFolderIn(parent, name);
    // A link opened without being followed fails as no folder (ENOTDIR) or as a link (ELOOP).
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;
    struct stat status {};
    const int reason = errno;
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) {
        errno = reason;
        return -1;
    }
    const auto recorded = std::find_if(links_.begin(), links_.end(),
                                       [&](const InstallLink& link) { return link.relative == relative; });
    if (recorded != links_.end()) {
        const size_t index = static_cast<size_t>(recorded - links_.begin());
        if (reach_ == LinkReach::AsPlanned && planned_ != nullptr && index < planned_->size() &&
            (*planned_)[index].valid()) {
            return heldCopy((*planned_)[index].get());
        }
        return followLink(parent, name, *recorded, heldFolder(index));
    }
    if (found_ == nullptr) {
        errno = ELOOP;
        return -1;
    }
    // The plan follows every link to a folder, as the moves will, notes where it leads and keeps
    // that folder open.
    InstallLink found{relative, {}, LinkProof::ThisRun};
    const int linked = openLinked(parent, name, found.leadsTo);
    if (linked < 0) return -1;
    links_.push_back(std::move(found));
    found_->emplace_back(heldCopy(linked));
    return linked;
}

int FolderOpener::open(const std::string& relative) {
    if (relative.empty()) return targetFd_;
    // Keep the longest stretch of the last path that this one shares.
    size_t kept = 0;
    while (kept < chain_.size() && liesAtOrBelow(relative, chain_[kept].first)) ++kept;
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

void copyUpLinkedFolders(std::vector<InstallLink>& links, const std::vector<UniqueFd>& linkFolders,
                         const IdentityReader& identities) {
    for (size_t i = 0; i < links.size() && i < linkFolders.size(); ++i) {
        const int folder = linkFolders[i].get();
        if (folder < 0 || links[i].proof != LinkProof::ThisRun || !driveTraitsOf(folder).overlay) continue;
        // A file without a name: the overlay copies its folder up first, and nothing is left of it
        // once closed, even by a cut.
        const UniqueFd unnamed(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        FileIdentity now;
        // Held open since the plan followed the link, it is the very folder the link led to.
        if (unnamed.valid() && identities(folder, "", now) && now.type == FileType::Folder) links[i].leadsTo = now;
    }
}

std::pair<std::string, std::string> splitRelative(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {"", relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

bool liesAtOrBelow(const std::string& relative, const std::string& folder) {
    return relative.compare(0, folder.size(), folder) == 0 &&
           (relative.size() == folder.size() || relative[folder.size()] == '/');
}

}  // namespace varnu::assets
