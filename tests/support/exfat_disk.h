#pragma once

// An exFAT file system made on an image file (mkfs.exfat) and mounted through FUSE
// (mount.exfat-fuse, run as a child of the test, which ends with it): a file system that keeps
// neither the time a file was made nor an inode generation, makes no second name for a file and
// no file without a name, and hands out its inode numbers per mount. Unmounting ends the FUSE
// process and mounting again starts a new one, as when the disk is unplugged and plugged in.
// Skips (whyNot) without root, /dev/fuse, loop devices, or the packages exfat-fuse and exfatprogs.

#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include "tests/support/loop_device.h"
#include "tests/support/mounted_disk.h"

namespace varnu::test {

class ExfatDisk : public MountedDisk {
public:
    static constexpr uint64_t kDefaultBytes = uint64_t(16) << 20;

    /// Makes the file system on a new image of `bytes` (newImagePath) and mounts it at
    /// `folder`; the image goes with the disk.
    explicit ExfatDisk(std::string folder, uint64_t bytes = kDefaultBytes);
    ~ExfatDisk() override;

    bool unmount() override;
    bool mountAgain() override;

private:
    /// Waits for the FUSE process to end, ending it when it does not by itself.
    void reap();

    std::string mounter_;
    std::string image_;
    std::unique_ptr<LoopDevice> loop_;
    pid_t daemon_ = -1;
};

}  // namespace varnu::test
