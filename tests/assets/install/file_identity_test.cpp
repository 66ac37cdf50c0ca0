#include "assets/install/file_identity.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/kernel_caches.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace varnu::assets;
using varnu::test::ExfatDisk;
using varnu::test::forgetUnusedFiles;
using varnu::test::TempDir;

namespace {

FileIdentity file(uint64_t device, IdentityStamp kind, uint64_t stamp = 0, uint32_t fraction = 0) {
    return {device, 40, FileType::File, kind, stamp, fraction};
}

/// A file read on device 7, a drive that says its inode numbers may change: its number, what it
/// holds and when that last changed.
FileIdentity renumbered(uint64_t inode, uint64_t size = 100, uint64_t modified = 1000, uint32_t fraction = 5,
                        FileType type = FileType::File) {
    FileIdentity identity{7, inode, type, IdentityStamp::None, 0, 0, size, modified, fraction};
    identity.inodeMayChange = true;
    return identity;
}

/// `identity` with a stamp of `kind`.
FileIdentity stamped(FileIdentity identity, IdentityStamp kind, uint64_t stamp, uint32_t fraction = 0) {
    identity.stampKind = kind;
    identity.stamp = stamp;
    identity.stampFraction = fraction;
    return identity;
}

/// One comparison and what it must find.
struct Comparison {
    const char* title;
    FileIdentity known, standing;
    bool knownThisRun;
    Sameness expected;
    uint64_t recordsDevice = 0;  // the drive the record was found on
};

void expectComparisons(std::initializer_list<Comparison> comparisons) {
    for (const Comparison& c : comparisons) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(compareIdentity(c.known, c.standing, c.knownThisRun, c.recordsDevice), c.expected);
    }
}

}  // namespace

TEST(FileIdentity, ComparesByInodeTypeStampAndOnlyFilesOwnDevices) {
    const FileIdentity born = file(7, IdentityStamp::Birth, 1000, 5);
    const FileIdentity none = file(7, IdentityStamp::None);
    const FileIdentity generation = file(7, IdentityStamp::Generation, 3);
    expectComparisons({
        {"nothing stands there", born, FileIdentity{}, true, Sameness::Other},
        {"another inode number", born, {7, 41, FileType::File, IdentityStamp::Birth, 1000, 5}, true, Sameness::Other},
        {"record: another inode number", born, {7, 41, FileType::File, IdentityStamp::Birth, 1000, 5}, false,
         Sameness::Other},
        {"a folder in its place", born, {7, 40, FileType::Folder, IdentityStamp::Birth, 1000, 5}, true, Sameness::Other},
        // Read by this run: the files' own devices decide, with the stamps where both have one kind.
        {"this run: one device, one birth", born, born, true, Sameness::Same},
        {"this run: another device", born, file(8, IdentityStamp::Birth, 1000, 5), true, Sameness::Other},
        {"this run: born again (a copy-up)", born, file(7, IdentityStamp::Birth, 1000, 6), true, Sameness::Other},
        {"this run: no stamps", none, none, true, Sameness::Same},
        {"this run: a stamp now, none then", none, born, true, Sameness::Same},
        {"this run: two kinds of stamp", born, generation, true, Sameness::Same},
        {"this run: no stamps, another device", none, file(8, IdentityStamp::None), true, Sameness::Other},
        // Read back from a record: the device is unknown and ignored, the stamps decide.
        {"record: one birth, a remount since", file(0, IdentityStamp::Birth, 1000, 5), born, false, Sameness::Same},
        {"record: another birth", born, file(7, IdentityStamp::Birth, 1001, 5), false, Sameness::Other},
        {"record: one generation", file(0, IdentityStamp::Generation, 3), generation, false, Sameness::Same},
        {"record: another generation", generation, file(7, IdentityStamp::Generation, 4), false, Sameness::Other},
        {"record: no stamps", file(0, IdentityStamp::None), none, false, Sameness::Unproved},
        // Without stamps even another inode number proves nothing: FUSE numbers files anew at
        // each mount.
        {"record: no stamps, another inode number", none, {7, 41, FileType::File}, false, Sameness::Unproved},
        // A stamp of another kind proves nothing either way: a generation cannot be asked for
        // where a file cannot be opened.
        {"record: none then, a birth now", none, born, false, Sameness::Unproved},
        {"record: a birth then, none now", born, none, false, Sameness::Unproved},
        {"record: a birth then, a generation now", born, file(7, IdentityStamp::Generation, 1000), false,
         Sameness::Unproved},
    });
}

