// The folders an install keeps its files in are its own: no member of a pack lands in one, and no
// install writes into one, whatever case its name is written in (on exFAT and FAT a name of
// another case is the folder itself).

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/pack_installer.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"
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
using varnu::test::InstallWorld;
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
        EXPECT_TRUE(varnu::test::treeSnapshot(dir / "drive") == before) << "the install changed the drive";
    }
    // Nothing of a pack stands where an install into target/sub looks for its record.
    ZipBuilder zip;
    zip.deflated("Data/c.txt", bytesOf("c"));
    const PackResult sub = install(dir.write("sub.zip", zip.bytes()), target + "/sub");
    EXPECT_TRUE(sub.ok) << sub.error;
    EXPECT_EQ(sub.notice, "");
}

TEST(InstallStagingNames, NoInstallWritesAtOrBelowAStagingFolderWhereverItsTargetOrALinkLeads) {
    // Cut off in its moves, an install keeps the user's keep.txt as 0.old in its staging folder.
    InstallWorld w;
    const auto killInMoves = [&, links = 0](uint64_t, InstallStepKind kind) mutable {
        if (varnu::test::isMoveLink(w.target(), kind) && ++links == 2) ::raise(SIGKILL);
        return 0;
    };
    ASSERT_TRUE(varnu::test::installKilledInChild(w.pack(), w.target(), killInMoves));
    const std::string bucket = w.path(".varnu-install/0");
    ASSERT_EQ(varnu::readFileBytes(bucket + "/0.old"), bytesOf("kept"));
    const std::string world = fs::path(w.target()).parent_path().string();
    const std::string realWorld = fs::canonical(world).string(), staging = realWorld + "/target/.varnu-install";
    fs::create_symlink(bucket, world + "/bucket");
    fs::create_directory(world + "/other");
    fs::create_symlink(bucket, world + "/other/lnk");
    TempDir packs;
    ZipBuilder zip;
    zip.deflated("Data/0.old", bytesOf("not the user's"));
    const std::string pack = packs.write("p.zip", zip.bytes());
    ZipBuilder throughLink;
    throughLink.deflated("Data/lnk/0.old", bytesOf("not the user's"));
    const std::string linkPack = packs.write("link.zip", throughLink.bytes());

    const std::string why = ", and a folder of that name holds an install's files until the install is done, so "
                            "nothing was installed: ";
    const std::string outside = "install into a folder outside it.";
    struct Case {
        std::string target;
        std::string pack;
        std::string error;
    };
    const Case cases[] = {
        {bucket, pack, bucket + " lies inside " + staging + why + outside},
        {w.path(".varnu-install"), pack, w.path(".varnu-install") + " is " + staging + why + outside},
        {world + "/bucket", pack, world + "/bucket lies inside " + staging + why + outside},
        {world + "/bucket/new", pack, world + "/bucket/new lies inside " + staging + why + outside},
        // On exFAT and FAT a name of another case is the staging folder itself.
        {w.path(".VARNU-INSTALL/x"), pack,
         w.path(".VARNU-INSTALL/x") + " lies inside " + realWorld + "/target/.VARNU-INSTALL" + why + outside},
        {world + "/other", linkPack,
         realWorld + "/other/lnk leads into " + staging + why + "make " + realWorld +
             "/other/lnk lead elsewhere, or remove it, to install into " + realWorld + "/other."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const varnu::test::Snapshot before = w.snapshot();
        const PackResult result = install(c.pack, c.target);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(w.snapshot() == before) << "the install changed the world";
    }
    // The cut-off install is settled as ever.
    const PackResult settled = install(w.otherPack(), w.target());
    EXPECT_TRUE(settled.ok) << settled.error;
    EXPECT_EQ(settled.notice, varnu::test::undoneNotice(w.target()));
}
