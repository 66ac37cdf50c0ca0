#include "assets/install_traces.h"

#include <string>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/ext4_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::TempDir;

TEST(InstallTraces, AFolderThatListsWithAnErrorCannotBeTold) {
    // A save must not pass a folder it could not look through: a staging area may stand there.
    TempDir dir;
    varnu::test::Ext4Disk disk(dir.mkdir("disk"));
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    varnu::test::writeTree(dir / "disk/folder", {{"a.txt", bytesOf("a")}});
    ASSERT_TRUE(disk.spoilFolderListing("folder")) << disk.whyNot();
    const varnu::UniqueFd folder(::open((dir / "disk/folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const StagingTrace trace = installTraceIn(folder.get());
    EXPECT_EQ(trace.state, StagingState::Unreadable);
    EXPECT_EQ(trace.name, "");
}
