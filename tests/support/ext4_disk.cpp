#include "tests/support/ext4_disk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/unique_fd.h"
#include "tests/support/process.h"

namespace varnu::test {

namespace {

// The file system's shut-down request, and its flag for "do not write the log first"; ext4's own,
// which the system's headers do not all carry.
constexpr unsigned long kShutDown = _IOR('X', 125, __u32);
constexpr __u32 kWithoutWritingTheLog = 0x2;

}  // namespace

Ext4Disk::Ext4Disk(std::string folder, uint64_t bytes) : ImageDisk(std::move(folder)) {
    // Inodes of 256 bytes, as on any disk of ordinary size: they keep the time a file was made.
    if (!makeImage("mkfs.ext4", "e2fsprogs", {"-q", "-F", "-I", "256", "-E", "nodiscard"}, bytes) || !mountAgain()) return;
    std::error_code failed;
    std::filesystem::remove(std::filesystem::path(folder_) / "lost+found", failed);
}

Ext4Disk::~Ext4Disk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool Ext4Disk::mountAgain() {
    if (!attached()) return false;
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

bool Ext4Disk::spoilFolderListing(const std::string& relative) {
    struct statvfs disk {};
    if (::statvfs(folder_.c_str(), &disk) != 0) return fail("no block size: " + std::string(std::strerror(errno)));
    const std::string debugfs = systemProgram("debugfs");
    if (debugfs.empty()) return fail("debugfs is not installed (package e2fsprogs)");
    if (!unmount()) return fail("the disk is busy");
    ProcessOptions where;
    where.args = {debugfs, "-R", "bmap /" + relative + " 0", loop_->path()};
    const ProcessResult found = runProcess(where);
    const uint64_t block = std::strtoull(found.out.c_str(), nullptr, 10);
    if (found.exitCode != 0 || block == 0) return fail("debugfs found no block: " + found.err);
    // Written through the device, whose cache the next mount reads; past the folder's first entry.
    const UniqueFd device(::open(loop_->path().c_str(), O_WRONLY | O_CLOEXEC));
    const char spoiled[16] = {'s', 'p', 'o', 'i', 'l', 't'};
    const off_t at = static_cast<off_t>(block * disk.f_bsize + 24);
    const bool written = device.valid() && ::pwrite(device.get(), spoiled, sizeof spoiled, at) == ssize_t{sizeof spoiled};
    if (!written || ::fsync(device.get()) != 0) {
        return fail("cannot spoil the block: " + std::string(std::strerror(errno)));
    }
    return mountAgain();
}

}  // namespace varnu::test
