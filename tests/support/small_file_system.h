#pragma once

// A small file system of its own (a tmpfs with a set size and number of inodes) mounted at a
// folder while the object lives, for tests of what a nearly full disk, one short of inodes or a
// read-only one does; or a ramfs, which tells no size at all. Mounting needs root, which CI has;
// elsewhere the object says why it could not mount, and the test skips. The first mount moves
// this test process into a mount namespace of its own (mount_namespace.h), so no mount outlives
// the process, whatever becomes of it.
//
//   SmallFileSystem small(dir.mkdir("small"), "size=1m,nr_inodes=20");
//   if (!small.mounted()) GTEST_SKIP() << small.whyNot();

#include <string>

namespace varnu::test {

class SmallFileSystem {
public:
    /// Mounts a tmpfs (or a file system of another `type` that needs no device, such as "ramfs")
    /// with the mount `options` (such as "size=1m,nr_inodes=20") at `folder`.
    SmallFileSystem(std::string folder, const std::string& options, const std::string& type = "tmpfs");
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    /// Why it is not mounted.
    const std::string& whyNot() const { return whyNot_; }
    /// Mounts it again read-only, keeping what it holds; false when the system refused.
    bool makeReadOnly();

private:
    std::string folder_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace varnu::test
