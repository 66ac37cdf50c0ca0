// Installs meet links that other users made: on the target's path as typed, below the target, and
// recorded by an earlier install. An install follows only its own user's links and root's (root
// only root's); one it does not follow stops it before it writes anything, and says whose link it
// is and what to do.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/install/trusted_path.h"
#include "assets/pack_installer.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"
#include "tests/support/owned_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::fileOf;
using varnu::test::folderOf;
using varnu::test::giveTo;
using varnu::test::GroupMember;
using varnu::test::linkOf;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

// A user whose links the tests' installs do not follow, and the group of a shared game folder.
constexpr uid_t kStranger = 4100000;
constexpr gid_t kGames = 4200000;

/// A pack of `members`, each holding "the pack's " + its name, that everyone may read.
std::string packOf(const TempDir& dir, const std::vector<std::string>& members) {
    ZipBuilder zip;
    for (const std::string& member : members) zip.deflated(member, bytesOf("the pack's " + member));
    const std::string pack = dir.write("p.zip", zip.bytes());
    fs::permissions(pack, fs::perms::all);
    return pack;
}

/// The link `relative` below `dir` as a message names it: by the real path of its folder.
UnfollowedLink linkAt(const TempDir& dir, const std::string& relative, uid_t owner) {
    return {fs::canonical(dir.path()).string() + "/" + relative, owner};
}

/// Installs `pack` into `target`: 0 when the install refused it for `link` (unfollowedLinkMessage)
/// without taking a step that writes. For a child: no gtest assertions.
int refusedFor(const std::string& pack, const std::string& target, const UnfollowedLink& link) {
    uint64_t writes = 0;
    const PackResult result = varnu::test::installCountingWrites(pack, target, writes);
    const std::string expected = unfollowedLinkMessage(link);
    if (!result.ok && result.error == expected && writes == 0) return 0;
    std::cerr << "the install said: " << (result.ok ? "done" : result.error) << ", after " << writes
              << " writes; expected: " << expected << "\n";
    return 1;
}

/// Installs `pack` into `target`: 0 when it was installed. For a child.
int installed(const std::string& pack, const std::string& target) {
    std::atomic<bool> stop{false};
    const PackResult result = installPack(pack, target, {}, stop);
    if (result.ok) return 0;
    std::cerr << "the install said: " << result.error << "\n";
    return 1;
}

/// Where a link in the way lies: as the last name of the target typed, or below the target, where
/// the pack's own path leads through it.
struct Position {
    const char* title;
    std::string target;                // below the folder holding the link
    std::vector<std::string> members;  // of the pack
};

/// The link named Data in a game folder, each way: the pack's files land in the folder it leads to.
std::vector<Position> throughData(const std::vector<std::string>& names) {
    Position typed{"the target typed through it", "Data", {}}, below{"below the target", "", {}};
    for (const std::string& name : names) {
        typed.members.push_back("Data/" + name);
        below.members.push_back("Data/Data/" + name);
    }
    return {typed, below};
}

}  // namespace

TEST(InstallLinkOwners, RootWritesNothingThroughAUsersLink) {
    // The user's game folder holds Data, the user's link to a folder of root's: root installing
    // there for the user would overwrite victim.txt and add new.txt.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to a user";
    const uid_t user = varnu::test::otherUserId();
    for (const Position& at : throughData({"victim.txt", "new.txt"})) {
        SCOPED_TRACE(at.title);
        TempDir dir;
        dir.write("roots/victim.txt", "root's");
        const std::string game = folderOf(user, dir / "game", fs::perms::owner_all);
        linkOf(user, dir / "roots", game + "/Data");
        const std::string pack = packOf(dir, at.members);
        const auto before = varnu::test::treeSnapshot(dir.path());

        const std::string target = at.target.empty() ? game : game + "/" + at.target;
        EXPECT_EQ(refusedFor(pack, target, linkAt(dir, "game/Data", user)), 0);
        EXPECT_EQ(varnu::test::treeSnapshot(dir.path()), before);
    }
}

TEST(InstallLinkOwners, AnotherMembersLinkInASharedFolderIsNotFollowed) {
    // In a folder the group shares, another member makes Data a link into the user's private
    // folder: followed, the user's install would replace the user's notes.txt.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two members of a group";
    if (varnu::test::findProgram("setpriv").empty()) GTEST_SKIP() << "no setpriv";
    const GroupMember user{varnu::test::otherUserId(), kGames}, other{kStranger, kGames};
    for (const Position& at : throughData({"notes.txt"})) {
        SCOPED_TRACE(at.title);
        TempDir dir;
        dir.openToEveryone();
        const std::string shared = dir.mkdir("shared");
        giveTo(shared, 0, kGames);
        ::chmod(shared.c_str(), 02775);
        const std::string home = folderOf(user.uid, dir / "home", fs::perms::owner_all);
        fileOf(user.uid, home + "/notes.txt", "the user's");
        const varnu::test::ProcessResult made =
            varnu::test::runScriptAsMember(other, "ln -s '" + home + "' '" + shared + "/Data'");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string pack = packOf(dir, at.members);
        const auto before = varnu::test::treeSnapshot(dir.path());

        const UnfollowedLink link = linkAt(dir, "shared/Data", other.uid);
        const std::string target = shared + (at.target.empty() ? "" : "/" + at.target);
        EXPECT_EQ(varnu::test::runAsMember(user, [&] { return refusedFor(pack, target, link); }), 0);
        EXPECT_EQ(varnu::test::treeSnapshot(dir.path()), before);
    }
}

