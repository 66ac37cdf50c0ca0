// What a save finds of an install in the folders it saves, read by the install's own rule: the same
// way out for both, which works when followed.

#include "assets/install_traces.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "assets/install/area_target.h"
#include "assets/install/install_settle.h"
#include "assets/pack_saver.h"
#include "core/crc32.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/assets/install/install_world.h"
#include "tests/assets/zip_members.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/ext4_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"
#include "tools/plain_text.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::cutOffWithKeepAside;
using varnu::test::InstallWorld;
using varnu::test::installWatched;
using varnu::test::Snapshot;
using varnu::test::stagingFoldersBelow;
using varnu::test::TempDir;
using varnu::test::WorldKind;
using varnu::test::ZipBuilder;
using varnu::test::zipMembers;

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

namespace {

/// The way out a message names: what follows "so nothing was <done>.".
std::string wayOutOf(const std::string& message) {
    const size_t at = message.find("so nothing was ");
    if (at == std::string::npos) return message;
    const size_t end = message.find('.', at);
    return end == std::string::npos ? message : message.substr(end + 1);
}

/// Spoils the record at `path`: a byte of it turned, or the whole record said to be of a version
/// this build does not know.
void spoilRecord(const std::string& path, bool laterVersion) {
    std::vector<uint8_t> bytes = varnu::readFileBytes(path);
    ASSERT_GT(bytes.size(), 13u);
    if (laterVersion) {
        bytes[8] = 6;  // the version, after the eight bytes that say what the file is
        const uint32_t crc = varnu::crc32Of(bytes.data(), bytes.size() - 4);
        for (size_t i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    } else {
        bytes[bytes.size() / 2] ^= 1;
    }
    ASSERT_TRUE(varnu::writeFileBytes(path, bytes.data(), bytes.size()));
}

PackResult saved(const std::string& source, const std::string& pack) {
    std::atomic<bool> stop{false};
    return savePack(source, pack, "saved", {}, stop);
}

}  // namespace

TEST(InstallTraces, ARecordThatCannotBeReadNamesOneWayOutToTheInstallAndTheSaveAndFollowingItWorks) {
    // Cut off with the user's keep.txt moved aside, its record then damaged, or written by a
    // later version. Linked, the install also keeps files on a second disk, which a save of that
    // disk's folder finds and names the install by.
    struct Case {
        const char* title;
        WorldKind kind;
        bool laterVersion;
    };
    const Case cases[] = {{"a damaged record", WorldKind::Plain, false},
                          {"a record of a later version", WorldKind::Plain, true},
                          {"a damaged record, with an area on a second disk", WorldKind::Linked, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallWorld w(c.kind);
        if (!w.ready()) GTEST_SKIP() << w.whyNot();
        TempDir packs;
        varnu::test::StreamCapture leftOut(std::cerr);  // the world's link out of it
        ASSERT_TRUE(cutOffWithKeepAside(w));
        ASSERT_NO_FATAL_FAILURE(spoilRecord(w.stagingPath(kInstallRecordName), c.laterVersion));
        const bool linked = c.kind == WorldKind::Linked;
        const std::string target = w.target(), staging = w.path(kInstallStagingFolder);
        ASSERT_EQ(fs::canonical(target).string(), target);  // as the install, and the area, name it
        const Snapshot left = w.snapshot();

        const PackResult install = installWatched(w.otherPack(), target);
        EXPECT_FALSE(install.ok);
        EXPECT_EQ(install.error, unreadableRecordMessage(target, staging, linked, true, "installed"));
        EXPECT_EQ(w.snapshot(), left);
        std::vector<std::string> sources = {target, fs::path(target).parent_path().string()};
        if (linked) sources.push_back(w.secondFileSystem());
        for (const std::string& source : sources) {
            SCOPED_TRACE(source);
            const PackResult save = saved(source, packs / "p.zip");
            EXPECT_EQ(save.error, unreadableRecordMessage(target, staging, linked, true, "saved"));
            EXPECT_EQ(wayOutOf(save.error), wayOutOf(install.error));
            EXPECT_EQ(save.error.find("install a pack"), std::string::npos);
        }

        // Put back what the user needs, then remove the staging folders.
        fs::rename(w.stagingPath("0/0.old"), w.path("keep.txt"));
        fs::remove_all(staging);
        if (linked) {
            // Its area now belongs to no record: only removing it helps.
            const std::vector<std::string> areas = stagingFoldersBelow(w.secondFileSystem());
            ASSERT_EQ(areas.size(), 1u);
            EXPECT_EQ(saved(w.secondFileSystem(), packs / "p.zip").error, orphanedAreaMessage(areas[0], target, true));
            fs::remove_all(areas[0]);
        }
        const PackResult again = installWatched(w.otherPack(), target);
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.notice, "");
        for (const std::string& source : sources) {
            const PackResult save = saved(source, packs / "p.zip");
            EXPECT_TRUE(save.ok) << save.error;
        }
    }
}

TEST(InstallTraces, ANameInAnotherCaseIsAnInstallsStagingFolderOnlyOnADiskBlindToCase) {
    // sub/.VARNU-INSTALL holds what is no record. On ext4 no install into sub looks there, so a
    // save names it for renaming, never for an install; on exFAT it is the staging folder of sub,
    // and the save and the install name one way out.
    // Both disks stand at once: a drive is known by its device and its mount, which a disk
    // mounted after another was taken away may be given again.
    TempDir disks;
    varnu::test::Ext4Disk ext4(disks.mkdir("ext4"));
    varnu::test::ExfatDisk exfatDisk(disks.mkdir("exfat"));
    for (const bool exfat : {false, true}) {
        SCOPED_TRACE(exfat ? "exFAT" : "ext4");
        const varnu::test::MountedDisk& disk = exfat ? static_cast<varnu::test::MountedDisk&>(exfatDisk) : ext4;
        if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
        TempDir dir;
        const std::string out = disk.folder() + "/out", sub = out + "/sub", variant = sub + "/.VARNU-INSTALL";
        varnu::test::writeTree(out, {{"sub/a.txt", bytesOf("a")}, {"sub/.VARNU-INSTALL/record", bytesOf("no record")}});
        ZipBuilder zip;
        zip.deflated("Data/b.txt", bytesOf("b"));
        const std::string pack = dir.write("p.zip", zip.bytes());
        std::atomic<bool> stop{false};

        const PackResult refused = saved(out, dir / "out.zip");
        const PackResult install = installPack(pack, sub, {}, stop);
        if (!exfat) {
            EXPECT_EQ(refused.error, notAnInstallsMessage(variant));
            EXPECT_TRUE(install.ok) << install.error;
            EXPECT_EQ(varnu::readFileBytes(variant + "/record"), bytesOf("no record"));
            EXPECT_EQ(saved(out, dir / "out.zip").error, refused.error);
            fs::rename(variant, sub + "/varnu-install-notes");
        } else {
            const std::string staging = sub + "/" + kInstallStagingFolder;
            EXPECT_EQ(refused.error, unreadableRecordMessage(sub, variant, false, false, "saved"));
            EXPECT_EQ(install.error, unreadableRecordMessage(sub, staging, false, false, "installed"));
            fs::remove_all(variant);
            const PackResult again = installPack(pack, sub, {}, stop);
            EXPECT_TRUE(again.ok) << again.error;
        }
        const PackResult save = saved(out, dir / "out.zip");
        ASSERT_TRUE(save.ok) << save.error;
        std::set<std::string> names;
        for (const auto& member : zipMembers(dir / "out.zip")) names.insert(member.first);
        const std::set<std::string> expected =
            exfat ? std::set<std::string>{"pack.json", "Data/sub/a.txt", "Data/sub/b.txt"}
                  : std::set<std::string>{"pack.json", "Data/sub/a.txt", "Data/sub/b.txt",
                                          "Data/sub/varnu-install-notes/record"};
        EXPECT_EQ(names, expected);
    }
}

namespace {

/// Writes the target file of the area at `area` as an earlier build did: the path alone.
void writePathAlone(const std::string& area) {
    AreaTarget named;
    ASSERT_TRUE(decodeAreaTarget(varnu::readFileBytes(area + "/target"), named));
    ASSERT_TRUE(varnu::writeFileBytes(area + "/target", named.path.data(), named.path.size()));
}

}  // namespace

TEST(InstallTraces, AnAreaWhoseTargetHoldsNoRecordOfItNamesTheWayOutThatEndsIt) {
    // An install with a link onto a second disk is cut off with files in its area there; its
    // target file as this build writes it, or the path alone as an earlier build wrote it.
    // Then the user renames the target, or makes another folder of its name besides: the record
    // is in the renamed folder, and an install into it settles the area; nothing tells the user to
    // take the area's files out by hand, which after a cut in the clean-up would mix old files with
    // new. Or the user removes the target's staging folder: no install settles the area any more
    // (one into the target leaves it as it was), so the way out is by hand, and it ends it.
    enum class Change { Renamed, AnotherInItsPlace, RecordRemoved };
    struct Case {
        const char* title;
        Change change;
        bool pathAlone;
    };
    const Case cases[] = {
        {"renamed", Change::Renamed, false},
        {"another folder made in its place", Change::AnotherInItsPlace, false},
        {"renamed, a path alone", Change::Renamed, true},
        {"its record removed", Change::RecordRemoved, false},
        {"its record removed, a path alone", Change::RecordRemoved, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallWorld w(WorldKind::Linked);
        if (!w.ready()) GTEST_SKIP() << w.whyNot();
        TempDir packs;
        varnu::test::StreamCapture leftOut(std::cerr);  // the world's link out of it
        ASSERT_TRUE(cutOffWithKeepAside(w));
        const std::vector<std::string> areas = stagingFoldersBelow(w.secondFileSystem());
        ASSERT_EQ(areas.size(), 1u);
        if (c.pathAlone) {
            ASSERT_NO_FATAL_FAILURE(writePathAlone(areas[0]));
        }
        const std::string target = w.target(), moved = target + "-moved";

        if (c.change != Change::RecordRemoved) {
            fs::rename(target, moved);
            if (c.change == Change::AnotherInItsPlace) fs::create_directory(target);
            const PackResult refused = saved(w.secondFileSystem(), packs / "p.zip");
            EXPECT_EQ(refused.error, movedTargetMessage(w.secondFileSystem(), areas[0], target));
            EXPECT_EQ(refused.error.find("remove"), std::string::npos);

            const PackResult settled = installWatched(w.otherPack(), moved);
            EXPECT_TRUE(settled.ok) << settled.error;
            EXPECT_EQ(settled.notice, varnu::test::undoneNotice(moved));
        } else {
            fs::rename(w.stagingPath("0/0.old"), w.path("keep.txt"));
            fs::remove_all(w.path(kInstallStagingFolder));
            const std::string byHand = orphanedAreaMessage(areas[0], target, !c.pathAlone);
            EXPECT_EQ(saved(w.secondFileSystem(), packs / "p.zip").error, byHand);
            EXPECT_EQ(byHand.find("install a pack"), std::string::npos);

            const Snapshot area = varnu::test::treeSnapshot(areas[0]);
            const PackResult install = installWatched(w.otherPack(), target);
            EXPECT_TRUE(install.ok) << install.error;
            EXPECT_EQ(varnu::test::treeSnapshot(areas[0]), area);
            EXPECT_EQ(saved(w.secondFileSystem(), packs / "p.zip").error, byHand);
            fs::remove_all(areas[0]);
        }
        EXPECT_TRUE(stagingFoldersBelow(w.secondFileSystem()).empty());
        const PackResult save = saved(w.secondFileSystem(), packs / "p.zip");
        EXPECT_TRUE(save.ok) << save.error;
    }
}

TEST(InstallTraces, TextFromTheDiskIsShownWithItsControlCharactersEscaped) {
    // An area whose target file names a path of line breaks and escape sequences, and a target of
    // such a name whose record cannot be read: what the save and the install say of them moves no
    // cursor and fakes no line.
    TempDir dir;
    const std::string disk = dir.mkdir("disk"), area = disk + "/.varnu-install-00112233aabbccdd";
    const std::string named = "/no such folder/\x1b[2J\r\nok: saved\x07";
    dir.write("disk/.varnu-install-00112233aabbccdd/token", std::string(32, 'a'));
    dir.write("disk/.varnu-install-00112233aabbccdd/target", encodeAreaTarget(named, {}));
    dir.write("disk/.varnu-install-00112233aabbccdd/0/0.new", "staged");
    const std::string target = dir.mkdir("t\x1b]0;title\x07");
    dir.write("t\x1b]0;title\x07/.varnu-install/record", "no record");
    ZipBuilder zip;
    zip.deflated("Data/a.txt", bytesOf("a"));
    const std::string pack = dir.write("p.zip", zip.bytes());

    std::atomic<bool> stop{false};
    const PackResult save = saved(disk, dir / "p.zip");
    const PackResult install = installPack(pack, target, {}, stop);
    EXPECT_EQ(save.error, varnu::tools::printableName(movedTargetMessage(disk, area, named)));
    EXPECT_NE(save.error.find("/no such folder/\\x1b[2J\\x0d\\x0aok: saved\\x07"), std::string::npos) << save.error;
    EXPECT_EQ(install.error, varnu::tools::printableName(unreadableRecordMessage(
                                 target, target + "/" + kInstallStagingFolder, false, false, "installed")));
    for (const std::string& message : {save.error, install.error}) {
        EXPECT_EQ(message.find_first_of("\x1b\r\n\x07"), std::string::npos) << message;
    }
}
