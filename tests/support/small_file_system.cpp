#include "tests/support/small_file_system.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace varnu::test {

namespace {

/// Moves the process into a mount namespace of its own, once; the reason when that failed.
const std::string& ownMountNamespace() {
    static const std::string failure = []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of our own: ") + std::strerror(errno);
        // Mounts made here must not spread back into the namespace we came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        }
        return {};
    }();
    return failure;
}

}  // namespace

SmallFileSystem::SmallFileSystem(std::string folder, const std::string& options) : folder_(std::move(folder)) {
    whyNot_ = ownMountNamespace();
    if (!whyNot_.empty()) return;
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        whyNot_ = "a tmpfs cannot be mounted here: " + std::string(std::strerror(errno));
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallFileSystem::makeReadOnly() {
    return mounted_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace varnu::test
