#pragma once

// An NTFS file system made on an image file (mkntfs) and mounted through FUSE (ntfs-3g, see
// fuse_disk.h): a file system that tells neither the time a file was made nor an inode
// generation, and takes no rename that keeps a file standing at the new name, but makes second
// names for a file and keeps its inode numbers when mounted again. Skips (whyNot) without root,
// /dev/fuse, loop devices, or the package ntfs-3g. Made and mounted as ExfatDisk is.

#include "tests/support/fuse_disk.h"

namespace varnu::test {

class NtfsDisk : public FuseDisk {
public:
    explicit NtfsDisk(std::string folder, uint64_t bytes = kDefaultBytes);
};

}  // namespace varnu::test
