// What a drive does, learnt once per drive in one place: by its kind, in a table that takes in the
// kernel's FAT and exFAT drivers this machine's kernel may lack; and as real drives answer, each
// through the program a user would mount it with, an overlay on one file system or on two, and a
// drive asked about case where its folder holds no name to ask with.

#include "assets/install/drive_traits.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assets/install/file_identity.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/fat_disk.h"
#include "tests/support/ntfs_disk.h"
#include "tests/support/overlay_file_system.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::UniqueFd;
using varnu::test::OverlayFileSystem;
using varnu::test::TempDir;

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kFatLimit = 0xFFFFFFFFull;
constexpr uint64_t kFusefatLimit = 0x7FFFFFFFull;
constexpr uint64_t kNtfsMagic = 0x5346544E;
constexpr NameForm kBytes = NameForm::Bytes;
constexpr NameForm kUtf16 = NameForm::Utf16;
constexpr uint64_t kExfatMagic = 0x2011BAB0;
constexpr uint64_t kNfsMagic = 0x6969;

/// The traits a test expects, in the order the tables give them.
struct Expected {
    bool inodeMayChange, folderInodeMayChange, renameRestamps, caseBlind, windowsNames;
    uint64_t largestFile;
    NameForm nameForm;
};

void expectTraits(const DriveTraits& traits, const Expected& e) {
    EXPECT_EQ(traits.inodeMayChange, e.inodeMayChange);
    EXPECT_EQ(traits.folderInodeMayChange, e.folderInodeMayChange);
    EXPECT_EQ(traits.renameRestamps, e.renameRestamps);
    EXPECT_EQ(traits.caseBlind, e.caseBlind);
    EXPECT_EQ(traits.windowsNames, e.windowsNames);
    EXPECT_EQ(traits.largestFile, e.largestFile);
    EXPECT_EQ(traits.nameForm, e.nameForm);
}

UniqueFd openFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

