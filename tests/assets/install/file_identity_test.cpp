#include "assets/install/file_identity.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::test::ExfatDisk;
using varnu::test::TempDir;

namespace {

FileIdentity file(uint64_t device, IdentityStamp kind, uint64_t stamp = 0, uint32_t fraction = 0) {
    return {device, 40, FileType::File, kind, stamp, fraction};
}

}  // namespace

TEST(FileIdentity, ComparesByInodeTypeStampAndOnlyFilesOwnDevices) {
    const FileIdentity born = file(7, IdentityStamp::Birth, 1000, 5);
    const FileIdentity none = file(7, IdentityStamp::None);
    const FileIdentity generation = file(7, IdentityStamp::Generation, 3);
    struct Case {
        const char* title;
        FileIdentity known, standing;
        bool knownThisRun;
        Sameness expected;
    };
    const Case cases[] = {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(compareIdentity(c.known, c.standing, c.knownThisRun), c.expected);
    }
}

TEST(FileIdentity, OnAnExfatDriveThroughFuseItTellsNoStampAndLearnsToAskForNoGeneration) {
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
            wrong += !read || identity.stampKind != IdentityStamp::None ||
                     identity.type != (i < kFiles ? FileType::File : FileType::Folder);
        }
        return wrong;
    };
    // Installs read identities on several threads at once, all of them new to the drive.
    constexpr unsigned kThreads = 4;
    const size_t before = drive.requests("IOCTL");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) threads.emplace_back([&] { wrong += look(); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Asked for a file and for a folder, by each thread at most, before one learnt the answer.
    const size_t learnt = drive.requests("IOCTL");
    EXPECT_LE(learnt - before, 2u * kThreads);
    // Then never again.
    EXPECT_EQ(look(), 0);
    EXPECT_EQ(drive.requests("IOCTL"), learnt);
}
