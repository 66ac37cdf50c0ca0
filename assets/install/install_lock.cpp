// The target of an install made, opened, resolved and locked once, through the links its user or
// root made alone, with the folders its links lead to; and the sentences that say who holds a
// folder it needs.

#include "assets/install/install_lock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/drive_names.h"
#include "assets/install/folder_opener.h"
#include "assets/install/install_failure.h"
#include "assets/install/trusted_path.h"
#include "assets/pack_paths.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

// A folder that an install which failed removed again between our open and our lock, or a parent
// removed while we made the target in it: looked for anew a few times.
constexpr int kLockTries = 3;

bool sameFolder(int fd, const std::string& path) {
    struct stat opened {}, standing {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &standing) == 0 && opened.st_dev == standing.st_dev &&
           opened.st_ino == standing.st_ino;
}

std::string targetBusyMessage(const std::string& target, const BusyFolder& busy) {
    switch (busy.at) {
        case BusyAt::Folder: break;
        case BusyAt::Inside:
            return "Another install or a save is running in a folder inside " + target +
                   ", or a save of a folder holding it is running: install again once it has ended.";
        case BusyAt::Above:
            return "Another install into " + busy.path + ", or a save of it, is running, and " + target +
                   " lies inside it: install again once it has ended.";
    }
    return anotherInstallMessage(target);
}

/// For the folder `folder` that the link `link` leads to.
std::string linkBusyMessage(const std::string& link, const std::string& folder, const BusyFolder& busy) {
    switch (busy.at) {
        case BusyAt::Folder: break;
        case BusyAt::Inside:
            return "Another install or a save is running in a folder inside " + folder + ", where " + link +
                   " leads, or a save of a folder holding it is running: install again once it has ended.";
        case BusyAt::Above:
            return "Another install into " + busy.path + ", or a save of it, is running, and " + link +
                   " leads into it: install again once it has ended.";
    }
    return "Another install into " + folder + ", or a save of it, is running, and " + link +
           " leads there: install again once it has ended.";
}

}  // namespace

TargetLock::TargetLock(const std::string& target, InstallSteps& steps) : steps_(steps), shown_(target) {
    for (int attempt = 0; attempt < kLockTries && state_ == State::Unavailable && reason_ == 0; ++attempt) {
        locks_.clear();
        if (!makeTarget(storedCasePath(target))) {
            if (state_ != State::Unavailable || reason_ != ENOENT || attempt + 1 == kLockTries) return;
            reason_ = 0;
            continue;
        }
        // Named again once it stands: another install may have made it meanwhile, in another case.
        lock(storedCasePath(target));
    }
    if (state_ == State::Unavailable && reason_ == 0) reason_ = EAGAIN;
    if (state_ != State::Held) locks_.clear();
}

TargetLock::~TargetLock() {
    if (state_ == State::Held && !keep_) removeMadeFolders();
}

void TargetLock::removeMadeFolders() {
    for (const MadeName& folder : made_) {
        if (!steps_.removeFolder(folder.in.get(), folder.name)) break;
    }
}

bool TargetLock::refuseLink(const UnfollowedLink& link) {
    state_ = State::LinkRefused;
    message_ = unfollowedLinkMessage(link);
    return false;
}

bool TargetLock::cannotOpen(const UnfollowedLink& link) {
    if (errno == kLinkNotFollowed) return refuseLink(link);
    reason_ = errno;
    return false;
}

bool TargetLock::outsideStaging(const std::string& realPath) {
    const std::string staging = stagingFolderOnPath(realPath);
    if (staging.empty()) return true;
    state_ = State::InStaging;
    message_ = inStagingMessage(shown_, realPath, staging);
    return false;
}

bool TargetLock::makeTarget(const std::string& target) {
    std::vector<std::string> missing;
    for (fs::path folder(target); !folder.empty(); folder = folder.parent_path()) {
        struct stat status {};
        if (::lstat(folder.c_str(), &status) == 0 || errno != ENOENT) break;
        missing.push_back(folder.string());
        if (folder == folder.parent_path()) break;
    }
    // A folder made inside one that another install writes, or a save packs, would land in its
    // work: the folders it is made in are locked first, as they will be above the target.
    if (missing.empty()) return true;
    // The folders are made one by one in the one above, open: each link on the way is judged once,
    // and no link put there meanwhile can lead a folder elsewhere.
    const fs::path parent = fs::path(missing.back()).parent_path();
    const std::string standing = parent.empty() ? "." : parent.string();
    UnfollowedLink unfollowed;
    UniqueFd fd(openFollowingOwnLinks(AT_FDCWD, standing, O_PATH, unfollowed));
    if (!fd.valid()) return cannotOpen(unfollowed);
    if (locks_.lockShared(fd.get(), standing) == FolderLockResult::Busy) {
        state_ = State::Busy;
        message_ = targetBusyMessage(shown_, locks_.busy());
        return false;
    }
    // Where the target will lie, the folders to be made named after the real one they go in.
    std::string realPath = openFolderPath(fd.get());
    for (auto folder = missing.rbegin(); !realPath.empty() && folder != missing.rend(); ++folder) {
        realPath = pathIn(realPath, fs::path(*folder).filename().string());
    }
    if (!realPath.empty() && !outsideStaging(realPath)) return false;
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        const std::string name = fs::path(*folder).filename().string();
        if (name.empty()) continue;  // a path that ends in "/" names its last folder twice
        const bool madeNow = steps_.makeFolder(fd.get(), name);
        if (madeNow) {
            made_.insert(made_.begin(), MadeName{UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)), name});
        } else if (errno != EEXIST) {
            reason_ = errno;
            return false;
        }
        // Made by another program meanwhile, it may be a link.
        UniqueFd made(openFollowingOwnLinks(fd.get(), name, O_PATH, unfollowed));
        if (!made.valid()) return cannotOpen(unfollowed);
        fd = std::move(made);
        if (madeNow && folder + 1 == missing.rend()) madeTarget_ = std::move(fd);
    }
    return true;
}

