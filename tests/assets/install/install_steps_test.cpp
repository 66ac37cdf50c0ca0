// The moves an install makes: into a place another program may write, never over what stands
// there, by each way a drive may take (a rename that keeps what stands at the new name; a second
// name, then the first removed; a look, then a rename), and into the install's own buckets. Real
// drives show which way each takes and that the way is learnt once; NTFS through ntfs-3g, that a
// file another program saves at the name in the instant a move begins is never replaced.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/install/install_steps.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/ntfs_disk.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::UniqueFd;
using varnu::test::bytesOf;
using varnu::test::TempDir;

namespace {

using Kinds = std::vector<InstallStepKind>;

/// A bucket folder and a place folder below `root`, open, and the steps' kinds as they come.
struct MoveScene {
    explicit MoveScene(const std::string& root, MoveRefusals pretend = {})
        : bucketPath(root + "/bucket"), placePath(root + "/place"),
          steps([this](uint64_t, InstallStepKind kind) {
              if (failNext == kind) {
                  failNext.reset();
                  return EIO;
              }
              seen.push_back(kind);
              return 0;
          }, pretend) {
        std::filesystem::create_directories(bucketPath);
        std::filesystem::create_directories(placePath);
        bucket.reset(::open(bucketPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        place.reset(::open(placePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    /// Writes `text` as the file at `path`.
    static void write(const std::string& path, const std::string& text) {
        ASSERT_TRUE(varnu::writeFileBytes(path, text.data(), text.size())) << path;
    }

    std::string bucketPath, placePath;
    Kinds seen;
    std::optional<InstallStepKind> failNext;  // the next step of this kind fails
    InstallSteps steps;
    UniqueFd bucket, place;
};

/// The inode of what stands at `path`, not followed; 0 when nothing does.
ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

struct Way {
    const char* title;
    MoveRefusals pretend;
    Kinds steps;
};

const Way kWays[] = {
    {"a rename that keeps what stands there", {}, {InstallStepKind::Rename}},
    {"a second name, then the first removed", {true, false}, {InstallStepKind::Rename, InstallStepKind::Unlink}},
    {"a look, then a rename", {true, true}, {InstallStepKind::Rename}},
};

}  // namespace

TEST(InstallSteps, AMoveByEachWayTakesAFreeNameAndNeverOneWhereAnythingStands) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.title);
        TempDir dir;
        MoveScene scene(dir.path(), way.pretend);
        MoveScene::write(scene.bucketPath + "/0.new", "ours");
        ASSERT_TRUE(scene.steps.moveNew(scene.bucket.get(), "0.new", scene.place.get(), "free.txt"));
        EXPECT_EQ(scene.seen, way.steps);
        EXPECT_EQ(varnu::readFileBytes(scene.placePath + "/free.txt"), bytesOf("ours"));
        EXPECT_FALSE(std::filesystem::exists(scene.bucketPath + "/0.new"));

        // Another program's file, or a link to nowhere, stands at the name: it stays as it is.
        MoveScene::write(scene.bucketPath + "/1.new", "ours");
        MoveScene::write(scene.placePath + "/theirs.txt", "theirs");
        std::filesystem::create_symlink("nowhere", scene.placePath + "/dangling");
        for (const std::string standing : {"theirs.txt", "dangling"}) {
            SCOPED_TRACE(standing);
            errno = 0;
            EXPECT_FALSE(scene.steps.moveNew(scene.bucket.get(), "1.new", scene.place.get(), standing));
            EXPECT_EQ(errno, EEXIST);
        }
        EXPECT_EQ(varnu::readFileBytes(scene.placePath + "/theirs.txt"), bytesOf("theirs"));
        EXPECT_EQ(std::filesystem::read_symlink(scene.placePath + "/dangling"), "nowhere");
        EXPECT_EQ(varnu::readFileBytes(scene.bucketPath + "/1.new"), bytesOf("ours"));
    }
}

TEST(InstallSteps, AMoveAsASecondNameCutBetweenItsTwoNamesLeavesOneFileUnderBoth) {
    TempDir dir;
    MoveScene scene(dir.path(), {true, false});
    MoveScene::write(scene.bucketPath + "/0.new", "ours");
    const ino_t staged = inodeOf(scene.bucketPath + "/0.new");
    scene.failNext = InstallStepKind::Unlink;
    errno = 0;
    EXPECT_FALSE(scene.steps.moveNew(scene.bucket.get(), "0.new", scene.place.get(), "a.txt"));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(inodeOf(scene.placePath + "/a.txt"), staged);
    EXPECT_EQ(inodeOf(scene.bucketPath + "/0.new"), staged);
}

TEST(InstallSteps, AFolderMovesWithoutASecondNameAndTheFilesAfterItStillTakeOne) {
    // A folder has no second name on any drive: it looks, then renames, and teaches nothing.
    TempDir dir;
    MoveScene scene(dir.path(), {true, false});
    std::filesystem::create_directory(scene.bucketPath + "/0.dir");
    ASSERT_TRUE(scene.steps.moveNew(scene.bucket.get(), "0.dir", scene.place.get(), "new"));
    EXPECT_TRUE(std::filesystem::is_directory(scene.placePath + "/new"));
    MoveScene::write(scene.bucketPath + "/1.new", "ours");
    ASSERT_TRUE(scene.steps.moveNew(scene.bucket.get(), "1.new", scene.place.get(), "a.txt"));
    EXPECT_EQ(scene.seen, (Kinds{InstallStepKind::Rename, InstallStepKind::Rename, InstallStepKind::Unlink}));
}

TEST(InstallSteps, AMoveIntoABucketGoesOverWhatStandsThereInOneStep) {
    // Only the install names anything in its buckets: a file left there by an earlier run goes.
    TempDir dir;
    MoveScene scene(dir.path(), {true, true});
    MoveScene::write(scene.placePath + "/a.txt", "the user's");
    MoveScene::write(scene.bucketPath + "/0.old", "left");
    ASSERT_TRUE(scene.steps.moveIntoBucket(scene.place.get(), "a.txt", scene.bucket.get(), "0.old"));
    EXPECT_EQ(scene.seen, Kinds{InstallStepKind::Rename});
    EXPECT_EQ(varnu::readFileBytes(scene.bucketPath + "/0.old"), bytesOf("the user's"));
    EXPECT_FALSE(std::filesystem::exists(scene.placePath + "/a.txt"));
}

TEST(InstallStepsOnDrives, OnExfatOnlyTheFirstMoveTriesTheWaysItRefuses) {
    // Each refused call looks the new name up first, a trip to the drive's program: moves that
    // learn what it refuses make as many trips, but for their first move's, as moves told before.
    TempDir dir;
    varnu::test::ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    constexpr int kMoves = 6;
    size_t lookUps[2] = {0, 0};
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "told" : "learning");
        MoveScene scene(drive.folder() + (told ? "/told" : "/learning"), {told, told});
        for (int i = 0; i < kMoves; ++i) MoveScene::write(scene.bucketPath + "/" + std::to_string(i) + ".new", "ours");
        const size_t before = drive.requests("LOOKUP");
        for (int i = 0; i < kMoves; ++i) {
            ASSERT_TRUE(scene.steps.moveNew(scene.bucket.get(), std::to_string(i) + ".new", scene.place.get(),
                                            std::to_string(i) + ".txt"));
        }
        lookUps[told] = drive.requests("LOOKUP") - before;
        EXPECT_EQ(scene.seen, Kinds(kMoves, InstallStepKind::Rename));
        EXPECT_EQ(varnu::readFileBytes(scene.placePath + "/5.txt"), bytesOf("ours"));
    }
    EXPECT_LE(lookUps[false], lookUps[true] + 2);
}

