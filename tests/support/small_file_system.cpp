/*
 * The constructor records its first failure in whyNot_ and sets mounted_ only after mount
 * succeeds; makeReadOnly and the destructor act only when mounted_ is set. MNT_DETACH detaches the
 * mount even while files in it are still open.
 */
#include "tests/support/small_file_system.h"

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

#include "tests/support/mount_namespace.h"

namespace varnu::test {

SmallFileSystem::SmallFileSystem(std::string folder, const std::string& options, const std::string& type)
    : folder_(std::move(folder)) {
    whyNot_ = enterOwnMountNamespace();
    if (!whyNot_.empty()) return;
    // The type doubles as the source name, as tmpfs and ramfs take no device.
    if (::mount(type.c_str(), folder_.c_str(), type.c_str(), 0, options.c_str()) != 0) {
        whyNot_ = "a " + type + " cannot be mounted here: " + std::string(std::strerror(errno));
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