void TargetLock::lock(const std::string& target) {
    UnfollowedLink unfollowed;
    // The folder just made is locked as it is held: looked up again by its path, another could
    // have taken its place meanwhile.
    UniqueFd fd(madeTarget_.valid() ? ::openat(madeTarget_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : openFollowingOwnLinks(AT_FDCWD, target, O_RDONLY, unfollowed));
    madeTarget_.reset();
    if (!fd.valid()) {
        cannotOpen(unfollowed);
        return;
    }
    if (!steps_.takeLock()) {
        reason_ = errno;
        return;
    }
    switch (locks_.lock(fd.get(), target)) {
        case FolderLockResult::Taken: break;
        case FolderLockResult::Busy:
            state_ = State::Busy;
            message_ = targetBusyMessage(shown_, locks_.busy());
            return;
        case FolderLockResult::Failed: reason_ = errno; return;
    }
    // The folder locked must still be the one at the path, and every later step works in it.
    std::string path = openFolderPath(fd.get());
    if (path.empty()) {
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) != nullptr) path = resolved;
    }
    if (path.empty() || !sameFolder(fd.get(), path)) return;
    if (!outsideStaging(path)) {
        removeMadeFolders();
        return;
    }
    fd_ = std::move(fd);
    path_ = std::move(path);
    state_ = State::Held;
}

TargetLock::State TargetLock::lockAlso(int folderFd, const std::string& link) {
    if (state_ != State::Held) return state_;
    switch (locks_.lock(folderFd, link)) {
        case FolderLockResult::Taken: return State::Held;
        case FolderLockResult::Busy: {
            const std::string folder = openFolderPath(folderFd);
            message_ = linkBusyMessage(link, folder.empty() ? link : folder, locks_.busy());
            return State::Busy;
        }
        case FolderLockResult::Failed: break;
    }
    reason_ = errno;
    return State::Unavailable;
}

std::string anotherInstallMessage(const std::string& target) {
    return "Another install into " + target + " is running.";
}

std::string inStagingMessage(const std::string& place, const std::string& realPath, const std::string& staging,
                             const std::string& linkOf) {
    const bool is = realPath == staging;
    const std::string where = linkOf.empty() ? (is ? " is " : " lies inside ") : (is ? " leads to " : " leads into ");
    const std::string toDo = linkOf.empty() ? "install into a folder outside it."
                                            : "make " + place + " lead elsewhere, or remove it, to install into " +
                                                  linkOf + ".";
    return place + where + staging +
           ", and a folder of that name holds an install's files until the install is done, so nothing was "
           "installed: " + toDo;
}

namespace {

/// Locks the folder open at `fd`, where the link `path` leads, with lockAlso; false, with `error`,
/// when it is not Held.
bool lockLinkedFolder(TargetLock& lock, int fd, const std::string& path, std::string& error) {
    switch (lock.lockAlso(fd, path)) {
        case TargetLock::State::Held: return true;
        case TargetLock::State::Busy: error = lock.message(); return false;
        default: return cannotWrite(error, path, lock.reason());
    }
}

}  // namespace

bool lockLinkedFolders(TargetLock& lock, InstallJournal& journal, const InstallSite& site, std::string& error) {
    FolderOpener opener = site.opener(journal, LinkReach::AlsoUnproved);
    for (size_t i = 0; i < journal.links.size(); ++i) {
        const std::string path = pathIn(lock.path(), journal.links[i].relative);
        const bool planned = i < site.linkFolders.size() && site.linkFolders[i].valid();
        const int fd = planned ? site.linkFolders[i].get() : opener.open(journal.links[i].relative);
        if (fd < 0) {
            if (planned) return cannotWrite(error, path, errno);
            // A link an earlier install recorded that another user has made since: the settle
            // follows nothing there.
            if (errno == kLinkNotFollowed) {
                error = unfollowedLinkMessage(opener.unfollowed());
                return false;
            }
            continue;
        }
        // Where this run's moves would land: an earlier install's links are settled as they were.
        const std::string folder = planned ? openFolderPath(fd) : std::string();
        const std::string staging = stagingFolderOnPath(folder);
        if (!staging.empty()) {
            error = inStagingMessage(path, folder, staging, lock.path());
            return false;
        }
        if (!lockLinkedFolder(lock, fd, path, error)) return false;
        // Reached through a link written in another case than the drive stores the folder in, it
        // may be another folder to the system than the one an install into it locks: that one is
        // locked too.
        const std::string reached = openFolderPath(fd);
        const std::string stored = reached.empty() ? reached : storedCasePath(reached);
        if (stored == reached) continue;
        UnfollowedLink unfollowed;
        const UniqueFd storedFd(openFollowingOwnLinks(AT_FDCWD, stored, O_RDONLY, unfollowed));
        if (storedFd.valid() && !lockLinkedFolder(lock, storedFd.get(), path, error)) return false;
    }
    return true;
}

}  // namespace varnu::assets
