// Installs onto file systems that tell less than most: a ramfs, which tells no size at all; an
// exFAT drive through FUSE, which keeps neither birth times nor inode generations, nor a second
// name for a file, and whose program is asked whatever the kernel cannot answer itself; and an
// NTFS drive through ntfs-3g, which makes second names but takes no rename that keeps a file.

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/install/install_room.h"
#include "assets/install/install_steps.h"
#include "assets/pack_installer.h"
#include "tests/support/byte_writer.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/ntfs_disk.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

using namespace varnu::assets;
using varnu::test::ExfatDisk;
using varnu::test::FileTree;
using varnu::test::NtfsDisk;
using varnu::test::SmallFileSystem;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

/// A pack of `files` files spread over three folders, each `version`'s contents its own; `tree`
/// gets what it installs, by path below the target.
std::vector<uint8_t> packOf(unsigned files, uint8_t version, FileTree& tree) {
    ZipBuilder zip;
    tree.clear();
    for (unsigned i = 0; i < files; ++i) {
        const std::string relative = "f" + std::to_string(i % 3) + "/" + std::to_string(i) + ".bin";
        const std::vector<uint8_t> bytes = varnu::test::patternBytes(100 + 37 * i, static_cast<uint8_t>(version + i));
        zip.deflated("Data/" + relative, bytes);
        tree[relative] = bytes;
    }
    return zip.bytes();
}

PackResult install(const std::string& pack, const std::string& target) {
    std::atomic<bool> stop{false};
    return installPack(pack, target, {}, stop);
}

/// Installs a pack of `files` files into `target` below `dir`, then one that replaces each of
/// them, and finds each tree whole.
void expectInstallsAndReplaces(const TempDir& dir, const std::string& target, unsigned files) {
    for (const uint8_t version : {1, 2}) {
        SCOPED_TRACE(version);
        FileTree tree;
        const std::string pack = dir.write("p" + std::to_string(version) + ".zip", packOf(files, version, tree));
        const PackResult result = install(pack, dir / target);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(varnu::test::treeSnapshot(dir / target), tree);
    }
}

}  // namespace

TEST(InstallOnADriveWithoutASize, ItsRoomIsUnknownAndAnInstallAndAReplacingOneGoIn) {
    TempDir dir;
    SmallFileSystem ramfs(dir.mkdir("ram"), "", "ramfs");
    if (!ramfs.mounted()) GTEST_SKIP() << ramfs.whyNot();
    const FreeRoom room = freeRoomOf(dir / "ram");
    EXPECT_FALSE(room.bytes.has_value());
    EXPECT_FALSE(room.files.has_value());
    expectInstallsAndReplaces(dir, "ram/target", 6);
}

TEST(InstallOnAnExfatDriveThroughFuse, InstallsAndReplacesAskingForAGenerationOnce) {
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    ASSERT_NO_FATAL_FAILURE(expectInstallsAndReplaces(dir, "drive/target", 40));
    // The drive keeps no generation: learnt for its files and for its folders (by each thread
    // that asks before one has learnt it), not asked again for each of the hundreds of identities
    // the two installs read.
    EXPECT_LE(drive.requests("IOCTL"), 2u * kMaxInstallThreads);
}

TEST(InstallOnAnNtfsDriveThroughFuse, InstallsAndReplaces) {
    // It takes no rename that keeps what stands at the new name: each file goes in as a second
    // name, its staging name removed after.
    TempDir dir;
    NtfsDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    expectInstallsAndReplaces(dir, "drive/target", 40);
}
