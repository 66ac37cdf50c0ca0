/*
 * Bind-mounts a source folder over a test folder after entering a mount namespace of its own.
 * Failures are reported through fail() instead of thrown, and the destructor lazily detaches the
 * bind only if it was made.
 */
#include "tests/support/bound_folder.h"

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

#include "tests/support/mount_namespace.h"

namespace varnu::test {

BoundFolder::BoundFolder(std::string source, std::string folder)
    : MountedDisk(std::move(folder)), source_(std::move(source)) {
    if (!enterOwnMountNamespace().empty()) {
        // A non-empty result is the error text, and in that case no mount is tried.
        fail(enterOwnMountNamespace());
        return;
    }
    mountAgain();
}

BoundFolder::~BoundFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool BoundFolder::mountAgain() {
    if (::mount(source_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return fail(source_ + " cannot be bound here: " + std::strerror(errno));
    }
    mounted_ = true;
    return true;
}

}  // namespace varnu::test
