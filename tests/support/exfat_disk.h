#pragma once

// An exFAT file system made on an image file (mkfs.exfat) and mounted through FUSE
// (mount.exfat-fuse, see fuse_disk.h): a file system that keeps neither the time a file was made
// nor an inode generation, makes no second name for a file and no file without a name, and hands
// out its inode numbers per mount. Its program logs every request (it runs in the foreground only
// while it debugs). Skips (whyNot) without root, /dev/fuse, loop devices, or the packages
// exfat-fuse and exfatprogs.
//
//   ExfatDisk disk(dir.mkdir("disk"));
//   if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
//   const size_t asked = disk.requests("IOCTL");

#include "tests/support/fuse_disk.h"

namespace varnu::test {

class ExfatDisk : public FuseDisk {
public:
    /// Makes the file system on a new image of `bytes` (newImagePath) and mounts it at
    /// `folder`; the image and the log go with the disk.
    explicit ExfatDisk(std::string folder, uint64_t bytes = kDefaultBytes);
};

}  // namespace varnu::test
