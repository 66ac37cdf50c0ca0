#pragma once

// Makes the kernel forget every file and folder nothing holds open, as memory pressure does in a
// long install: a drive through FUSE then hands out new inode numbers for them (exfat-fuse does;
// ntfs-3g keeps its own). It is the whole machine's caches that go: a test does it at a few
// steps only. Needs root (CI has it); elsewhere it says why not, and the test skips.
//
//   std::string whyNot;
//   if (!forgetUnusedFiles(whyNot)) GTEST_SKIP() << whyNot;

#include <string>

namespace varnu::test {

/// Drops the kernel's cached names and inodes (echo 2 > /proc/sys/vm/drop_caches). False, with
/// `whyNot` set, when the system refused.
bool forgetUnusedFiles(std::string& whyNot);

}  // namespace varnu::test
