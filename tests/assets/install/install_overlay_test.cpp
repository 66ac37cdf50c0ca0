// Installs into an overlay whose files lie in its lower layer, as in a container image or a live
// system, with the layers on one file system and on two (a folder then reports the overlay's
// device, a file its layer's): each file an install replaces there is copied up by the first
// change to it, a new file of the upper layer, born again. Also as a user who owns the folder:
// the files that user may copy up are replaced, the others fail the install cleanly. The cuts at
// every step, settled by the next install, are in the tables of install_cuts_test.cpp. On an upper
// layer too small for the copies, the install is refused before it copies anything up, and one
// whose pack holds a damaged member fails before it copies anything up. And, on
// any file system, what an install does when its own move aside gives a file a new birth, where no
// copy-up could be forced before. And a target outside an overlay whose link leads into it, cut
// off during its moves: settled once the overlay is mounted again; and a target inside an overlay
// on two file systems whose link leads to another of its folders, cut off during its moves:
// settled once the overlay is mounted again, or once the kernel forgot its folders.

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/assets/install/install_world.h"
#include "tests/support/kernel_caches.h"
#include "tests/support/overlay_file_system.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::InstallWorld;
using varnu::test::installWatched;
using varnu::test::OverlayFileSystem;
using varnu::test::realPathOf;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;
using varnu::test::WorldKind;
using varnu::test::WorldStates;
using varnu::UniqueFd;

namespace {

class InstallOnOverlay : public ::testing::TestWithParam<WorldKind> {
protected:
    void SetUp() override {
        const InstallWorld probe(GetParam());
        if (!probe.ready()) GTEST_SKIP() << probe.whyNot();
    }
};

/// Reads identities as the system does, but as an overlay tells the files of its lower layer (the
/// files of `lower`, by inode number): once one has been moved, it was copied up and is born
/// again, for good.
IdentityReader copiedUpOnceMoved(std::set<uint64_t> lower) {
    struct Seen {
        std::mutex mutex;
        std::map<uint64_t, std::string> firstPath;
        std::set<uint64_t> copiedUp;
    };
    auto seen = std::make_shared<Seen>();
    return [lower = std::move(lower), seen](int folderFd, const std::string& name, FileIdentity& identity) {
        if (!readIdentity(folderFd, name, identity)) return false;
        if (!identity.exists() || lower.count(identity.inode) == 0) return true;
        const std::string path = realPathOf(folderFd, name);
        std::lock_guard<std::mutex> hold(seen->mutex);
        const auto [first, isFirst] = seen->firstPath.emplace(identity.inode, path);
        if (!isFirst && first->second != path) seen->copiedUp.insert(identity.inode);
        if (seen->copiedUp.count(identity.inode) != 0) identity.stampFraction += 1;
        return true;
    };
}

uint64_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

}  // namespace

TEST_P(InstallOnOverlay, ReplacesFilesOfTheLowerLayerThenAnInstalledTree) {
    // The same world on one plain file system tells what each install leaves.
    const WorldStates plain(WorldKind::Plain);
    InstallWorld w(GetParam());
    const PackResult first = installWatched(w.pack(), w.target());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(w.snapshot(), plain.after);
    // other.txt still lies in the lower layer; the files the first install put there do not.
    const PackResult second = installWatched(w.otherPack(), w.target());
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(w.snapshot(), plain.otherOverAfter);
    const PackResult again = installWatched(w.pack(), w.target());
    ASSERT_TRUE(again.ok) << again.error;
}

INSTANTIATE_TEST_SUITE_P(Layers, InstallOnOverlay, ::testing::Values(WorldKind::Overlay, WorldKind::OverlayOnTwo),
                         [](const ::testing::TestParamInfo<WorldKind>& info) {
                             return info.param == WorldKind::Overlay ? "OnOneFileSystem" : "OnTwoFileSystems";
                         });

