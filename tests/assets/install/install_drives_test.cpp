// Installs onto file systems that tell less than most: a ramfs, which tells no size at all; an
// exFAT drive through FUSE, which keeps neither birth times nor inode generations, nor a second
// name for a file, and whose program is asked whatever the kernel cannot answer itself; an NTFS
// drive through ntfs-3g, which makes second names but takes no rename that keeps a file; and a
// FAT drive through fusefat, which gives a file it renames the time of the rename, a second after
// (as its program first answers), to its clock's two seconds.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/install/install_room.h"
#include "assets/install/install_steps.h"
#include "assets/pack_installer.h"
#include "tests/support/byte_writer.h"
#include "tests/assets/install/install_world.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/fat_disk.h"
#include "tests/support/ntfs_disk.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

using namespace varnu::assets;
using varnu::test::ExfatDisk;
using varnu::test::FatDisk;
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

/// Waits until FAT's two-second clock has moved on from now: a file renamed then is restamped with
/// another time than any written before.
void waitForTheNextFatTick() {
    const std::time_t tick = std::time(nullptr) / 2;
    while (std::time(nullptr) / 2 == tick) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

/// Past the second in which fusefat still answers with a renamed file's time before the rename.
void waitForTheRestamps() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

/// A FAT drive through fusefat with a target holding the user's keep.txt, and a pack that replaces
/// it and adds a.txt (moved in first), and another that replaces both.
class InstallOnAFatDriveThatRestampsRenamedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = std::make_unique<FatDisk>(dir_.mkdir("drive"));
        if (!drive_->mounted()) GTEST_SKIP() << drive_->whyNot();
        target_ = dir_.mkdir("drive/target");
        ASSERT_TRUE(varnu::writeFileBytes(target_ + "/keep.txt", "kept", 4));
        ZipBuilder zip;
        zip.deflated("Data/a.txt", varnu::test::bytesOf("added"));
        zip.deflated("Data/keep.txt", varnu::test::bytesOf("replaced"));
        pack_ = dir_.write("p.zip", zip.bytes());
        ZipBuilder again;
        again.deflated("Data/a.txt", varnu::test::bytesOf("added again"));
        again.deflated("Data/keep.txt", varnu::test::bytesOf("replaced again"));
        again_ = dir_.write("again.zip", again.bytes());
    }

    /// Whether a step of `kind` about to be taken is one of the moves.
    bool inTheMoves(InstallStepKind kind) const {
        return kind != InstallStepKind::BackgroundSync && varnu::test::recordedPhase(target_) == InstallPhase::Moving;
    }

    /// A watcher that has the moves rename in a later tick of the drive's clock than the files
    /// were written in.
    StepWatcher movingInALaterTick() {
        return [this, waited = false](uint64_t, InstallStepKind kind) mutable {
            if (!waited && kind == InstallStepKind::Rename && inTheMoves(kind)) {
                waitForTheNextFatTick();
                waited = true;
            }
            return 0;
        };
    }

    TempDir dir_;
    std::unique_ptr<FatDisk> drive_;
    std::string target_, pack_, again_;
};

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


TEST_F(InstallOnAFatDriveThatRestampsRenamedFiles, AReplacingInstallRightAfterAnotherFindsItsFilesAsTheyWere) {
    // The first install's renames would restamp its files a second later: the second install's
    // plan would read them before that, and its moves after.
    const PackResult first = varnu::test::installWatched(pack_, target_, movingInALaterTick());
    ASSERT_TRUE(first.ok) << first.error;
    bool waited = false;
    const PackResult second = varnu::test::installWatched(again_, target_, [&](uint64_t, InstallStepKind kind) {
        if (!waited && kind == InstallStepKind::CreateFile) {
            waitForTheRestamps();
            waited = true;
        }
        return 0;
    });
    ASSERT_TRUE(second.ok) << second.error;
    const FileTree after{{"a.txt", varnu::test::bytesOf("added again")},
                         {"keep.txt", varnu::test::bytesOf("replaced again")}};
    EXPECT_EQ(varnu::test::treeSnapshot(target_), after);
}

TEST_F(InstallOnAFatDriveThatRestampsRenamedFiles, AFailedInstallIsUndoneWholeThoughItsMovesRestampedItsFiles) {
    // The sync once every file is moved in fails, and the undo takes the files off their paths
    // once the drive answers with the moves' times: it must still know them for the install's.
    const FileTree before = varnu::test::treeSnapshot(target_);
    StepWatcher moving = movingInALaterTick();
    bool moved = false, failed = false, waited = false;
    const PackResult result = varnu::test::installWatched(pack_, target_, [&](uint64_t step, InstallStepKind kind) {
        moving(step, kind);
        moved = moved || (kind == InstallStepKind::Rename && inTheMoves(kind));
        if (!failed && moved && kind == InstallStepKind::Sync) {
            failed = true;
            return EIO;
        }
        if (failed && !waited && kind == InstallStepKind::Rename) {
            waitForTheRestamps();
            waited = true;
        }
        return 0;
    });
    ASSERT_TRUE(failed && waited);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.find("undoing"), std::string::npos) << result.error;
    EXPECT_EQ(varnu::test::treeSnapshot(target_), before) << result.error;
}