TEST(FileIdentity, WhereNumbersMayChangeComparesFilesByWhatTheyHoldAndFoldersByTheirDrive) {
    const FileIdentity known = renumbered(40);
    FileIdentity stable = known;
    stable.inodeMayChange = false;
    FileIdentity otherDevice = renumbered(41);
    otherDevice.device = 8;
    expectComparisons({
        {"renumbered, as it was", known, renumbered(41), true, Sameness::Same},
        {"one number, as it was", known, known, true, Sameness::Same},
        {"said by the later read only", stable, renumbered(41), true, Sameness::Same},
        {"another size", known, renumbered(40, 101), true, Sameness::Other},
        {"changed a second later", known, renumbered(40, 100, 1001), true, Sameness::Other},
        {"changed a nanosecond later", known, renumbered(40, 100, 1000, 6), true, Sameness::Other},
        {"another drive", known, otherDevice, true, Sameness::Other},
        {"nothing there", known, FileIdentity{}, true, Sameness::Other},
        {"a folder in its place", known, renumbered(41, 100, 1000, 5, FileType::Folder), true, Sameness::Other},
        // A birth time, where both reads tell one, must agree; a generation is the drive's
        // program's, which may go with the number.
        {"born apart", stamped(known, IdentityStamp::Birth, 9), stamped(renumbered(41), IdentityStamp::Birth, 10), true,
         Sameness::Other},
        {"born together", stamped(known, IdentityStamp::Birth, 9), stamped(renumbered(41), IdentityStamp::Birth, 9), true,
         Sameness::Same},
        {"a birth now, none then", known, stamped(renumbered(41), IdentityStamp::Birth, 9), true, Sameness::Same},
        {"generations apart", stamped(known, IdentityStamp::Generation, 1),
         stamped(renumbered(41), IdentityStamp::Generation, 2), true, Sameness::Same},
        // A folder: its drive and its type, whatever it holds now.
        {"a folder renumbered and changed", renumbered(40, 4096, 1000, 0, FileType::Folder),
         renumbered(41, 8192, 2000, 0, FileType::Folder), true, Sameness::Same},
        {"a file where the folder was", renumbered(40, 4096, 1000, 0, FileType::Folder), renumbered(41), true,
         Sameness::Other},
    });
}

TEST(FileIdentity, ReadBackWhereNumbersMayChangeOnlyABirthTimeTellsAndFoldersOnlyOnTheRecordsDrive) {
    // The kernel's FAT and exFAT drivers number a file anew each time they read it in, and keep
    // its birth time; an overlay on two file systems numbers its folders anew, and reports the
    // birth time their layer keeps.
    const FileIdentity born = stamped(renumbered(40), IdentityStamp::Birth, 9, 3);
    const FileIdentity folder = stamped(renumbered(40, 4096, 1000, 0, FileType::Folder), IdentityStamp::Birth, 9, 3);
    const FileIdentity generation = stamped(renumbered(40), IdentityStamp::Generation, 2);
    expectComparisons({
        {"no stamps, as it was", renumbered(40), renumbered(40), false, Sameness::Unproved},
        {"one birth, one number", born, born, false, Sameness::Same},
        {"one birth, renumbered", born, stamped(renumbered(41), IdentityStamp::Birth, 9, 3), false, Sameness::Same},
        {"born apart, one number", born, stamped(renumbered(40), IdentityStamp::Birth, 9, 4), false, Sameness::Other},
        {"one birth, changed since", born, stamped(renumbered(41, 100, 1002), IdentityStamp::Birth, 9, 3), false,
         Sameness::Other},
        {"one birth, another size", born, stamped(renumbered(41, 7), IdentityStamp::Birth, 9, 3), false,
         Sameness::Other},
        // The generation may go with the number.
        {"one generation, one number", generation, generation, false, Sameness::Same},
        {"one generation, renumbered", generation, stamped(renumbered(41), IdentityStamp::Generation, 2), false,
         Sameness::Unproved},
        // A folder, whatever it holds now, on the drive the record lies on; elsewhere it cannot be told.
        {"folder: one birth, renumbered and changed", folder,
         stamped(renumbered(41, 8192, 2000, 0, FileType::Folder), IdentityStamp::Birth, 9, 3), false, Sameness::Same,
         7},
        {"folder: born apart", folder, stamped(renumbered(41, 4096, 1000, 0, FileType::Folder), IdentityStamp::Birth, 9, 4),
         false, Sameness::Other, 7},
        {"folder: on another drive", folder, stamped(renumbered(41, 4096, 1000, 0, FileType::Folder), IdentityStamp::Birth, 9, 3),
         false, Sameness::Unproved, 8},
        {"folder: no record's drive", folder, folder, false, Sameness::Unproved},
        // Where the number holds, it still proves.
        {"numbers that hold: one birth, renumbered", file(7, IdentityStamp::Birth, 9, 3),
         {7, 41, FileType::File, IdentityStamp::Birth, 9, 3}, false, Sameness::Other, 7},
    });
}

