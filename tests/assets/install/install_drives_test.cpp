// Installs onto file systems that tell less than most: a ramfs, which tells no size at all; an
// exFAT drive through FUSE, which keeps neither birth times nor inode generations, nor a second
// name for a file, and whose program is asked whatever the kernel cannot answer itself; an NTFS
// drive through ntfs-3g, which makes second names but takes no rename that keeps a file; and a
// FAT drive through fusefat, which gives a file it renames the time of the rename, a second after
// (as its program first answers), to its clock's two seconds. Also how long a name may be, and
// which names a drive that keeps them in UTF-16 holds.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iostream>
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
#include "tools/plain_text.h"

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

TEST(InstallOnAnExfatDriveThroughFuse, ReadsTheNamesOfAFolderOnlyWhereMembersNamesFoldAlike) {
    // Each batch of a folder's names is a trip to the drive's program, as each look-up of a name
    // is. Once the moves are in, the last look asks the drive nothing of a member whose name no
    // other member's in its folder folds alike, in a folder the install made or the user's: its
    // move proved it. A folder of members whose names do is read once. The folders on their way
    // are never read.
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    for (int i = 0; i < 3; ++i) dir.write("drive/target/kept/" + std::to_string(i) + ".user", "u");
    // The target's folders but its staging folder, which only the install writes.
    const std::string staging = "/" + std::string(kInstallStagingFolder);
    const auto readsBelowTarget = [&] {
        std::map<std::string, size_t> reads;
        for (const auto& [folder, count] : drive.folderReads()) {
            if (folder.rfind("/target", 0) == 0 && folder.find(staging) == std::string::npos) reads[folder] = count;
        }
        return reads;
    };
    ASSERT_TRUE(readsBelowTarget().empty());
    // The first install makes every folder but kept, the second finds them all.
    for (const char* version : {"made", "replaced"}) {
        SCOPED_TRACE(version);
        ZipBuilder zip;
        for (int i = 0; i < 6; ++i) {
            zip.deflated("Data/made/m" + std::to_string(i) + ".txt", varnu::test::bytesOf(version));
        }
        zip.deflated("Data/made/deep/lone.txt", varnu::test::bytesOf(version));
        zip.deflated("Data/kept/new0.txt", varnu::test::bytesOf(version));
        zip.deflated("Data/kept/new1.txt", varnu::test::bytesOf(version));
        // k and the Kelvin sign fold alike; exFAT keeps them apart.
        zip.deflated("Data/alike/k.txt", varnu::test::bytesOf(version));
        zip.deflated("Data/alike/\xE2\x84\xAA.txt", varnu::test::bytesOf(version));
        const std::map<std::string, size_t> before = readsBelowTarget();
        const PackResult result = install(dir.write(std::string(version) + ".zip", zip.bytes()), dir / "drive/target");
        ASSERT_TRUE(result.ok) << result.error;
        std::map<std::string, size_t> reads = readsBelowTarget();
        for (const auto& [folder, count] : before) reads[folder] -= count;
        // One listing: a batch of its names, and the end of them.
        EXPECT_GE(reads["/target/alike"], 1u);
        EXPECT_LE(reads["/target/alike"], 2u);
        reads.erase("/target/alike");
        for (const auto& [folder, count] : reads) EXPECT_EQ(count, 0u) << folder;
    }
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "drive/target").count("made/deep/lone.txt"), 1u);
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

TEST(InstallOnDrivesThatKeepNamesInUtf16, NamesAreMeasuredAndRefusedAsEachDriveKeepsThem) {
    // exFAT and NTFS keep names in UTF-16, up to 255 units however many bytes they take as UTF-8,
    // and cannot turn a name that is no UTF-8 into one: it used to fail at staging. ext4 takes
    // 255 bytes of anything.
    TempDir dir;
    ExfatDisk exfat(dir.mkdir("exfat"));
    NtfsDisk ntfs(dir.mkdir("ntfs"));
    const auto times = [](const std::string& text, size_t n) {
        std::string repeated;
        for (size_t i = 0; i < n; ++i) repeated += text;
        return repeated;
    };
    const std::string e = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80";
    const std::string tooLong = "File name too long", notUtf8 = "that drive takes no name that is not UTF-8";
    struct Case {
        std::string member;    // below Data/
        std::string utf16Why;  // why exFAT and NTFS refuse it; "" when they take it
        std::string bytesWhy;  // the same for a drive that keeps bytes (ext4)
    };
    const Case cases[] = {
        {times(e, 200) + ".txt", "", tooLong},         // 204 units, 404 bytes
        {times(emoji, 127) + "a", "", tooLong},        // 255 units, two a character past U+FFFF
        {times(e, 252) + ".txt", tooLong, tooLong},    // 256 units
        {times(emoji, 128), tooLong, tooLong},         // 256 units
        {times(e, 256) + "/x.txt", tooLong, tooLong},  // a folder the install makes
        {"bad\xFF.txt", notUtf8, ""},
        {"d\xFF/x.txt", notUtf8, ""},
    };
    struct Drive {
        const char* title;
        const varnu::test::FuseDisk* disk;  // null for the folder the test runs in
        std::string folder;
    };
    const Drive drives[] = {{"exFAT", &exfat, exfat.folder()}, {"NTFS", &ntfs, ntfs.folder()}, {"a drive that keeps bytes", nullptr, dir.mkdir("here")}};
    for (const Drive& drive : drives) {
        SCOPED_TRACE(drive.title);
        if (drive.disk != nullptr && !drive.disk->mounted()) {
            std::cout << drive.title << " skipped: " << drive.disk->whyNot() << '\n';
            continue;
        }
        const std::string target = drive.folder + "/target";
        ASSERT_TRUE(varnu::writeFileBytes(target + "/keep.txt", "kept", 4));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.member);
            ZipBuilder zip;
            zip.deflated("Data/keep.txt", varnu::test::bytesOf("replaced"));
            zip.deflated("Data/" + c.member, varnu::test::bytesOf("member"));
            const std::string pack = dir.write("p.zip", zip.bytes());
            const FileTree before = varnu::test::treeSnapshot(target);
            const PackResult result = install(pack, target);
            const std::string& why = drive.disk != nullptr ? c.utf16Why : c.bytesWhy;
            if (why.empty()) {
                ASSERT_TRUE(result.ok) << result.error;
                EXPECT_EQ(varnu::readFileBytes(target + "/" + c.member), varnu::test::bytesOf("member"));
                continue;
            }
            // A name that is no UTF-8 is shown with its bytes escaped.
            EXPECT_EQ(result.error, "Cannot write " + target + "/" + varnu::tools::printableName(c.member) + ": " + why);
            EXPECT_EQ(varnu::test::treeSnapshot(target), before);
        }
    }
}