TEST(InstallOnOverlayAsAUser, TheFilesItMayCopyUpAreReplacedAndOthersFailCleanly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount and to play another user";
    struct Case {
        const char* title;
        unsigned fileOwner;  // of the user's files in the lower layer; the folder is the user's
        fs::perms mode;
        bool installs;  // else it fails at the move, with everything put back
    };
    const unsigned user = varnu::test::otherUserId();
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const Case cases[] = {
        {"the user's own read-only files", user, readOnly, true},
        {"root's files, which the user may not write", 0, readOnly | fs::perms::owner_write, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.openToEveryone();
        OverlayFileSystem overlay(dir.mkdir("layers"), OverlayFileSystem::Layers::OnTwoFileSystems);
        const fs::path target = fs::path(overlay.lower()) / "target";
        for (const char* name : {"a.txt", "b.txt"}) {
            ASSERT_TRUE(varnu::writeFileBytes((target / name).string(), "mine", 4));
            ASSERT_EQ(::chown((target / name).c_str(), c.fileOwner, c.fileOwner), 0);
            fs::permissions(target / name, c.mode);
        }
        ASSERT_EQ(::chown(target.c_str(), user, user), 0);
        if (!overlay.mount(dir.mkdir("merged"))) GTEST_SKIP() << overlay.whyNot();
        ZipBuilder zip;
        zip.deflated("Data/a.txt", bytesOf("new a"));
        zip.deflated("Data/b.txt", bytesOf("new b"));
        zip.deflated("Data/c.txt", bytesOf("new c"));
        const std::string pack = dir.write("p.zip", zip.bytes());
        const std::string merged = dir / "merged/target";
        const varnu::test::Snapshot before = varnu::test::treeSnapshot(merged);

        const int code = varnu::test::runAsOtherUser([&] {
            std::atomic<bool> stop{false};
            return installPack(pack, merged, {}, stop).ok ? 0 : 1;
        });
        EXPECT_EQ(code, c.installs ? 0 : 1);
        if (c.installs) {
            EXPECT_EQ(varnu::readFileBytes(merged + "/a.txt"), bytesOf("new a"));
            EXPECT_EQ(varnu::readFileBytes(merged + "/c.txt"), bytesOf("new c"));
        } else {
            EXPECT_EQ(varnu::test::treeSnapshot(merged), before);
        }
    }
}

TEST(InstallOverACopiedUpFile, FailsAtTheMoveAndPutsEverythingBack) {
    // Where no copy-up could be forced first, the move aside itself copies the file up.
    const WorldStates states;
    InstallWorld w;
    const IdentityReader reader = copiedUpOnceMoved({inodeOf(w.path("keep.txt")), inodeOf(w.path("other.txt"))});
    const PackResult result = installWatched(w.pack(), w.target(), {}, 1, reader);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Cannot write " + w.path("keep.txt") + ": it changed while the pack was being installed");
    EXPECT_EQ(w.snapshot(), states.before);
}

TEST(InstallThroughALinkIntoAnOverlay, ACutDuringTheMovesIsUndoneAfterTheOverlayIsMountedAgain) {
    // The target lies outside the overlay, with a link to a folder in it. On layers on two file
    // systems, an overlay numbers its folders anew at each mount, in the order they are first
    // looked at: after a restart the folder the link leads to tells another identity, and only the
    // install's staging area there, proved by its token, proves the link.
    TempDir dir;
    OverlayFileSystem overlay(dir.mkdir("layers"), OverlayFileSystem::Layers::OnTwoFileSystems);
    ASSERT_TRUE(varnu::writeFileBytes(overlay.lower() + "/game/b/old.bin", "old", 3));
    ASSERT_TRUE(varnu::writeFileBytes(overlay.lower() + "/other/x.txt", "x", 1));
    if (!overlay.mount(dir.mkdir("merged"))) GTEST_SKIP() << overlay.whyNot();
    // The user has written in the folder the link leads to: it lies in the upper layer already.
    ASSERT_TRUE(varnu::writeFileBytes(dir / "merged/game/notes.txt", "mine", 4));
    varnu::test::SmallFileSystem own(dir.mkdir("own"), "size=8m");
    if (!own.mounted()) GTEST_SKIP() << own.whyNot();
    const std::string target = dir.mkdir("own/target");
    ASSERT_TRUE(varnu::writeFileBytes(target + "/keep.txt", "kept", 4));
    fs::create_symlink("../../merged/game", target + "/link");
    ZipBuilder zip;
    zip.deflated("Data/keep.txt", bytesOf("replaced"));
    zip.deflated("Data/link/b/old.bin", bytesOf("new old"));
    zip.deflated("Data/link/c/made.bin", bytesOf("made"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    ZipBuilder other;
    other.deflated("Data/keep.txt", bytesOf("other"));
    const std::string otherPack = dir.write("other.zip", other.bytes());
    const varnu::test::Snapshot game = varnu::test::treeSnapshot(dir / "merged/game");

    ASSERT_TRUE(varnu::test::installKilledInChild(pack, target, [&](uint64_t, InstallStepKind) {
        if (varnu::test::recordedPhase(target) == InstallPhase::Moving && fs::exists(dir / "merged/game/c/made.bin")) {
            ::raise(SIGKILL);
        }
        return 0;
    }));
    const std::optional<InstallJournal> journal = varnu::test::recordedJournal(target);
    ASSERT_TRUE(journal && journal->links.size() == 1 && journal->areas.size() == 2);
    ASSERT_TRUE(overlay.unmount());
    ASSERT_TRUE(overlay.mountAgain()) << overlay.whyNot();
    // Another folder looked at first takes the number the link's folder had.
    ASSERT_TRUE(fs::exists(dir / "merged/other/x.txt"));
    const UniqueFd merged(::open((dir / "merged").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileIdentity now;
    ASSERT_TRUE(readIdentity(merged.get(), "game", now));
    ASSERT_NE(now.inode, journal->links[0].leadsTo.inode) << "the overlay kept the folder's number";

    const PackResult settled = installWatched(otherPack, target);
    EXPECT_TRUE(settled.ok) << settled.error;
    EXPECT_EQ(settled.notice, varnu::test::undoneNotice(target));
    EXPECT_EQ(varnu::readFileBytes(target + "/keep.txt"), bytesOf("other"));
    // The folder the install made there is renumbered too, and no token proves it: it stays,
    // empty, as a folder the settle cannot prove its own always does.
    varnu::test::Snapshot withMade = game;
    withMade["c"] = bytesOf("<folder>");
    EXPECT_EQ(varnu::test::treeSnapshot(dir / "merged/game"), withMade);
}

TEST(InstallOnASmallUpperLayer, TheCopiesUpAreCountedAndMadeOnlyOnceTheyFit) {
    // Eight files of 128 KB in the lower layer, each replaced by a file of one byte: the copies up
    // take 1 MB of the upper layer. The install's own files take 80 KB more: eight staged files,
    // its staging folder and eight buckets, the record twice and the list, a 4 KB block each.
    struct Case {
        const char* upperSize;
        std::string error;  // "" when it installs; "<target>" stands for the target
    };
    const std::string prefix = "Not enough free space in <target>: installing that pack takes 1.1 MB, and ";
    const Case cases[] = {
        {"2m", ""},
        {"1m", prefix + "1.0 MB are free."},
        {"256k", prefix + "256 KB are free."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upperSize);
        TempDir dir;
        OverlayFileSystem overlay(dir.mkdir("layers"), OverlayFileSystem::Layers::OnTwoFileSystems, c.upperSize);
        ZipBuilder zip;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            const std::vector<uint8_t> bytes = varnu::test::patternBytes(128 << 10, static_cast<uint8_t>(i));
            const std::string lower = overlay.lower() + "/target/" + name;
            fs::create_directories(fs::path(lower).parent_path());
            ASSERT_TRUE(varnu::writeFileBytes(lower, bytes.data(), bytes.size()));
            zip.deflated("Data/" + name, bytesOf("1"));
        }
        if (!overlay.mount(dir.mkdir("merged"))) GTEST_SKIP() << overlay.whyNot();
        const std::string pack = dir.write("p.zip", zip.bytes());
        const std::string target = dir / "merged/target";
        const varnu::test::Snapshot before = varnu::test::treeSnapshot(target);

        const PackResult result = installWatched(pack, target);
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok) << result.error;
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(varnu::readFileBytes(target + "/f" + std::to_string(i) + ".bin"), bytesOf("1"));
            }
            continue;
        }
        std::string error = c.error;
        error.replace(error.find("<target>"), 8, target);
        EXPECT_EQ(result.error, error);
        EXPECT_EQ(varnu::test::treeSnapshot(target), before);
        for (const auto& entry : fs::recursive_directory_iterator(overlay.upper())) {
            EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was copied up";
        }
    }
}

TEST(InstallOfADamagedPackOnAnOverlay, CopiesNothingUp) {
    // A copy up shadows the lower layer for good: only an install whose members are all staged
    // whole may make one.
    TempDir dir;
    OverlayFileSystem overlay(dir.mkdir("layers"), OverlayFileSystem::Layers::OnTwoFileSystems);
    for (const char* name : {"keep.txt", "other.txt"}) {
        const std::string lower = overlay.lower() + "/target/" + name;
        fs::create_directories(fs::path(lower).parent_path());
        ASSERT_TRUE(varnu::writeFileBytes(lower, name, std::strlen(name)));
    }
    if (!overlay.mount(dir.mkdir("merged"))) GTEST_SKIP() << overlay.whyNot();
    ZipBuilder zip;
    zip.deflated("Data/keep.txt", bytesOf("replaced"));
    zip.deflated("Data/other.txt", bytesOf("replaced too"));
    zip.deflated("Data/z.txt", bytesOf("damaged")).crc ^= 1;
    const std::string target = dir / "merged/target";
    const varnu::test::Snapshot before = varnu::test::treeSnapshot(target);

    const PackResult result = installWatched(dir.write("p.zip", zip.bytes()), target);
    EXPECT_EQ(result.error, "Damaged entry: Data/z.txt");
    EXPECT_EQ(varnu::test::treeSnapshot(target), before);
    for (const auto& entry : fs::recursive_directory_iterator(overlay.upper())) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was copied up";
    }
}