TEST(FileIdentity, OnAnExfatDriveAFileTheKernelForgotHasANewNumberAndIsProvedByWhatItHolds) {
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    std::string whyNot;
    if (!forgetUnusedFiles(whyNot)) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(varnu::writeFileBytes(drive.folder() + "/f/a.txt", "one", 3));
    const varnu::UniqueFd open(::open(drive.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(open.valid());
    FileIdentity file, folder;
    ASSERT_TRUE(readIdentity(open.get(), "f/a.txt", file) && readIdentity(open.get(), "f", folder));
    EXPECT_TRUE(file.inodeMayChange && folder.inodeMayChange);

    // The drive's program hears what the kernel forgot a moment later, and a look before that
    // keeps the number: the kernel forgets again until it has changed.
    const auto forgets = [&] { return drive.requests("FORGET") + drive.requests("BATCH_FORGET"); };
    FileIdentity fileAgain, folderAgain;
    for (int tries = 0; tries < 5 && (tries == 0 || fileAgain.inode == file.inode); ++tries) {
        const size_t forgotBefore = forgets();
        ASSERT_TRUE(forgetUnusedFiles(whyNot)) << whyNot;
        ASSERT_TRUE(varnu::test::waitFor([&] { return forgets() > forgotBefore; }));
        ASSERT_TRUE(readIdentity(open.get(), "f/a.txt", fileAgain) && readIdentity(open.get(), "f", folderAgain));
    }
    ASSERT_NE(fileAgain.inode, file.inode) << "the kernel did not forget the file";
    EXPECT_EQ(compareIdentity(file, fileAgain, true), Sameness::Same);
    EXPECT_EQ(compareIdentity(folder, folderAgain, true), Sameness::Same);

    // Rewritten in place by another program, it is another file.
    ASSERT_TRUE(varnu::writeFileBytes(drive.folder() + "/f/a.txt", "three", 5));
    ASSERT_TRUE(readIdentity(open.get(), "f/a.txt", fileAgain));
    EXPECT_EQ(compareIdentity(file, fileAgain, true), Sameness::Other);

    // A drive that is no FUSE drive keeps its numbers.
    FileIdentity local;
    ASSERT_TRUE(readIdentity(AT_FDCWD, dir.write("local.txt", "local"), local));
    EXPECT_FALSE(local.inodeMayChange);
}

TEST(FileIdentity, OnAnExfatDriveThroughFuseItTellsNoStampAndLearnsToAskForNoGenerationAndThatNumbersMayChange) {
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string folder = dir.mkdir("drive/folder");
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_TRUE(varnu::writeFileBytes(folder + "/" + std::to_string(i) + ".txt", "x", 1));
    }
    const varnu::UniqueFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(open.valid());
    // Every file and the folder itself; the number of looks that told a stamp or failed.
    const auto look = [&] {
        int wrong = 0;
        for (int i = 0; i <= kFiles; ++i) {
            FileIdentity identity;
            const bool read = readIdentity(open.get(), i < kFiles ? std::to_string(i) + ".txt" : "", identity);
            wrong += !read || identity.stampKind != IdentityStamp::None || !identity.inodeMayChange ||
                     identity.type != (i < kFiles ? FileType::File : FileType::Folder);
        }
        return wrong;
    };
    // Installs read identities on several threads at once, all of them new to the drive.
    constexpr unsigned kThreads = 4;
    const size_t before = drive.requests("IOCTL");
    const size_t askedBefore = drive.requests("STATFS");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) threads.emplace_back([&] { wrong += look(); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Asked for a file and for a folder, by each thread at most, before one learnt the answer.
    const size_t learnt = drive.requests("IOCTL");
    EXPECT_LE(learnt - before, 2u * kThreads);
    // Whether its numbers may change, once for files and folders alike, by each thread at most.
    const size_t asked = drive.requests("STATFS");
    EXPECT_LE(asked - askedBefore, kThreads);
    // Then never again.
    EXPECT_EQ(look(), 0);
    EXPECT_EQ(drive.requests("IOCTL"), learnt);
    EXPECT_EQ(drive.requests("STATFS"), asked);
}
