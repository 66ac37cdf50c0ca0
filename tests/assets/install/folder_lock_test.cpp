// The locks over a tree of folders on their own: what a lock that is refused lets go of, and what
// it keeps of the locks held before it.

#include "assets/install/folder_lock.h"

#include <string>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "tests/support/temp_dir.h"

using namespace varnu::assets;
using varnu::UniqueFd;
using varnu::test::TempDir;

namespace {

UniqueFd openFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

/// Whether anybody holds a lock on the folder: an exclusive lock of a description of its own is
/// refused.
bool held(const std::string& path) {
    const UniqueFd fd = openFolder(path);
    return tryLockFolder(fd.get()) == FolderLockResult::Busy;
}

FolderLockResult lock(FolderTreeLocks& locks, const std::string& path) {
    return locks.lock(openFolder(path).get(), path);
}

}  // namespace

TEST(FolderTreeLocks, ARefusedLockLetsGoOfWhatItTookAndKeepsWhatWasHeld) {
    TempDir dir;
    dir.mkdir("a/b/c");
    dir.mkdir("a/d");
    const std::string a = dir / "a", b = dir / "a/b", c = dir / "a/b/c", d = dir / "a/d";

    // Refused above: the folder it had locked already goes again.
    {
        FolderTreeLocks other, mine;
        ASSERT_EQ(lock(other, b), FolderLockResult::Taken);
        EXPECT_EQ(lock(mine, c), FolderLockResult::Busy);
        EXPECT_EQ(mine.busy().at, BusyAt::Above);
        other.clear();
        EXPECT_FALSE(held(c));
    }

    // Holding d, so a shared: a lock of a that another's lock below it refuses keeps a shared.
    FolderTreeLocks other, mine;
    ASSERT_EQ(lock(mine, d), FolderLockResult::Taken);
    ASSERT_EQ(lock(other, c), FolderLockResult::Taken);
    EXPECT_EQ(lock(mine, a), FolderLockResult::Busy);
    EXPECT_EQ(mine.busy().at, BusyAt::Inside);
    other.clear();
    EXPECT_TRUE(held(a));
    EXPECT_TRUE(held(d));

    // Now a is its to make exclusive, and a second time changes nothing.
    EXPECT_EQ(lock(mine, a), FolderLockResult::Taken);
    EXPECT_EQ(lock(mine, a), FolderLockResult::Taken);
    EXPECT_EQ(lock(other, b), FolderLockResult::Busy);
    EXPECT_EQ(other.busy().at, BusyAt::Above);
    mine.clear();
    EXPECT_FALSE(held(a));
    EXPECT_EQ(lock(other, b), FolderLockResult::Taken);
}
