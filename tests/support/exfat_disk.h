#pragma once

// An exFAT file system made on an image file (mkfs.exfat) and mounted through FUSE
// (mount.exfat-fuse, run as a child of the test, which ends with it): a file system that keeps
// neither the time a file was made nor an inode generation, makes no second name for a file and
// no file without a name, and hands out its inode numbers per mount. Unmounting ends the FUSE
// process and mounting again starts a new one, as when the disk is unplugged and plugged in.
// The process runs in the foreground with its debug log kept beside the image, so a test can
// count the requests the kernel sent it (what the kernel does not answer itself).
// Skips (whyNot) without root, /dev/fuse, loop devices, or the packages exfat-fuse and exfatprogs.
//
//   ExfatDisk disk(dir.mkdir("disk"));
//   if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
//   const size_t asked = disk.requests("IOCTL");

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "tests/support/mounted_disk.h"

namespace varnu::test {

class ExfatDisk : public ImageDisk {
public:
    static constexpr uint64_t kDefaultBytes = uint64_t(16) << 20;

    /// Makes the file system on a new image of `bytes` (newImagePath) and mounts it at
    /// `folder`; the image and the log go with the disk.
    explicit ExfatDisk(std::string folder, uint64_t bytes = kDefaultBytes);
    ~ExfatDisk() override;

    bool unmount() override;
    bool mountAgain() override;

    /// How many requests of the kind `opcode` (as the FUSE log names them: "IOCTL", "OPEN") its
    /// FUSE processes have been sent since the disk was made, over every mount.
    size_t requests(const std::string& opcode) const;

private:
    /// Waits for the FUSE process to end, ending it when it does not by itself.
    void reap();

    std::string mounter_;
    std::string log_;
    pid_t daemon_ = -1;
};

}  // namespace varnu::test
