#pragma once

// An ext4 file system made on an image file (mkfs.ext4) and mounted through a loop device, for
// tests of what a real journalling disk does, down to a power cut: the file system shut down
// without writing its log (what the disk had not been told to keep is lost, as when the power
// goes), then mounted again, which replays the log as after a restart:
//
//   Ext4Disk disk(dir.mkdir("disk"));
//   ... in a child, just before it kills itself: disk.powerCut();
//   disk.unmount(); disk.mountAgain();
//
// The folder holds nothing when first mounted (lost+found is removed), so snapshots of it show
// only what a test put there. Skips (whyNot) without root, loop devices or mkfs.ext4.

#include <cstdint>
#include <string>

#include "tests/support/mounted_disk.h"

namespace varnu::test {

class Ext4Disk : public ImageDisk {
public:
    /// Ample for a test's worlds, small enough to make in a few milliseconds.
    static constexpr uint64_t kDefaultBytes = uint64_t(16) << 20;

    /// Makes the file system on a new image of `bytes` (newImagePath) and mounts it at
    /// `folder`; the image goes with the disk.
    explicit Ext4Disk(std::string folder, uint64_t bytes = kDefaultBytes);
    ~Ext4Disk() override;

    bool mountAgain() override;

    /// Shuts the file system down without writing its log: every later call on it fails, and
    /// whatever was not yet synced is lost once it is mounted again. Only system calls, on no
    /// state but the folder's path, so a child forked from a test may call it just before it
    /// kills itself. False when the system refused.
    bool powerCut() const;

    /// Unmounts the disk, spoils the first block of the folder `relative` below it (its checksum
    /// no longer matches) and mounts it again: the folder still opens, but listing it fails
    /// ("Bad message"), as on a disk going bad. False, with whyNot, when any of that failed.
    bool spoilFolderListing(const std::string& relative);
};

}  // namespace varnu::test
