#pragma once

// An overlay mounted at a folder while the object lives, its layers on tmpfs mounts of their own:
// both on one, or the lower on a second (then a folder reports the overlay's device and a file
// its layer's). Files put into the lower layer before the mount stand in the overlay as the files
// of an image a container or a live system starts from: the first change to one copies it up
// into the upper layer. Unmounted and mounted again on the same layers (a restart), it holds what
// it held, but on layers on two file systems its folders are numbered anew, in the order they are
// first looked at. Mounting needs root, which CI has; elsewhere the object says why it could not
// mount, and the test skips.
//
//   OverlayFileSystem overlay(dir.mkdir("layers"), OverlayFileSystem::Layers::OnTwoFileSystems);
//   writeFileBytes(overlay.lower() + "/target/keep.txt", ...);
//   if (!overlay.mount(dir.mkdir("merged"))) GTEST_SKIP() << overlay.whyNot();

#include <memory>
#include <string>

#include "tests/support/small_file_system.h"

namespace varnu::test {

class OverlayFileSystem {
public:
    enum class Layers { OnOneFileSystem, OnTwoFileSystems };

    /// Lays the layers out below `folder` (empty), on tmpfs mounts made there; the upper one
    /// holds `upperSize` (a tmpfs size, "1m"), and so does the lower one when they share it.
    OverlayFileSystem(const std::string& folder, Layers layers, const std::string& upperSize = "16m");
    ~OverlayFileSystem();
    OverlayFileSystem(const OverlayFileSystem&) = delete;
    OverlayFileSystem& operator=(const OverlayFileSystem&) = delete;

    /// The lower layer's folder: fill it before mount(), and leave it alone after.
    const std::string& lower() const { return lower_; }
    /// The upper layer's folder, where the files the overlay copied up or was given lie.
    const std::string& upper() const { return upper_; }
    /// Mounts the overlay at the folder `at`; false, with whyNot(), when it cannot be.
    bool mount(const std::string& at);
    bool mounted() const { return mounted_; }
    /// Unmounts it (waiting a moment while the system is busy); false, still mounted, when it
    /// never let go.
    bool unmount();
    /// Mounts it again where it was, on the same layers; false, with whyNot(), when it cannot be.
    bool mountAgain();
    /// Why the layers or the overlay could not be mounted.
    const std::string& whyNot() const { return whyNot_; }

private:
    std::unique_ptr<SmallFileSystem> upperFileSystem_;
    std::unique_ptr<SmallFileSystem> lowerFileSystem_;  // only on two file systems
    std::string lower_, upper_, work_, mountedAt_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace varnu::test
