#pragma once

// A file system mounted at a folder for a test, which the test can take away and bring back (a
// disk unplugged and plugged in again, a machine restarted), through one face whatever the file
// system is: a tmpfs, a folder bound from another mount, ext4 or exFAT on an image file. Mounting
// needs root, which CI has; elsewhere, or where a tool is missing, the disk says why it could not
// mount and the test skips. Every mount lives in the test process's own mount namespace
// (mount_namespace.h).
//
//   Ext4Disk disk(dir.mkdir("disk"));
//   if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loop_device.h"

namespace varnu::test {

class MountedDisk {
public:
    virtual ~MountedDisk() = default;
    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;

    bool mounted() const { return mounted_; }
    /// Why it is not mounted.
    const std::string& whyNot() const { return whyNot_; }
    /// Where it is mounted.
    const std::string& folder() const { return folder_; }

    /// Unmounts it: the folder then shows what lies below it on the file system that holds it.
    /// False, still mounted, when the system refused (something open there).
    virtual bool unmount();
    /// Mounts it again at its folder, with what it held; false, with whyNot, when it could not.
    virtual bool mountAgain() = 0;

protected:
    explicit MountedDisk(std::string folder) : folder_(std::move(folder)) {}
    /// Notes why it is not mounted; false.
    bool fail(std::string why) {
        whyNot_ = std::move(why);
        mounted_ = false;
        return false;
    }

    std::string folder_;
    bool mounted_ = false;
    std::string whyNot_;
};

/// A disk on an image file of its own: a file system made on a new image (newImagePath) by its
/// program, the image attached to a loop device, all once the test process is in its own mount
/// namespace. What the ext4 and exFAT disks share; each says how it mounts. The image goes with
/// the disk.
class ImageDisk : public MountedDisk {
public:
    ~ImageDisk() override;

protected:
    explicit ImageDisk(std::string folder) : MountedDisk(std::move(folder)) {}

    /// Makes the image of `bytes`, runs `mkfs` (of the Debian package `package`) with `options`
    /// and the image's path, and attaches the image; false with whyNot when any of it failed.
    bool makeImage(const std::string& mkfs, const std::string& package, const std::vector<std::string>& options,
                   uint64_t bytes);
    /// Whether a loop device holds the image; false with whyNot when none does.
    bool attached();

    std::string image_;
    std::unique_ptr<LoopDevice> loop_;
};

/// The program `name` along PATH, or in the system's own folders (root's, which some PATHs lack);
/// "" when it is in neither.
std::string systemProgram(const std::string& name);

/// Unmounts the mount at `folder`, waiting while the system is busy a moment (a child that was
/// just killed may still be letting go of it); false when it never let go.
bool unmountFolder(const std::string& folder);

/// A path for a new disk image, in a tmpfs the test process mounts for its images: what a disk on
/// it is told to keep reaches no real disk, so a test waits for nobody else's writes. "" with
/// `whyNot` when that tmpfs cannot be mounted.
std::string newImagePath(std::string& whyNot);

/// Writes the new file `path` until its file system refuses another byte, as a disk that filled
/// up; false when it failed for another reason. Removing the file gives the room back.
bool fillUp(const std::string& path);

}  // namespace varnu::test