TEST(InstallThroughALinkInsideAnOverlay, ACutDuringTheMovesSettlesAfterARemountOrOnceTheKernelForgotItsFolders) {
    // The target and the folder its link leads to lie in one overlay on two file systems, which
    // numbers its folders anew at each mount and each time the kernel forgets one: no staging area
    // but the target's own, so no token, proves the link; the birth time the layer keeps does. A
    // folder that lies in the lower layer alone is born again as it is copied up.
    struct Case {
        const char* title;
        bool remount;      // else the kernel forgets the folders
        bool userWroteThere;  // the link's folder lies in the upper layer already
    };
    const Case cases[] = {
        {"mounted again", true, true},
        {"forgotten", false, true},
        {"mounted again, the folder in the lower layer", true, false},
        {"forgotten, the folder in the lower layer", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        OverlayFileSystem overlay(dir.mkdir("layers"), OverlayFileSystem::Layers::OnTwoFileSystems);
        ASSERT_TRUE(varnu::writeFileBytes(overlay.lower() + "/game/keep.txt", "kept", 4));
        ASSERT_TRUE(varnu::writeFileBytes(overlay.lower() + "/maps/world/b/old.bin", "old", 3));
        ASSERT_TRUE(varnu::writeFileBytes(overlay.lower() + "/maps/other/x.txt", "x", 1));
        if (!overlay.mount(dir.mkdir("merged"))) GTEST_SKIP() << overlay.whyNot();
        std::string whyNot;
        if (!c.remount && !varnu::test::forgetUnusedFiles(whyNot)) GTEST_SKIP() << whyNot;
        if (c.userWroteThere) {
            ASSERT_TRUE(varnu::writeFileBytes(dir / "merged/maps/world/notes.txt", "mine", 4));
        }
        const std::string target = dir / "merged/game";
        fs::create_symlink("../maps/world", target + "/world");
        ZipBuilder zip;
        zip.deflated("Data/keep.txt", bytesOf("replaced"));
        zip.deflated("Data/world/c/made.bin", bytesOf("made"));
        const std::string pack = dir.write("p.zip", zip.bytes());
        ZipBuilder other;
        other.deflated("Data/keep.txt", bytesOf("other"));
        const std::string otherPack = dir.write("other.zip", other.bytes());
        const varnu::test::Snapshot world = varnu::test::treeSnapshot(dir / "merged/maps/world");

        ASSERT_TRUE(varnu::test::installKilledInChild(pack, target, [&](uint64_t, InstallStepKind) {
            const bool moved = fs::exists(dir / "merged/maps/world/c/made.bin");
            if (moved && varnu::test::recordedPhase(target) == InstallPhase::Moving) ::raise(SIGKILL);
            return 0;
        }));
        const std::optional<InstallJournal> journal = varnu::test::recordedJournal(target);
        ASSERT_TRUE(journal && journal->links.size() == 1 && journal->areas.size() == 1);
        const auto numberNow = [&] {
            const UniqueFd maps(::open((dir / "merged/maps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            FileIdentity now;
            return maps.valid() && readIdentity(maps.get(), "world", now) ? now.inode : 0;
        };
        if (c.remount) {
            ASSERT_TRUE(overlay.unmount());
            ASSERT_TRUE(overlay.mountAgain()) << overlay.whyNot();
            // Other folders looked at first take the number the link's folder had.
            ASSERT_TRUE(fs::exists(dir / "merged/maps/other/x.txt") && fs::exists(dir / "merged/game/keep.txt"));
        }
        for (int tries = 0; !c.remount && tries < 5 && numberNow() == journal->links[0].leadsTo.inode; ++tries) {
            ASSERT_TRUE(varnu::test::forgetUnusedFiles(whyNot)) << whyNot;
        }
        ASSERT_NE(numberNow(), journal->links[0].leadsTo.inode) << "the overlay kept the folder's number";

        const PackResult settled = installWatched(otherPack, target);
        EXPECT_TRUE(settled.ok) << settled.error;
        EXPECT_EQ(settled.notice, varnu::test::undoneNotice(target));
        EXPECT_EQ(varnu::readFileBytes(target + "/keep.txt"), bytesOf("other"));
        // The folder the install made there is proved its own by its birth time too, and goes.
        EXPECT_EQ(varnu::test::treeSnapshot(dir / "merged/maps/world"), world);
    }
}
