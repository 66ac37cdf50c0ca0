#include "assets/install/install_steps.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnu::assets {

bool InstallSteps::take() {
    const uint64_t step = taken_.fetch_add(1) + 1;
    const int failure = watcher_ ? watcher_(step) : 0;
    if (failure == 0) return true;
    errno = failure;
    return false;
}

bool InstallSteps::makeFolder(const std::string& path) { return take() && ::mkdir(path.c_str(), 0777) == 0; }

bool InstallSteps::removeFolder(const std::string& path) { return take() && ::rmdir(path.c_str()) == 0; }

bool InstallSteps::unlink(const std::string& path) { return take() && ::unlink(path.c_str()) == 0; }

bool InstallSteps::moveNew(const std::string& from, const std::string& to) {
    if (!take()) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot promise it: look first.
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool InstallSteps::replace(const std::string& from, const std::string& to) {
    return take() && ::rename(from.c_str(), to.c_str()) == 0;
}

int InstallSteps::createFile(const std::string& path, bool exclusive) {
    if (!take()) return -1;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    return ::open(path.c_str(), flags, 0644);
}

bool InstallSteps::syncFile(int fd) { return take() && ::fsync(fd) == 0; }

bool InstallSteps::syncFolder(const std::string& path) {
    if (!take()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return synced;
}

bool InstallSteps::syncFileSystem(int fd) { return take() && ::syncfs(fd) == 0; }

}  // namespace varnu::assets
