#pragma once

// An image file seen as a block device (/dev/loopN) while the object lives, for the disks that
// need one (ext4, and exFAT through FUSE, whose mounter takes only a block device when it runs as
// root). The device is set to let go of its file by itself once nothing uses it any more, so a
// test process that dies leaves no device behind either.

#include <cstdint>
#include <string>

#include "core/unique_fd.h"

namespace varnu::test {

class LoopDevice {
public:
    explicit LoopDevice(const std::string& image);
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool attached() const { return device_.valid(); }
    /// Why it is not attached.
    const std::string& whyNot() const { return whyNot_; }
    /// The device's path, such as /dev/loop3.
    const std::string& path() const { return path_; }

private:
    UniqueFd device_;  // held open: the device stays this file's while it is
    std::string path_;
    std::string whyNot_;
};

/// Makes `path` a new file of `bytes` (holding nothing yet: a disk image to make a file system
/// on); false with `whyNot` when it could not.
bool makeImageFile(const std::string& path, uint64_t bytes, std::string& whyNot);

}  // namespace varnu::test
