#pragma once

// A FAT file system made on an image file (mkfs.fat) and mounted through FUSE (fusefat, see
// fuse_disk.h): a file system that keeps neither the time a file was made nor an inode generation,
// makes no second name for a file and takes no rename that keeps what stands at the new name,
// hands out inode numbers anew once the kernel forgets a file, tells no case apart, and gives a
// file it renames the time of the rename as its modification time (to FAT's two seconds). Its
// program logs every request. Skips (whyNot) without root, /dev/fuse, loop devices, or the
// packages fusefat and dosfstools. Made and mounted as ExfatDisk is.
//
//   FatDisk disk(dir.mkdir("disk"));
//   if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();

#include "tests/support/fuse_disk.h"

namespace varnu::test {

class FatDisk : public FuseDisk {
public:
    explicit FatDisk(std::string folder, uint64_t bytes = kDefaultBytes);
};

}  // namespace varnu::test
