#pragma once

// A FAT file system made on an image file (mkfs.vfat) and mounted through FUSE (fusefat, see
// fuse_disk.h): a file system that tells no case apart, holds no name with " * : < > ? \ | or a
// control character in it, nor a file of 4 GiB or more, gives a renamed file the time of the
// rename, and hands out its inode numbers per name asked for. Skips (whyNot) without root,
// /dev/fuse, loop devices, or the packages fusefat and dosfstools. Made and mounted as ExfatDisk
// is.

#include "tests/support/fuse_disk.h"

namespace varnu::test {

class FatDisk : public FuseDisk {
public:
    explicit FatDisk(std::string folder, uint64_t bytes = kDefaultBytes);
};

}  // namespace varnu::test
