// Installs into targets that cannot take the pack: each is refused before the first file moves,
// and the target (with every file system it reaches) is left exactly as it was.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/pack_installer.h"
#include "core/file_bytes.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::SmallFileSystem;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

using Mounts = std::vector<std::unique_ptr<SmallFileSystem>>;

struct TargetCase {
    const char* title;
    /// Lays out the world below `world` (mounting what it needs into `mounts`) and returns the
    /// target; empty when a mount failed.
    std::function<std::string(const std::string& world, Mounts& mounts)> make;
    std::function<void(ZipBuilder&)> members;  // after Data/keep.txt, which replaces the user's
    std::string error;  // "<target>" stands for the target; a trailing "*" ends the comparison there
};

/// Mounts a small file system at `folder` (made first); empty unless it mounted.
std::string mountAt(const std::string& folder, const std::string& options, Mounts& mounts) {
    fs::create_directories(folder);
    mounts.push_back(std::make_unique<SmallFileSystem>(folder, options));
    return mounts.back()->mounted() ? folder : std::string();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(varnu::writeFileBytes(path, bytes.data(), bytes.size())) << path;
}

void runCase(const TargetCase& c) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    Mounts mounts;
    const std::string target = c.make(dir / "world", mounts);
    ASSERT_FALSE(target.empty()) << "could not mount: " << mounts.back()->whyNot();
    if (!fs::exists(target + "/keep.txt")) writeFile(target + "/keep.txt", bytesOf("kept"));
    ZipBuilder zip;
    zip.deflated("Data/keep.txt", bytesOf("replaced"));
    c.members(zip);
    const std::string pack = dir.write("p.zip", zip.bytes());
    const auto before = varnu::test::treeSnapshot(dir / "world");

    std::atomic<bool> stop{false};
    const PackResult result = installPack(pack, target, {}, stop);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.files, 0u);
    std::string error = c.error;
    error.replace(error.find("<target>"), 8, target);
    if (!error.empty() && error.back() == '*') {
        error.pop_back();
        EXPECT_EQ(result.error.substr(0, error.size()), error) << result.error;
    } else {
        EXPECT_EQ(result.error, error);
    }
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "world"), before);
}

std::string plainFolder(const std::string& world, Mounts&) {
    fs::create_directories(world + "/target");
    return world + "/target";
}

const std::string kLongName(256, 'n');

}  // namespace

TEST(PackInstallTargets, NamesLongerThanTheFileSystemTakesAreRefusedFirst) {
    const TargetCase cases[] = {
        {"a 256-byte file name", plainFolder, [](ZipBuilder& z) { z.deflated("Data/" + kLongName, bytesOf("x")); },
         "Cannot write <target>/" + kLongName + ": File name too long"},
        {"a 256-byte folder name", plainFolder,
         [](ZipBuilder& z) { z.deflated("Data/" + kLongName + "/x", bytesOf("x")); },
         "Cannot write <target>/" + kLongName + "/x: File name too long"},
        {"a path longer than the system takes", plainFolder,
         [](ZipBuilder& z) {
             std::string deep = "Data";
             while (deep.size() < 4200) deep += "/" + std::string(200, 'd');
             z.deflated(deep + "/x", bytesOf("x"));
         },
         "Cannot write <target>/ddd*"},
    };
    for (const TargetCase& c : cases) runCase(c);
}

TEST(PackInstallTargets, FileSystemsWithoutRoomOrWritesAreRefusedFirst) {
    TempDir probe;
    SmallFileSystem mountable(probe.mkdir("small"), "size=64k");
    if (!mountable.mounted()) GTEST_SKIP() << mountable.whyNot();

    // Each small file system holds 1 MiB, 900 KiB of which a file fills. The install's own files
    // take room too: a staging folder and a bucket a file on each file system, and on the
    // target's the record twice over and the list a file.
    const std::vector<uint8_t> filler = varnu::test::patternBytes(900 << 10, 1);
    const std::vector<uint8_t> fits = varnu::test::patternBytes(100 << 10, 2);
    const std::vector<uint8_t> tooBig = varnu::test::patternBytes(200 << 10, 3);
    const TargetCase cases[] = {
        {"a nearly full file system",
         [&](const std::string& world, Mounts& mounts) {
             const std::string target = mountAt(world + "/target", "size=1m", mounts);
             if (!target.empty()) writeFile(target + "/filler", filler);
             return target;
         },
         [&](ZipBuilder& z) { z.deflated("Data/big.bin", tooBig); },
         "Not enough free space in <target>: installing that pack takes 228 KB, and 120 KB are free."},
        {"too few inodes",
         [](const std::string& world, Mounts& mounts) { return mountAt(world + "/target", "size=1m,nr_inodes=8", mounts); },
         [](ZipBuilder& z) {
             for (int i = 0; i < 8; ++i) z.deflated("Data/sub/f" + std::to_string(i), bytesOf("f"));
         },
         // The root and keep.txt take 2 of the 8; nine files, their folder, the install's staging
         // folder, nine buckets, record (twice) and list, and a second name for each of eight files
         // going in at once need 31.
         "Not enough free space in <target>: installing that pack makes 31 files and folders, and there is room for 6 "
         "more."},
        {"a link onto another small file system",
         [&](const std::string& world, Mounts& mounts) {
             const std::string small = mountAt(world + "/small", "size=1m", mounts);
             if (small.empty()) return small;
             writeFile(small + "/filler", filler);
             fs::create_directories(world + "/target/a");
             fs::create_symlink(small, world + "/target/b");
             return world + "/target";
         },
         [&](ZipBuilder& z) {
             z.deflated("Data/a/one.bin", fits);
             z.deflated("Data/b/big.bin", tooBig);
         },
         "Not enough free space in <target>/b: installing that pack takes 208 KB, and 124 KB are free."},
        {"a read-only file system",
         [](const std::string& world, Mounts& mounts) {
             const std::string target = mountAt(world + "/target", "size=1m", mounts);
             if (target.empty()) return target;
             writeFile(target + "/keep.txt", bytesOf("kept"));
             return mounts.back()->makeReadOnly() ? target : std::string();
         },
         [&](ZipBuilder& z) { z.deflated("Data/new.bin", fits); }, "Cannot write <target>/keep.txt: Read-only file system"},
    };
    for (const TargetCase& c : cases) runCase(c);
}
