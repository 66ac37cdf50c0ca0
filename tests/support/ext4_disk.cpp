#include "tests/support/ext4_disk.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"

namespace varnu::test {

namespace {

// The file system's shut-down request, and its flag for "do not write the log first"; ext4's own,
// which the system's headers do not all carry.
constexpr unsigned long kShutDown = _IOR('X', 125, __u32);
constexpr __u32 kWithoutWritingTheLog = 0x2;

}  // namespace

Ext4Disk::Ext4Disk(std::string folder, uint64_t bytes) : MountedDisk(std::move(folder)) {
    if (!enterOwnMountNamespace().empty()) {
        fail(enterOwnMountNamespace());
        return;
    }
    const std::string mkfs = findProgram("mkfs.ext4");
    if (mkfs.empty()) {
        fail("mkfs.ext4 is not on the path (package e2fsprogs)");
        return;
    }
    std::string why;
    image_ = newImagePath(why);
    if (image_.empty() || !makeImageFile(image_, bytes, why)) {
        fail(why);
        return;
    }
    // Inodes of 256 bytes, as on any disk of ordinary size: they keep the time a file was made.
    ProcessOptions options;
    options.args = {mkfs, "-q", "-F", "-I", "256", "-E", "nodiscard", image_};
    const ProcessResult made = runProcess(options);
    if (made.exitCode != 0) {
        fail("mkfs.ext4 failed: " + made.err);
        return;
    }
    loop_ = std::make_unique<LoopDevice>(image_);
    if (!loop_->attached()) {
        fail(loop_->whyNot());
        return;
    }
    if (!mountAgain()) return;
    std::error_code failed;
    std::filesystem::remove(std::filesystem::path(folder_) / "lost+found", failed);
}

Ext4Disk::~Ext4Disk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (!image_.empty()) ::unlink(image_.c_str());
}

bool Ext4Disk::unmount() {
    if (mounted_ && !unmountFolder(folder_)) return false;
    mounted_ = false;
    return true;
}

bool Ext4Disk::mountAgain() {
    if (!loop_ || !loop_->attached()) return fail("no loop device to mount");
    if (::mount(loop_->path().c_str(), folder_.c_str(), "ext4", 0, nullptr) != 0) {
        return fail("ext4 cannot be mounted here: " + std::string(std::strerror(errno)));
    }
    mounted_ = true;
    return true;
}

bool Ext4Disk::powerCut() const {
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    __u32 flags = kWithoutWritingTheLog;
    const bool cut = ::ioctl(folder, kShutDown, &flags) == 0;
    ::close(folder);
    return cut;
}

}  // namespace varnu::test
