// Every change an install makes to the file system, numbered and shown to the watcher first.

#include "assets/install/install_steps.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnu::assets {

bool InstallSteps::take(InstallStepKind kind) {
    const uint64_t step = kind == InstallStepKind::BackgroundSync ? 0 : taken_.fetch_add(1) + 1;
    const int failure = watcher_ ? watcher_(step, kind) : 0;
    if (failure == 0) return true;
    errno = failure;
    return false;
}

bool InstallSteps::makeFolderAt(const std::string& path) {
    return take(InstallStepKind::MakeFolder) && ::mkdir(path.c_str(), 0777) == 0;
}

bool InstallSteps::removeFolderAt(const std::string& path) {
    return take(InstallStepKind::RemoveFolder) && ::rmdir(path.c_str()) == 0;
}

bool InstallSteps::makeFolder(int folder, const std::string& name) {
    return take(InstallStepKind::MakeFolder) && ::mkdirat(folder, name.c_str(), 0777) == 0;
}

bool InstallSteps::removeFolder(int folder, const std::string& name) {
    return take(InstallStepKind::RemoveFolder) && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

bool InstallSteps::unlink(int folder, const std::string& name) {
    return take(InstallStepKind::Unlink) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

bool InstallSteps::moveNew(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (!take(InstallStepKind::Rename)) return false;
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot promise it: look first.
    struct stat status {};
    if (::fstatat(toFolder, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) return false;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

bool InstallSteps::replace(int folder, const std::string& from, const std::string& to) {
    return take(InstallStepKind::Rename) && ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool InstallSteps::link(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return take(InstallStepKind::Link) && ::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0;
}

int InstallSteps::createFile(int folder, const std::string& name, bool exclusive) {
    if (!take(InstallStepKind::CreateFile)) return -1;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    return ::openat(folder, name.c_str(), flags, 0644);
}

bool InstallSteps::syncFile(int fd) { return take(InstallStepKind::Sync) && ::fsync(fd) == 0; }

bool InstallSteps::syncFileSystem(int fd) { return take(InstallStepKind::Sync) && ::syncfs(fd) == 0; }

bool InstallSteps::syncInBackground(int fd) { return take(InstallStepKind::BackgroundSync) && ::syncfs(fd) == 0; }

bool InstallSteps::takeLock() { return take(InstallStepKind::TakeLock); }

unsigned installThreads(unsigned asked, size_t items) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = asked > 0 ? asked : std::min(cores, kMaxInstallThreads);
    return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(wanted, items)));
}

}  // namespace varnu::assets
