#include "assets/install/install_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/folder_lock.h"

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

// A folder that an install which failed removed again between our open and our lock, or a parent
// removed while we made the target in it: looked for anew a few times.
constexpr int kLockTries = 3;

/// The path the open folder `fd` has now; empty when it cannot be told.
std::string pathOf(int fd) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    std::error_code error;
    const fs::path path = fs::read_symlink(self, error);
    if (!error && path.is_absolute()) return path.string();
    return {};
}

bool sameFolder(int fd, const std::string& path) {
    struct stat opened {}, standing {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &standing) == 0 && opened.st_dev == standing.st_dev &&
           opened.st_ino == standing.st_ino;
}

}  // namespace

TargetLock::TargetLock(const std::string& target, InstallSteps& steps) : steps_(steps) {
    for (int attempt = 0; attempt < kLockTries && state_ == State::Unavailable && reason_ == 0; ++attempt) {
        if (!makeTarget(target)) {
            if (reason_ != ENOENT || attempt + 1 == kLockTries) return;
            reason_ = 0;
            continue;
        }
        lock(target);
    }
    if (state_ == State::Unavailable && reason_ == 0) reason_ = EAGAIN;
}

TargetLock::~TargetLock() {
    if (state_ == State::Held && !keep_) {
        for (const std::string& folder : made_) {
            if (!steps_.removeFolderAt(folder)) break;
        }
    }
}

bool TargetLock::makeTarget(const std::string& target) {
    std::vector<std::string> missing;
    for (fs::path folder(target); !folder.empty(); folder = folder.parent_path()) {
        struct stat status {};
        if (::lstat(folder.c_str(), &status) == 0 || errno != ENOENT) break;
        missing.push_back(folder.string());
        if (folder == folder.parent_path()) break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (steps_.makeFolderAt(*folder)) {
            made_.insert(made_.begin(), *folder);
        } else if (errno != EEXIST) {
            reason_ = errno;
            return false;
        }
    }
    return true;
}

void TargetLock::lock(const std::string& target) {
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        reason_ = errno;
        return;
    }
    if (!steps_.takeLock()) {
        reason_ = errno;
        return;
    }
    switch (tryLockFolder(fd.get())) {
        case FolderLockResult::Taken: break;
        case FolderLockResult::Busy: state_ = State::Busy; return;
        case FolderLockResult::Failed: reason_ = errno; return;
    }
    // The folder locked must still be the one at the path, and every later step works in it.
    std::string path = pathOf(fd.get());
    if (path.empty()) {
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) != nullptr) path = resolved;
    }
    if (path.empty() || !sameFolder(fd.get(), path)) return;
    fd_ = std::move(fd);
    path_ = std::move(path);
    state_ = State::Held;
}

std::string anotherInstallMessage(const std::string& target) {
    return "Another install into " + target + " is running.";
}

}  // namespace varnu::assets
