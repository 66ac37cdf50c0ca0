// The folders an install keeps its files in are its own: no member of a pack lands in one, and no
// install writes into one, whatever case its name is written in (on exFAT and FAT a name of
// another case is the folder itself).

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/pack_installer.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::ExfatDisk;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

PackResult install(const std::string& pack, const std::string& target) {
    std::atomic<bool> stop{false};
    return installPack(pack, target, {}, stop);
}

const std::string kUntrusted =
    "That pack contains a path outside the folder it would be installed into, and was not trusted: ";

}  // namespace

TEST(InstallStagingNamesOnExfat, AMemberInAStagingFolderOfAnyCaseIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string target = dir / "drive/target";
    varnu::test::writeTree(target, {{"mine.txt", bytesOf("mine")}, {"sub/b.txt", bytesOf("b")}});
    // The install's own staging folder, another target's (a planted record, which an install
    // into target/sub would read as its own), and an area on another file system.
    for (const std::string member :
         {"Data/.VARNU-INSTALL/readme.txt", "Data/sub/.Varnu-Install/record", "Data/sub/.VARNU-INSTALL-00ff/0/0.new"}) {
        SCOPED_TRACE(member);
        ZipBuilder zip;
        zip.deflated("Data/a.txt", bytesOf("a"));
        zip.deflated(member, bytesOf("planted"));
        const std::string pack = dir.write("p.zip", zip.bytes());
        const auto before = varnu::test::treeSnapshot(dir / "drive");
        const PackResult result = install(pack, target);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, kUntrusted + member);
        EXPECT_EQ(varnu::test::treeSnapshot(dir / "drive"), before);
    }
    // Nothing of a pack stands where an install into target/sub looks for its record.
    ZipBuilder zip;
    zip.deflated("Data/c.txt", bytesOf("c"));
    const PackResult sub = install(dir.write("sub.zip", zip.bytes()), target + "/sub");
    EXPECT_TRUE(sub.ok) << sub.error;
    EXPECT_EQ(sub.notice, "");
}