TEST(InstallLinkOwners, ALinkOnTheTargetsPathIsFollowedOnlyWhenItsUsersOrRoots) {
    // A folder everyone may write, without the sticky bit (where the kernel's protected_symlinks
    // guards nothing): anyone may put a link there, as the target's own name or above it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
    const uid_t user = varnu::test::otherUserId();
    struct Case {
        const char* title;
        uid_t maker;
        std::string target;  // below open/, where the link is `link`
        bool followed;
    };
    const Case cases[] = {
        {"another user's link as the target's own name", kStranger, "link", false},
        {"another user's link above the target", kStranger, "link/game", false},
        {"root's link above the target", 0, "link/game", true},
        {"the user's own link above the target", user, "link/game", true},
        {"the user's own link as the target's own name", user, "link", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.openToEveryone();
        folderOf(0, dir / "open", fs::perms::all);
        const std::string mine = folderOf(user, dir / "mine", fs::perms::owner_all);
        folderOf(user, mine + "/game", fs::perms::owner_all);
        fileOf(user, mine + "/notes.txt", "the user's");
        fileOf(user, mine + "/game/notes.txt", "the user's");
        linkOf(c.maker, mine, dir / "open/link");
        const std::string pack = packOf(dir, {"Data/notes.txt"});
        const std::string target = dir / ("open/" + c.target);
        const auto before = varnu::test::treeSnapshot(dir.path());

        if (!c.followed) {
            const UnfollowedLink link = linkAt(dir, "open/link", kStranger);
            EXPECT_EQ(varnu::test::runAsOtherUser([&] { return refusedFor(pack, target, link); }), 0);
            EXPECT_EQ(varnu::test::treeSnapshot(dir.path()), before);
            continue;
        }
        EXPECT_EQ(varnu::test::runAsOtherUser([&] { return installed(pack, target); }), 0);
        EXPECT_EQ(varnu::readFileBytes(target + "/notes.txt"), bytesOf("the pack's Data/notes.txt"));
    }
}

TEST(InstallLinkOwners, AUsersLinkOnTheWayIsNotFollowedIntoFoldersTheInstallWouldMake) {
    // The target and the folder above it are missing, below another user's link: nothing is made
    // where it leads.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
    TempDir dir;
    dir.openToEveryone();
    const std::string mine = folderOf(varnu::test::otherUserId(), dir / "mine", fs::perms::owner_all);
    folderOf(0, dir / "open", fs::perms::all);
    linkOf(kStranger, mine, dir / "open/link");
    const std::string pack = packOf(dir, {"Data/notes.txt"});
    const auto before = varnu::test::treeSnapshot(dir.path());

    const UnfollowedLink link = linkAt(dir, "open/link", kStranger);
    EXPECT_EQ(varnu::test::runAsOtherUser([&] { return refusedFor(pack, dir / "open/link/made/game", link); }), 0);
    EXPECT_EQ(varnu::test::treeSnapshot(dir.path()), before);
}

TEST(InstallLinkOwners, ALinkRecordedByAnEarlierInstallThatIsNowAnotherUsersIsNotFollowed) {
    // Cut off while it moved files through its link onto a second disk; then the link is another
    // user's. Followed, the undo would move and delete files where that user's link now leads.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
    varnu::test::InstallWorld w(varnu::test::WorldKind::Linked);
    ASSERT_TRUE(w.ready()) << w.whyNot();
    ASSERT_TRUE(varnu::test::cutOffWhen(w.pack(), w.target(), [&](InstallStepKind kind) {
        return varnu::test::isMoveLink(w.target(), kind);
    }));
    ASSERT_EQ(varnu::test::recordedPhase(w.target()), InstallPhase::Moving);
    giveTo(w.path("link"), kStranger, kStranger);
    const varnu::test::Snapshot left = w.snapshot();

    const PackResult settled = varnu::test::installWatched(w.otherPack(), w.target());
    EXPECT_FALSE(settled.ok);
    EXPECT_EQ(settled.error, unfollowedLinkMessage({fs::canonical(w.target()).string() + "/link", kStranger}));
    EXPECT_EQ(w.snapshot(), left);
}
