// A folder's names read a batch at a time through a descriptor that stays its owner's.

#include "core/folder_listing.h"

#include <cerrno>
#include <map>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "tests/support/temp_dir.h"

using varnu::FolderBatches;
using varnu::UniqueFd;
using varnu::test::TempDir;

namespace {

/// Every name `fd` holds, read to the end, with how often each came; `batches` how many batches
/// held names.
std::map<std::string, int> readAll(int fd, int& batches) {
    std::map<std::string, int> names;
    FolderBatches reader(fd);
    batches = 0;
    for (;;) {
        const FolderBatches::Read read = reader.next([&](const char* name, unsigned char) { names[name] += 1; });
        if (read != FolderBatches::Read::Batch) {
            EXPECT_EQ(read, FolderBatches::Read::End);
            return names;
        }
        ++batches;
    }
}

}  // namespace

TEST(FolderBatches, ReadsEveryNameOnceOverSeveralBatchesFromTheStartEachTime) {
    TempDir dir;
    std::map<std::string, int> expected;
    // Long names, so that the names take several batches.
    for (int i = 0; i < 1000; ++i) {
        const std::string name = std::to_string(i) + std::string(120, 'n');
        dir.write("folder/" + name, "");
        expected[name] = 1;
    }
    const UniqueFd fd(::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    int batches = 0;
    EXPECT_EQ(readAll(fd.get(), batches), expected);
    EXPECT_GT(batches, 1);
    // Read to its end by the first, the descriptor is read from the start again.
    EXPECT_EQ(readAll(fd.get(), batches), expected);
}

TEST(FolderBatches, AFileIsNoFolderToRead) {
    TempDir dir;
    const UniqueFd fd(::open(dir.write("file", "x").c_str(), O_RDONLY | O_CLOEXEC));
    FolderBatches reader(fd.get());
    EXPECT_EQ(reader.next([](const char*, unsigned char) {}), FolderBatches::Read::Failed);
    EXPECT_EQ(errno, ENOTDIR);
}