TEST(DriveTraits, TheKindTellsWhatItCanAndSaysWhereTheDriveMustBeAsked) {
    struct Case {
        const char* title;
        uint64_t magic;
        const char* mountType;
        Expected traits;
        CaseByKind caseBy;
        bool overlay;
    };
    const Case cases[] = {
        {"ext4, whose folders may fold case", EXT4_SUPER_MAGIC, "ext4", {false, false, false, false, false, kNoLimit, kBytes},
         CaseByKind::PerFolder, false},
        {"tmpfs", TMPFS_MAGIC, "tmpfs", {false, false, false, false, false, kNoLimit, kBytes}, CaseByKind::PerFolder, false},
        {"btrfs", BTRFS_SUPER_MAGIC, "btrfs", {false, false, false, false, false, kNoLimit, kBytes}, CaseByKind::Apart, false},
        {"the kernel's FAT", MSDOS_SUPER_MAGIC, "vfat", {true, true, false, true, true, kFatLimit, kUtf16}, CaseByKind::Blind,
         false},
        {"the kernel's exFAT", kExfatMagic, "exfat", {true, true, false, true, true, kNoLimit, kUtf16}, CaseByKind::Blind, false},
        {"FAT through fusefat", FUSE_SUPER_MAGIC, "fuse.fusefat", {true, true, true, true, true, kFusefatLimit, kUtf16},
         CaseByKind::Blind, false},
        {"the kernel's NTFS", kNtfsMagic, "ntfs3", {false, false, false, false, false, kNoLimit, kUtf16},
         CaseByKind::Asked, false},
        {"NTFS through a program that names itself", FUSE_SUPER_MAGIC, "fuseblk.ntfs-3g",
         {true, true, false, false, false, kNoLimit, kUtf16}, CaseByKind::Asked, false},
        {"exFAT through a program that names itself", FUSE_SUPER_MAGIC, "fuseblk.exfat",
         {true, true, false, true, true, kNoLimit, kUtf16}, CaseByKind::Blind, false},
        // exfat-fuse and ntfs-3g both show as fuseblk (ntfs-3g on an image file as fuse): only the
        // drive tells which tells case apart.
        {"a disk through FUSE", FUSE_SUPER_MAGIC, "fuseblk", {true, true, false, false, false, kNoLimit, kBytes},
         CaseByKind::Asked, false},
        {"an image through FUSE", FUSE_SUPER_MAGIC, "fuse", {true, true, false, false, false, kNoLimit, kBytes},
         CaseByKind::Asked, false},
        // Until its files tell its layers, an overlay's folders may be numbered anew.
        {"an overlay", OVERLAYFS_SUPER_MAGIC, "overlay", {false, true, false, false, false, kNoLimit, kBytes}, CaseByKind::Asked,
         true},
        {"a network file system", kNfsMagic, "nfs4", {false, false, false, false, false, kNoLimit, kBytes}, CaseByKind::Asked,
         false},
        {"a FUSE program's name on a drive of another kind", EXT4_SUPER_MAGIC, "fuse.fusefat",
         {false, false, false, false, false, kNoLimit, kBytes}, CaseByKind::PerFolder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const DriveKind kind = driveKindOf(c.magic, c.mountType);
        expectTraits(kind.traits, c.traits);
        EXPECT_EQ(kind.caseBy, c.caseBy);
        EXPECT_EQ(kind.traits.overlay, c.overlay);
        EXPECT_EQ(kind.traits.asciiNames, c.magic == FUSE_SUPER_MAGIC && std::string(c.mountType) == "fuse.fusefat");
        // Through a program its mount does not name, only the drive tells whether it keeps NTFS.
        const std::string type = c.mountType;
        EXPECT_EQ(kind.nameFormAsked, c.magic == FUSE_SUPER_MAGIC && (type == "fuse" || type == "fuseblk"));
    }
}

TEST(DriveTraits, RealDrivesAnswerAsTheirProgramsDoAndTheIdentitiesFollow) {
    {
        // A folder of tmpfs tells whether it folds case by a flag of its own, empty or not.
        TempDir dir;
        varnu::test::SmallFileSystem tmpfs(dir.mkdir("tmpfs"), "size=1m");
        if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.whyNot();
        const UniqueFd empty = openFolder(dir.mkdir("tmpfs/Empty"));
        expectTraits(driveTraitsOf(empty.get()), {false, false, false, false, false, kNoLimit, kBytes});
    }
    struct Case {
        const char* title;
        std::function<std::unique_ptr<varnu::test::FuseDisk>(const std::string&)> make;
        Expected traits;
    };
    const Case cases[] = {
        {"exFAT through exfat-fuse", [](const std::string& at) { return std::make_unique<varnu::test::ExfatDisk>(at); },
         {true, true, false, true, true, kNoLimit, kUtf16}},
        {"NTFS through ntfs-3g", [](const std::string& at) { return std::make_unique<varnu::test::NtfsDisk>(at); },
         {true, true, false, false, false, kNoLimit, kUtf16}},
        {"FAT through fusefat", [](const std::string& at) { return std::make_unique<varnu::test::FatDisk>(at); },
         {true, true, true, true, true, kFusefatLimit, kUtf16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::unique_ptr<varnu::test::FuseDisk> drive = c.make(dir.mkdir("drive"));
        if (!drive->mounted()) GTEST_SKIP() << drive->whyNot();
        ASSERT_TRUE(varnu::writeFileBytes(drive->folder() + "/Game/Readme.txt", "x", 1));
        const UniqueFd game = openFolder(drive->folder() + "/Game");
        ASSERT_TRUE(game.valid());
        expectTraits(driveTraitsOf(game.get()), c.traits);
        FileIdentity file, folder;
        ASSERT_TRUE(readIdentity(game.get(), "Readme.txt", file) && readIdentity(game.get(), "", folder));
        EXPECT_EQ(file.inodeMayChange, c.traits.inodeMayChange);
        EXPECT_EQ(folder.inodeMayChange, c.traits.folderInodeMayChange);
    }
}

TEST(DriveTraits, AnOverlayOnTwoFileSystemsNumbersOnlyItsFoldersAnew) {
    for (const auto layers : {OverlayFileSystem::Layers::OnOneFileSystem, OverlayFileSystem::Layers::OnTwoFileSystems}) {
        const bool two = layers == OverlayFileSystem::Layers::OnTwoFileSystems;
        SCOPED_TRACE(two ? "on two file systems" : "on one");
        TempDir dir;
        OverlayFileSystem overlay(dir.mkdir("layers"), layers);
        ASSERT_TRUE(varnu::writeFileBytes(overlay.lower() + "/game/maps/keep.txt", "kept", 4));
        if (!overlay.mount(dir.mkdir("merged"))) GTEST_SKIP() << overlay.whyNot();
        // Looked at through a folder of folders first: its files tell the layers once one is seen.
        const UniqueFd maps = openFolder(dir / "merged/game/maps");
        const UniqueFd game = openFolder(dir / "merged/game");
        FileIdentity folder, file;
        ASSERT_TRUE(readIdentity(game.get(), "maps", folder) && readIdentity(maps.get(), "keep.txt", file));
        EXPECT_EQ(folder.inodeMayChange, two);
        EXPECT_FALSE(file.inodeMayChange);
        const DriveTraits traits = driveTraitsOf(game.get());
        EXPECT_TRUE(traits.overlay);
        EXPECT_EQ(traits.folderInodeMayChange, two);
        EXPECT_FALSE(traits.inodeMayChange || traits.caseBlind || traits.windowsNames);
    }
}

TEST(DriveTraits, ADriveWithNoNameToAskAboutCaseIsTakenForBlindAndAskedAgainOnceItHoldsOne) {
    // NTFS through ntfs-3g tells case apart, which only the drive can say.
    TempDir dir;
    varnu::test::NtfsDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const UniqueFd root = openFolder(drive.folder());
    ASSERT_TRUE(root.valid());
    EXPECT_TRUE(driveTraitsOf(root.get()).caseBlind);
    EXPECT_TRUE(driveTraitsOf(root.get()).windowsNames);
    // An empty folder is asked about through the folder it stands in, which holds its name.
    ASSERT_TRUE(std::filesystem::create_directory(drive.folder() + "/Empty"));
    const UniqueFd empty = openFolder(drive.folder() + "/Empty");
    EXPECT_FALSE(driveTraitsOf(empty.get()).caseBlind);
    EXPECT_FALSE(driveTraitsOf(root.get()).windowsNames);
}

TEST(DriveTraits, WhatMovesLearntOfADriveUnderAMountIdTheSystemMayGiveAgainLastsOneInstall) {
    // A drive unplugged and another plugged in can come back under the numbers of the first where
    // the system gives mount ids again: what was learnt then lasts until the next install begins.
    TempDir dir;
    varnu::test::SmallFileSystem tmpfs(dir.mkdir("tmpfs"), "size=1m");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.whyNot();
    const UniqueFd folder = openFolder(dir / "tmpfs");
    struct statx status {};
    ASSERT_EQ(::statx(folder.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &status), 0);
    for (const bool lasting : {false, true}) {
        SCOPED_TRACE(lasting ? "a mount id given once" : "a mount id given again");
        DriveId drive = driveIdOf(status.stx_dev_major, status.stx_dev_minor, status.stx_mnt_id, status.stx_mask);
        drive.lasting = lasting;
        EXPECT_FALSE(driveTraitsOn(drive, folder.get()).refusedMoves.secondName);
        learnRefusedMoves(drive, {false, true});
        EXPECT_TRUE(driveTraitsOn(drive, folder.get()).refusedMoves.secondName);
        forgetDrivesOfReusableMounts();
        EXPECT_EQ(driveTraitsOn(drive, folder.get()).refusedMoves.secondName, lasting);
    }
}
