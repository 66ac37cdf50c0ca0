#include "assets/install/install_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnu::assets {

bool InstallSteps::take(InstallStepKind kind) {
    const uint64_t step = taken_.fetch_add(1) + 1;
    const int failure = watcher_ ? watcher_(step, kind) : 0;
    if (failure == 0) return true;
    errno = failure;
    return false;
}

bool InstallSteps::makeFolder(const std::string& path) { return take(InstallStepKind::MakeFolder) && ::mkdir(path.c_str(), 0777) == 0; }

bool InstallSteps::removeFolder(const std::string& path) { return take(InstallStepKind::RemoveFolder) && ::rmdir(path.c_str()) == 0; }

bool InstallSteps::unlink(const std::string& path) { return take(InstallStepKind::Unlink) && ::unlink(path.c_str()) == 0; }

bool InstallSteps::moveNew(const std::string& from, const std::string& to) {
    if (!take(InstallStepKind::Rename)) return false;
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

bool InstallSteps::link(const std::string& from, const std::string& to) {
    return take(InstallStepKind::Link) && ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
}

bool InstallSteps::replace(const std::string& from, const std::string& to) {
    return take(InstallStepKind::Rename) && ::rename(from.c_str(), to.c_str()) == 0;
}

int InstallSteps::createFile(const std::string& path, bool exclusive) {
    if (!take(InstallStepKind::CreateFile)) return -1;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    return ::open(path.c_str(), flags, 0644);
}

bool InstallSteps::syncFile(int fd) { return take(InstallStepKind::Sync) && ::fsync(fd) == 0; }

bool InstallSteps::syncFolder(const std::string& path) {
    if (!take(InstallStepKind::Sync)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return synced;
}

bool InstallSteps::syncFileSystem(int fd) { return take(InstallStepKind::Sync) && ::syncfs(fd) == 0; }

unsigned installThreads(unsigned asked, size_t items) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = asked > 0 ? asked : std::min(cores, kMaxInstallThreads);
    return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(wanted, items)));
}

}  // namespace varnu::assets
