#include "assets/install/install_lock.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnu::assets {

namespace fs = std::filesystem;

namespace {

// A folder that an install which failed removed again between our open and our lock: looked for
// anew a few times.
constexpr int kLockTries = 3;

}  // namespace

TargetLock::TargetLock(const std::string& target, InstallSteps& steps) : steps_(steps) {
    for (int attempt = 0; attempt < kLockTries && state_ == State::Unavailable && reason_ == 0; ++attempt) {
        if (!makeTarget(target)) return;
        lock(target);
    }
    if (state_ == State::Unavailable && reason_ == 0) reason_ = EAGAIN;
}

TargetLock::~TargetLock() {
    if (!keep_) {
        for (const std::string& folder : made_) {
            if (!steps_.removeFolder(folder)) break;
        }
    }
    if (fd_ >= 0) ::close(fd_);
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
        if (steps_.makeFolder(*folder)) {
            made_.insert(made_.begin(), *folder);
        } else if (errno != EEXIST) {
            reason_ = errno;
            return false;
        }
    }
    return true;
}

void TargetLock::lock(const std::string& target) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason_ = errno;
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason == EWOULDBLOCK) state_ = State::Busy;
        else reason_ = reason;
        return;
    }
    // The folder locked must still be the one at the path.
    struct stat locked {}, standing {};
    if (::fstat(fd, &locked) == 0 && ::stat(target.c_str(), &standing) == 0 && locked.st_dev == standing.st_dev &&
        locked.st_ino == standing.st_ino) {
        fd_ = fd;
        state_ = State::Held;
        return;
    }
    ::close(fd);
}

std::string anotherInstallMessage(const std::string& target) {
    return "Another install into " + target + " is running.";
}

}  // namespace varnu::assets
