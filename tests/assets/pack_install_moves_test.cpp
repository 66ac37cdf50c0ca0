// The moves that put an install's files into place: all or none, also when the install is cut
// off during them or a move fails.

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/pack_installer.h"
#include "core/file_bytes.h"
#include "tests/assets/cut_off_install.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

/// A target holding the user's keep.txt and other.txt, and a pack that replaces keep.txt and
/// adds three files, two of them in folders it makes: five renames in all (keep.txt is moved
/// aside first).
struct FourMembers {
    TempDir dir;
    std::string target = dir / "target";
    std::string pack;
    Snapshot before;
    Snapshot installed;
    static constexpr uint64_t kRenames = 5;

    FourMembers() {
        dir.write("target/keep.txt", "kept");
        dir.write("target/other.txt", "other");
        before = varnu::test::treeSnapshot(target);
        ZipBuilder zip;
        const std::pair<std::string, std::vector<uint8_t>> members[] = {
            {"keep.txt", bytesOf("replaced")},
            {"new/a.bin", varnu::test::patternBytes(5000, 1)},
            {"new/deeper/b.bin", varnu::test::patternBytes(7000, 2)},
            {"c.txt", bytesOf("c")},
        };
        for (const auto& [name, data] : members) {
            zip.deflated("Data/" + name, data);
            installed[name] = data;
        }
        pack = dir.write("p.zip", zip.bytes());
        installed["other.txt"] = bytesOf("other");
    }
};

PackResult install(const std::string& pack, const std::string& target, const InstallSeams& seams = {}) {
    std::atomic<bool> stop{false};
    return installPack(pack, target, {}, stop, seams);
}

std::string finishedNotice(const std::string& target) {
    return "An earlier install into " + target + " had been cut off; it has now been finished.";
}

}  // namespace

TEST(PackInstallMoves, InstallCutOffDuringItsMovesIsFinishedByTheNextOne) {
    for (const uint64_t cutAfter : {uint64_t(1), uint64_t(3), FourMembers::kRenames}) {
        SCOPED_TRACE(cutAfter);
        FourMembers f;
        ASSERT_TRUE(varnu::test::cutOffInstall(f.pack, f.target, cutAfter));
        // Cut off after the first rename, the user's keep.txt stands nowhere but aside.
        if (cutAfter == 1) {
            EXPECT_FALSE(fs::exists(f.target + "/keep.txt"));
        }
        EXPECT_TRUE(fs::exists(f.target + "/.varnu-install/record"));

        const PackResult again = install(f.pack, f.target);
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.notice, finishedNotice(f.target));
        EXPECT_EQ(varnu::test::treeSnapshot(f.target), f.installed);  // no staging folder left either
    }
}

TEST(PackInstallMoves, AMoveThatFailsPutsEverythingBack) {
    FourMembers f;
    InstallSeams seams;
    // After the third rename (new/a.bin is in), a file takes the place of the folder
    // new/deeper that the install made for b.bin, so its move fails.
    seams.afterRename = [&](uint64_t renames) {
        if (renames != 3) return;
        fs::remove(f.target + "/new/deeper");
        f.dir.write("target/new/deeper", "in the way");
    };
    const PackResult result = install(f.pack, f.target, seams);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Cannot write " + f.target + "/new/deeper/b.bin: Not a directory");
    EXPECT_EQ(result.files, 0u);
    Snapshot expected = f.before;
    expected["new/deeper"] = bytesOf("in the way");  // not the install's: it stays, and its folder with it
    EXPECT_EQ(varnu::test::treeSnapshot(f.target), expected);
}

TEST(PackInstallMoves, ARecordThatCannotBeReadStopsTheInstall) {
    FourMembers f;
    ASSERT_TRUE(varnu::test::cutOffInstall(f.pack, f.target, 3));
    const std::string record = f.target + "/.varnu-install/record";
    std::vector<uint8_t> bytes = varnu::readFileBytes(record);
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(varnu::writeFileBytes(record, bytes.data(), bytes.size()));
    const Snapshot left = varnu::test::treeSnapshot(f.target);

    const PackResult result = install(f.pack, f.target);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "An earlier install into " + f.target + " was cut off, and what it left in " + f.target +
                                "/.varnu-install cannot be read, so nothing was installed.");
    EXPECT_EQ(varnu::test::treeSnapshot(f.target), left);  // the user's keep.txt waits there still
}

TEST(PackInstallMoves, AFileMovedAsideIsNeverLostWithTheStagingFolder) {
    FourMembers f;
    ASSERT_TRUE(varnu::test::cutOffInstall(f.pack, f.target, 1));  // keep.txt moved aside
    fs::remove(f.target + "/.varnu-install/0.new");                 // and its replacement gone
    ZipBuilder other;
    other.deflated("Data/other.txt", bytesOf("other, replaced"));
    const PackResult result = install(f.dir.write("other.zip", other.bytes()), f.target);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.notice, finishedNotice(f.target));
    EXPECT_EQ(varnu::readFileBytes(f.target + "/keep.txt"), bytesOf("kept"));
}

TEST(PackInstallMoves, FilesReachedThroughALinkOntoAnotherFileSystemAreStagedThere) {
    TempDir dir;
    varnu::test::SmallFileSystem small(dir.mkdir("small"), "size=1m");
    if (!small.mounted()) GTEST_SKIP() << small.whyNot();
    dir.write("small/b/old.bin", "old");
    dir.write("target/a/one.bin", "one");
    fs::create_symlink(dir / "small", dir / "target/link");
    ZipBuilder zip;
    zip.deflated("Data/a/one.bin", bytesOf("new one"));
    zip.deflated("Data/link/b/old.bin", bytesOf("new old"));
    zip.deflated("Data/link/c/made.bin", varnu::test::patternBytes(9000, 4));
    const std::string pack = dir.write("p.zip", zip.bytes());
    const Snapshot installed = {{"a/one.bin", bytesOf("new one")},
                                {"link", bytesOf("-> " + (dir / "small"))}};
    const Snapshot onSmall = {{"b/old.bin", bytesOf("new old")}, {"c/made.bin", varnu::test::patternBytes(9000, 4)}};

    // Cut off with the file on the small file system moved aside, then finished. Its files wait
    // in the first folder there that a member lands in.
    ASSERT_TRUE(varnu::test::cutOffInstall(pack, dir / "target", 3));
    EXPECT_FALSE(fs::exists(dir / "small/b/old.bin"));
    EXPECT_TRUE(fs::exists(dir / "small/b/.varnu-install/1.old"));
    const PackResult again = install(pack, dir / "target");
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.notice, finishedNotice(dir / "target"));
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "target"), installed);
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "small"), onSmall);
}
