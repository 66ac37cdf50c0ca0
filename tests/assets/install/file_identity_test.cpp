#include "assets/install/file_identity.h"

#include <string>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/support/exfat_fuse_drive.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::test::ExfatFuseDrive;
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
        {"record: none then, a birth now", none, born, false, Sameness::Other},
        {"record: a birth then, none now", born, none, false, Sameness::Other},
        {"record: a birth then, a generation now", born, file(7, IdentityStamp::Generation, 1000), false, Sameness::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(compareIdentity(c.known, c.standing, c.knownThisRun), c.expected);
    }
}

TEST(FileIdentity, OnAnExfatDriveThroughFuseItTellsNoStampAndAsksForAGenerationOnce) {
    TempDir dir;
    ExfatFuseDrive drive(dir / "drive.img", dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string folder = dir.mkdir("drive/folder");
    for (int i = 0; i < 8; ++i) {
        const std::string name = std::to_string(i) + ".txt";
        ASSERT_TRUE(varnu::writeFileBytes(folder + "/" + name, "x", 1));
    }
    const varnu::UniqueFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(open.valid());
    const size_t asked = drive.requests("IOCTL");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 8; ++i) {
            FileIdentity identity;
            ASSERT_TRUE(readIdentity(open.get(), std::to_string(i) + ".txt", identity));
            EXPECT_EQ(identity.type, FileType::File);
            EXPECT_EQ(identity.stampKind, IdentityStamp::None);
        }
        FileIdentity itself;
        ASSERT_TRUE(readIdentity(open.get(), "", itself));
        EXPECT_EQ(itself.type, FileType::Folder);
        EXPECT_EQ(itself.stampKind, IdentityStamp::None);
    }
    // Once for a file, at most once for a folder: not once for each of 18 looks.
    EXPECT_LE(drive.requests("IOCTL") - asked, 2u);
}