TEST(InstallStepsOnDrives, NtfsMovesAFileAsASecondNameWhereAnotherProgramsFileIsNeverReplaced) {
    // Another program saves a file at the free name just as a move there begins, again and again,
    // each time a little later: whichever comes second must find the other's file there.
    TempDir dir;
    varnu::test::NtfsDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    MoveScene scene(drive.folder());
    constexpr int kTries = 200;
    int replaced = 0, theirsSaved = 0;
    for (int t = 0; t < kTries; ++t) {
        MoveScene::write(scene.bucketPath + "/0.new", "ours");
        std::atomic<bool> go{false};
        bool saved = false;
        std::thread other([&] {
            while (!go.load()) {
            }
            for (volatile int spin = 0; spin < (t % 50) * 200; spin = spin + 1) {
            }
            const int fd = ::openat(scene.place.get(), "a.txt", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            saved = fd >= 0;
            if (saved) ::close(fd);
        });
        go = true;
        const bool moved = scene.steps.moveNew(scene.bucket.get(), "0.new", scene.place.get(), "a.txt");
        other.join();
        replaced += moved && saved;
        theirsSaved += saved;
        ::unlinkat(scene.place.get(), "a.txt", 0);
        ::unlinkat(scene.bucket.get(), "0.new", 0);
    }
    EXPECT_EQ(replaced, 0) << "of " << theirsSaved << " files another program saved";
    // Every move that went in took two steps: the drive takes no rename that keeps a file.
    EXPECT_EQ(std::count(scene.seen.begin(), scene.seen.end(), InstallStepKind::Unlink), kTries - theirsSaved + replaced);
}
