#include "tools/prepared_archive_sets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/mpq_builder.h"
#include "tests/support/temp_dir.h"

using varnu::test::MpqBuilder;
using varnu::test::TempDir;
using varnu::tools::OpenArchive;
using varnu::tools::PreparedArchiveSets;

namespace {

std::vector<std::string> pathsOf(const std::vector<OpenArchive>& archives) {
    std::vector<std::string> paths;
    for (const OpenArchive& archive : archives) {
        EXPECT_NE(archive.handle.get(), nullptr);
        paths.push_back(archive.path);
    }
    return paths;
}

// `count` sets of `paths`, every archive added at once.
void prepare(PreparedArchiveSets& prepared, const std::vector<std::string>& paths, unsigned count) {
    prepared.begin(count);
    for (const std::string& path : paths) prepared.add(path);
}

}  // namespace

TEST(PreparedArchiveSets, HandsOutEachSetOnceAndOnlyWhenItIsTheSetAskedFor) {
    TempDir dir;
    const std::vector<std::string> paths = {MpqBuilder().add("A.txt", std::string("a")).write(dir / "common.mpq"),
                                            MpqBuilder().add("B.txt", std::string("b")).write(dir / "patch.mpq")};
    PreparedArchiveSets prepared;
    prepare(prepared, paths, 3);
    for (int i = 0; i < 2; ++i) {
        const auto set = prepared.take(paths);
        ASSERT_TRUE(set.has_value()) << i;
        EXPECT_EQ(pathsOf(*set), paths);
    }
    // The run opened another set than the one prepared (an archive would not open for it): the
    // worker must open its own.
    EXPECT_FALSE(prepared.take({paths[1]}).has_value());
    EXPECT_FALSE(prepared.take(paths).has_value());  // none left
}

TEST(PreparedArchiveSets, ASetMissingAnArchiveIsNotHandedOut) {
    TempDir dir;
    const std::vector<std::string> paths = {MpqBuilder().add("A.txt", std::string("a")).write(dir / "common.mpq"),
                                            dir / "gone.mpq"};
    PreparedArchiveSets prepared;
    prepare(prepared, paths, 1);
    EXPECT_FALSE(prepared.take(paths).has_value());
}

TEST(PreparedArchiveSets, SetsNeverTakenAreWaitedForAndClosed) {
    // A run that stops before its workers start leaves its sets untaken, some still opening: the
    // threads are joined (a thread left joinable would end the process) and the handles closed.
    TempDir dir;
    const std::vector<std::string> paths = {MpqBuilder().add("A.txt", std::string("a")).write(dir / "common.mpq")};
    PreparedArchiveSets prepared;
    prepare(prepared, paths, 4);
}

TEST(PreparedArchiveSets, ArchivesAddedAsTheirListingsEndComeOutInTheOrderAskedFor) {
    // The listings end in any order; a set is handed out in load order, and only when it holds
    // exactly the archives asked for.
    TempDir dir;
    const std::vector<std::string> paths = {MpqBuilder().add("A.txt", std::string("a")).write(dir / "common.mpq"),
                                            MpqBuilder().add("B.txt", std::string("b")).write(dir / "patch.mpq")};
    PreparedArchiveSets prepared;
    prepared.begin(2);
    prepared.add(paths[1]);
    prepared.add(paths[0]);
    const auto set = prepared.take(paths);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(pathsOf(*set), paths);
    EXPECT_NE((*set)[0].recordedCrcs, nullptr);  // the run's set knows the recorded CRCs
    prepared.add(dir / "late.mpq");  // once a set is taken, no archive is added any more
    EXPECT_FALSE(prepared.take({paths[0]}).has_value());  // it holds patch.mpq as well
}
