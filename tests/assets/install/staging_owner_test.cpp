// Whose staging an install follows: in a folder others may write, another user's staging folder,
// record or area changes nothing, whatever it names, and both the install and a save say whose it
// is; the user's own cut-off install there still settles, its staging private to them.

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/install/install_settle.h"
#include "assets/install_traces.h"
#include "assets/pack_saver.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::InstallWorld;
using varnu::test::Snapshot;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

// A user other than root and the one the install runs as, who has made things in a shared folder.
constexpr uid_t kStranger = 4100000;

const char* const kFollowsOnly = ", and an install follows only what belongs to the user running it or to root";

/// Makes `path` (a folder when `folder`, else a file of `bytes`) and gives it to `owner` with `mode`.
void make(const std::string& path, uid_t owner, mode_t mode, bool folder, const std::vector<uint8_t>& bytes = {}) {
    const bool made = folder ? fs::create_directory(path) : varnu::writeFileBytes(path, bytes.data(), bytes.size());
    if (!made || ::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot make " + path);
    }
}

/// The identity of the file at `path`, as a record names it.
FileIdentity identityOf(const std::string& path) {
    const fs::path file(path);
    const varnu::UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileIdentity identity;
    if (!readIdentity(folder.get(), file.filename().string(), identity)) {
        throw std::runtime_error("cannot read " + path);
    }
    return identity;
}

/// A journal whose own staging folder is the target's, with `areas` more.
InstallJournal journalWith(size_t areas) {
    InstallJournal journal;
    journal.areas.resize(1 + areas);
    journal.areas[0].name = kInstallStagingFolder;
    return journal;
}

/// A pack of one small file.
std::string onePack(const TempDir& dir) {
    ZipBuilder zip;
    zip.deflated("Data/mine.txt", bytesOf("mine"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    fs::permissions(pack, fs::perms::all);
    return pack;
}

/// Runs `body` as the user the installs of these tests run as; what it returned.
int asTheUser(const std::function<int()>& body) { return varnu::test::runAsOtherUser(body); }

/// 0 when `what` failed with `error`; 1, with what it said on standard error, when not.
int failedWith(const std::string& what, const std::string& got, bool ok, const std::string& error) {
    if (!ok && got == error) return 0;
    std::cerr << what << " said: " << (ok ? "done" : got) << "\n";
    return 1;
}

}  // namespace

TEST(StagingOwner, AnotherUsersRecordInASharedFolderChangesNothingThere) {
    // In a folder everyone may write (as /tmp), another user has put a record of a cut-off install
    // naming the user's victim.txt as its staged file, with bucket folders the user may write:
    // followed, the undo would move the user's file into that user's bucket and delete it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two users";
    struct Case {
        const char* title;
        bool strangersFolder;  // the staging folder is theirs too, not only the record
    };
    const Case cases[] = {{"their staging folder", true}, {"their record in the user's staging folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::string pack = onePack(dir);
        const std::string shared = dir.mkdir("shared");
        dir.openToEveryone();
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const uid_t user = varnu::test::otherUserId();
        make(shared + "/victim.txt", user, 0644, false, bytesOf("the user's"));
        const std::string staging = shared + "/" + kInstallStagingFolder;
        make(staging, c.strangersFolder ? kStranger : user, c.strangersFolder ? 0777 : 0700, true);
        make(staging + "/0", kStranger, 0777, true);
        InstallJournal journal = journalWith(0);
        journal.phase = InstallPhase::Moving;
        journal.moves.resize(1);
        journal.moves[0].relative = "victim.txt";
        journal.moves[0].staged = identityOf(shared + "/victim.txt");
        make(staging + "/record", kStranger, 0666, false, encodeInstallRecord(journal));
        const auto before = varnu::test::treeSnapshot(shared);

        const std::string strangers = "the user of id " + std::to_string(kStranger);
        // Their record, or their staging folder, makes the install theirs: nothing of it is the
        // user's to put back or remove.
        const std::string installed =
            c.strangersFolder ? staging + " belongs to " + strangers + kFollowsOnly +
                                    ", so nothing was changed or installed: only " + strangers +
                                    " can settle it, and only " + strangers + " or root can remove it."
                              : "An earlier install into " + shared + " did not finish, but " + staging +
                                    "/record belongs to " + strangers + kFollowsOnly +
                                    ", so nothing was changed or installed: only " + strangers + " can settle it.";
        std::string saved = installed;
        saved.replace(saved.find("changed or installed"), 20, "saved");
        const int code = asTheUser([&] {
            std::atomic<bool> stop{false};
            const PackResult install = installPack(pack, shared, {}, stop);
            const PackResult save = savePack(shared, dir / "p-saved.zip", "shared", {}, stop);
            return failedWith("the install", install.error, install.ok, installed) |
                   failedWith("the save", save.error, save.ok, saved) << 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(varnu::test::treeSnapshot(shared), before);
        EXPECT_EQ(varnu::readFileBytes(shared + "/victim.txt"), bytesOf("the user's"));
    }
}

TEST(StagingOwner, TheUsersOwnCutOffInstallInASharedFolderSettlesAndItsStagingIsPrivate) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
    TempDir dir;
    varnu::test::writeTree(dir / "shared", {{"keep.txt", bytesOf("kept")}});
    ZipBuilder zip;
    zip.deflated("Data/keep.txt", bytesOf("replaced"));
    zip.deflated("Data/new/a.txt", bytesOf("a"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    dir.openToEveryone();
    const std::string shared = dir / "shared";
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // In a sticky folder only its owner may move the user's file aside.
    const uid_t user = varnu::test::otherUserId();
    ASSERT_EQ(::chown((shared + "/keep.txt").c_str(), user, user), 0);
    const std::string staging = shared + "/" + kInstallStagingFolder;

    const int code = asTheUser([&] {
        const bool cut = varnu::test::installKilledInChild(pack, shared, [&](uint64_t, InstallStepKind kind) {
            if (varnu::test::isMoveLink(shared, kind)) ::raise(SIGKILL);
            return 0;
        });
        if (!cut) return 1;
        // Nobody else may plant a file in it, nor read its record.
        struct stat folder {}, bucket {};
        if (::stat(staging.c_str(), &folder) != 0 || ::stat((staging + "/0").c_str(), &bucket) != 0 ||
            (folder.st_mode & 07777) != 0700 || (bucket.st_mode & 07777) != 0700) {
            return 2;
        }
        const PackResult settled = varnu::test::installWatched(pack, shared);
        if (!settled.ok || settled.notice != varnu::test::undoneNotice(shared)) {
            std::cerr << "the install said: " << (settled.ok ? settled.notice : settled.error) << "\n";
            return 3;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(varnu::readFileBytes(shared + "/keep.txt"), bytesOf("replaced"));
    EXPECT_EQ(varnu::readFileBytes(shared + "/new/a.txt"), bytesOf("a"));
    EXPECT_FALSE(fs::exists(staging));
}

TEST(StagingOwner, AnotherUsersAreaChangesNothingAndIsNamedAsTheirs) {
    // The user's record names an area in a shared folder of the target, where another user's
    // folder of that name holds the token and a staged file of theirs: the settle of a Staged
    // install would clear that file away. And a save of a shared folder holding another user's
    // area says whose it is.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two users";
    TempDir dir;
    const std::string pack = onePack(dir);
    const std::string target = dir.mkdir("target"), lone = dir.mkdir("lone");
    dir.mkdir("target/shared");
    dir.openToEveryone();
    const uid_t user = varnu::test::otherUserId();
    ASSERT_EQ(::chown(target.c_str(), user, user), 0);
    const std::string name = ".varnu-install-0123456789abcdef", token(32, 'a');
    const std::string staging = target + "/" + kInstallStagingFolder;
    const std::string area = target + "/shared/" + name, lonely = lone + "/" + name;
    InstallJournal journal = journalWith(1);
    journal.areas[1].host = "shared";
    journal.areas[1].name = name;
    journal.areas[1].token = token;
    journal.moves.resize(1);
    journal.moves[0].area = 1;
    journal.moves[0].relative = "shared/x.bin";
    make(staging, user, 0700, true);
    make(staging + "/record", user, 0644, false, encodeInstallRecord(journal));
    make(staging + "/area.1", user, 0644, false);
    for (const std::string& folder : {area, lonely}) {
        ASSERT_EQ(::chmod(fs::path(folder).parent_path().c_str(), 01777), 0);
        make(folder, kStranger, 0777, true);
        make(folder + "/token", kStranger, 0666, false, bytesOf(token));
        make(folder + "/0", kStranger, 0777, true);
        make(folder + "/0/0.new", kStranger, 0666, false, bytesOf("theirs"));
    }
    const auto before = varnu::test::treeSnapshot(dir.path());

    const std::string strangers = "the user of id " + std::to_string(kStranger);
    const std::string installed = "An earlier install into " + target + " did not finish, but " + area +
                                  " belongs to " + strangers + kFollowsOnly + ", so nothing was changed or installed." +
                                  keptThereMessage(staging, false);
    const std::string saved = strangersAreaMessage(lone, lonely, kStranger);
    EXPECT_EQ(saved, lonely + " belongs to " + strangers +
                         " and keeps the files of an install of theirs that reaches " + lone +
                         " through a link, so nothing was saved: only " + strangers +
                         " can settle that install, and only " + strangers + " or root can remove it.");
    const int code = asTheUser([&] {
        std::atomic<bool> stop{false};
        const PackResult install = installPack(pack, target, {}, stop);
        const PackResult save = savePack(lone, dir / "p-saved.zip", "lone", {}, stop);
        return failedWith("the install", install.error, install.ok, installed) |
               failedWith("the save", save.error, save.ok, saved) << 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(varnu::test::treeSnapshot(dir.path()), before);
}

namespace {

// The group a shared game folder belongs to, as root:games 2775; its members work with umask 002.
constexpr unsigned kSharedGroup = 4200000;

/// A folder shared by kSharedGroup in `dir` (`owner`'s, 2775), the user and another member of the
/// group, and a pack of one file for the user to install there.
struct SharedFolder {
    explicit SharedFolder(const TempDir& dir, uid_t owner = 0)
        : path(dir.mkdir("shared")),
          staging(path + "/" + kInstallStagingFolder),
          user{varnu::test::otherUserId(), kSharedGroup},
          other{kStranger, kSharedGroup} {
        ZipBuilder zip;
        zip.deflated("Data/keep/keep.txt", bytesOf("the pack's"));
        zip.deflated("Data/new.txt", bytesOf("new"));
        pack = dir.write("p.zip", zip.bytes());
        dir.openToEveryone();
        if (::chown(path.c_str(), owner, kSharedGroup) != 0 || ::chmod(path.c_str(), 02775) != 0) {
            throw std::runtime_error("cannot share " + path);
        }
    }

    /// Runs `script` in the shared folder as the other member; its standard error when it fails.
    std::string asTheOther(const std::string& script) const {
        const varnu::test::ProcessResult done = varnu::test::runScriptAsMember(other, "cd '" + path + "'\n" + script);
        return done.exitCode == 0 ? "" : "the other member's script failed: " + done.err;
    }

    std::string path, staging, pack;
    varnu::test::GroupMember user, other;
};

/// What an install and a save into `folder` say of `item` (whose staging folder `staging` is),
/// which belongs to the user and which others may write; `done` as the message says it.
std::string openToOthers(const std::string& item, const std::string& folder, const std::string& staging, bool itself,
                         bool listStands, const std::string& done) {
    const std::string what = item + " belongs to the user nobody, and others may write it too (its group, or every "
                                    "user, has write permission), while an install follows only what nobody else "
                                    "could have changed, so nothing was " + done;
    return (itself ? what : "An earlier install into " + folder + " did not finish, but " + what) +
           ". Should nobody else have changed it (an earlier build left an install's folders open to their group so), "
           "take that permission away (chmod -R go-w " + staging + ") and install into " + folder +
           " again to settle it. Should someone have, end that install by hand:" + keptThereMessage(staging, listStands);
}

/// Runs an install of `pack` into `folder` and a save of it as `member`; 0 when both failed with
/// `installed` (and the same with "saved" for "changed or installed").
int bothRefuse(const varnu::test::GroupMember& member, const std::string& pack, const std::string& folder,
               const std::string& installed, const std::string& savedAs) {
    std::string saved = installed;
    saved.replace(saved.find("changed or installed"), 20, "saved");
    return varnu::test::runAsMember(member, [&] {
        std::atomic<bool> stop{false};
        const PackResult install = installPack(pack, folder, {}, stop);
        const PackResult save = savePack(folder, savedAs, "shared", {}, stop);
        return failedWith("the install", install.error, install.ok, installed) |
               failedWith("the save", save.error, save.ok, saved) << 1;
    });
}

}  // namespace

TEST(StagingOwner, FollowsOnlyWhatNoOneElseCouldHaveMadeOrChanged) {
    const uid_t user = ::geteuid(), other = user + 4242;
    struct Case {
        const char* title;
        uid_t owner;
        mode_t mode;
        nlink_t names;
        bool modesKept;
        bool followed;
        Unfollowed why;
    };
    const Case cases[] = {
        {"the user's private folder", user, S_IFDIR | 0700, 2, true, true, {}},
        {"root's folder", 0, S_IFDIR | 0755, 2, true, true, {}},
        {"another user's", other, S_IFDIR | 0700, 2, true, false, Unfollowed::Owner},
        {"the user's, open to its group", user, S_IFDIR | 02775, 2, true, false, Unfollowed::OthersMayWrite},
        {"the user's, open to everyone", user, S_IFDIR | 0757, 2, true, false, Unfollowed::OthersMayWrite},
        {"open to everyone on a drive that keeps no modes", user, S_IFDIR | 0777, 2, false, true, {}},
        {"another user's on a drive that keeps no modes", other, S_IFDIR | 0777, 2, false, false, Unfollowed::Owner},
        {"the user's file", user, S_IFREG | 0644, 1, true, true, {}},
        {"the user's file with a second name", user, S_IFREG | 0644, 2, true, false, Unfollowed::OtherNames},
        {"a second name on a drive that keeps no modes", user, S_IFREG | 0777, 2, false, false, Unfollowed::OtherNames},
        {"the user's file open to its group", user, S_IFREG | 0664, 1, true, false, Unfollowed::OthersMayWrite},
        {"a link, whose mode means nothing", user, S_IFLNK | 0777, 1, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        struct stat item {};
        item.st_uid = c.owner;
        item.st_mode = c.mode;
        item.st_nlink = c.names;
        Unfollowed why = Unfollowed::Unreadable;
        EXPECT_EQ(followedItem(item, c.modesKept, why), c.followed);
        if (!c.followed) {
            EXPECT_EQ(why, c.why);
        }
    }
}

TEST(StagingOwner, InAGroupSharedFolderFoldersAnotherMemberPutInPlaceChangeNothing) {
    // The other member renames two of the user's own folders, open to the group as a umask of 002
    // makes them, into place as the staging folder and its first bucket, writes a record into a
    // file of the user's open to the group, and links it in as the record: followed, the undo
    // would move keep.txt, in a folder of the user's that member may not write, into the bucket,
    // and the clean-up would delete it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two members of a group";
    if (varnu::test::findProgram("setpriv").empty()) GTEST_SKIP() << "no setpriv";
    TempDir dir;
    const SharedFolder shared(dir);
    ASSERT_EQ(varnu::test::runAsMember(shared.user, [&] {
                  const std::string& at = shared.path;
                  const bool made = fs::create_directory(at + "/mine") && fs::create_directory(at + "/mine2") &&
                                    fs::create_directory(at + "/keep") && ::chmod((at + "/keep").c_str(), 0755) == 0 &&
                                    varnu::writeFileBytes(at + "/keep/keep.txt", "the user's", 10) &&
                                    varnu::writeFileBytes(at + "/notes.txt", "notes", 5);
                  return made ? 0 : 1;
              }),
              0);
    InstallJournal journal = journalWith(0);
    journal.phase = InstallPhase::Moving;
    journal.moves.resize(1);
    journal.moves[0].relative = "keep/keep.txt";
    journal.moves[0].staged = identityOf(shared.path + "/keep/keep.txt");
    const std::string record = dir.write("record", encodeInstallRecord(journal));
    ::chmod(record.c_str(), 0644);
    ASSERT_EQ(shared.asTheOther("mv mine .varnu-install\nmv mine2 .varnu-install/0\ncat '" + record +
                                "' > notes.txt\nln notes.txt .varnu-install/record\n"),
              "");
    ASSERT_EQ(fs::hard_link_count(shared.staging + "/record"), 2u);
    const auto before = varnu::test::treeSnapshot(shared.path);

    EXPECT_EQ(bothRefuse(shared.user, shared.pack, shared.path,
                         openToOthers(shared.staging, shared.path, shared.staging, true, false, "changed or installed"),
                         dir / "saved.zip"),
              0);
    EXPECT_EQ(varnu::test::treeSnapshot(shared.path), before);
    EXPECT_EQ(varnu::readFileBytes(shared.path + "/keep/keep.txt"), bytesOf("the user's"));
}

TEST(StagingOwner, AStagingFolderAnEarlierBuildLeftOpenToItsGroupIsFollowedOnceTheUserClosesIt) {
    // The user's own install into the shared folder was cut off during its moves, and its staging
    // folders left open to the group, as an earlier build made them. Closed again by the user, as
    // the refusal says, it settles; unless the other member linked a record of theirs in
    // meanwhile, which then has a second name and still changes nothing.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two members of a group";
    if (varnu::test::findProgram("setpriv").empty()) GTEST_SKIP() << "no setpriv";
    for (const bool linkedIn : {false, true}) {
        SCOPED_TRACE(linkedIn ? "a record linked in by the other member" : "nobody else changed it");
        TempDir dir;
        const SharedFolder shared(dir);
        ASSERT_EQ(varnu::test::runAsMember(shared.user, [&] {
                      const std::string& at = shared.path;
                      const bool made = fs::create_directory(at + "/keep") && ::chmod((at + "/keep").c_str(), 0755) == 0 &&
                                        varnu::writeFileBytes(at + "/keep/keep.txt", "the user's", 10) &&
                                        varnu::writeFileBytes(at + "/keep/other.txt", "the user's", 10) &&
                                        varnu::writeFileBytes(at + "/notes.txt", "notes", 5);
                      const bool cut = varnu::test::installKilledInChild(
                          shared.pack, shared.path, [&](uint64_t, InstallStepKind kind) {
                              if (varnu::test::isMoveLink(shared.path, kind)) ::raise(SIGKILL);
                              return 0;
                          });
                      // As an earlier build made them, 0775 under a umask of 002.
                      const fs::perms open = fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec;
                      std::error_code failed;
                      for (const auto& entry : fs::recursive_directory_iterator(shared.staging)) {
                          if (entry.is_directory()) fs::permissions(entry.path(), open, fs::perm_options::add, failed);
                      }
                      fs::permissions(shared.staging, open, fs::perm_options::add, failed);
                      return made && cut && !failed ? 0 : 1;
                  }),
                  0);
        if (linkedIn) {
            std::optional<InstallJournal> forged = varnu::test::recordedJournal(shared.path);
            ASSERT_TRUE(forged);
            forged->moves.resize(1);
            forged->moves[0].relative = "keep/other.txt";
            forged->moves[0].staged = identityOf(shared.path + "/keep/other.txt");
            forged->moves[0].aside = {};
            const std::string record = dir.write("record", encodeInstallRecord(*forged));
            ::chmod(record.c_str(), 0644);
            ASSERT_EQ(shared.asTheOther("cat '" + record + "' > notes.txt\nln -f notes.txt .varnu-install/record\n"), "");
        }
        const auto before = varnu::test::treeSnapshot(shared.path);
        EXPECT_EQ(bothRefuse(shared.user, shared.pack, shared.path,
                             openToOthers(shared.staging, shared.path, shared.staging, true, true, "changed or installed"),
                             dir / "saved.zip"),
                  0);
        EXPECT_EQ(varnu::test::treeSnapshot(shared.path), before);

        // The way out: the user takes the group's write permission away, and installs again.
        const std::string record = shared.staging + "/record";
        const std::string secondName = "An earlier install into " + shared.path + " did not finish, but " + record +
                                       " belongs to the user nobody and has 2 names (hard links), while an install "
                                       "follows only a file with one, which nobody could have changed through another "
                                       "name, nor linked there from elsewhere, so nothing was changed or installed." +
                                       keptThereMessage(shared.staging, true);
        const int code = varnu::test::runAsMember(shared.user, [&] {
            std::error_code failed;
            for (const auto& entry : fs::recursive_directory_iterator(shared.staging)) {
                fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                                failed);
            }
            fs::permissions(shared.staging, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                            failed);
            if (failed) return 4;
            const PackResult again = varnu::test::installWatched(shared.pack, shared.path);
            if (linkedIn) return failedWith("the install", again.error, again.ok, secondName);
            if (again.ok && again.notice == varnu::test::undoneNotice(shared.path)) return 0;
            std::cerr << "the install said: " << (again.ok ? again.notice : again.error) << "\n";
            return 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(varnu::readFileBytes(shared.path + "/keep/other.txt"), bytesOf("the user's"));
        EXPECT_EQ(fs::exists(shared.staging), linkedIn);
        if (!linkedIn) {
            EXPECT_EQ(varnu::readFileBytes(shared.path + "/keep/keep.txt"), bytesOf("the pack's"));
        }
    }
}

TEST(StagingOwner, RootFollowsNoUsersStagingAndSaysToInstallAsThatUser) {
    // A user plants, in their own game folder, a staging folder and record of a cut-off install
    // whose recorded link leads into a folder of root's, naming root's file there as its staged
    // file. Followed, root's next install would undo that move: take root's file into the user's
    // bucket, and delete it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play root and a user";
    TempDir dir;
    const std::string pack = onePack(dir);
    const std::string game = dir.mkdir("game"), roots = dir.mkdir("roots");
    make(roots + "/precious.txt", 0, 0644, false, bytesOf("root's"));
    const uid_t user = varnu::test::otherUserId();
    ASSERT_EQ(::chown(game.c_str(), user, user), 0);
    ASSERT_EQ(::symlink(roots.c_str(), (game + "/link").c_str()), 0);
    ASSERT_EQ(::lchown((game + "/link").c_str(), user, user), 0);
    const std::string staging = game + "/" + kInstallStagingFolder;
    make(staging, user, 0700, true);
    make(staging + "/0", user, 0700, true);
    InstallJournal journal = journalWith(0);
    journal.phase = InstallPhase::Moving;
    journal.links.push_back({"link", identityOf(roots)});
    journal.moves.resize(1);
    journal.moves[0].relative = "link/precious.txt";
    journal.moves[0].staged = identityOf(roots + "/precious.txt");
    make(staging + "/record", user, 0600, false, encodeInstallRecord(journal));
    const auto before = varnu::test::treeSnapshot(dir.path());

    const std::string users = userCalled(user);
    const std::string installed = staging + " belongs to " + users + kFollowsOnly +
                                  ", so nothing was changed or installed: only " + users + " can settle it, and only " +
                                  users + " or root can remove it. Run the install into " + game + " as " + users +
                                  " to settle it.";
    std::string saved = installed;
    saved.replace(saved.find("changed or installed"), 20, "saved");
    std::atomic<bool> stop{false};
    EXPECT_EQ(installPack(pack, game, {}, stop).error, installed);
    EXPECT_EQ(savePack(game, dir / "saved.zip", "game", {}, stop).error, saved);
    EXPECT_EQ(varnu::test::treeSnapshot(dir.path()), before);
    EXPECT_EQ(varnu::readFileBytes(roots + "/precious.txt"), bytesOf("root's"));
}

TEST(StagingOwner, AnotherMembersInstallInTheirSharedFolderIsTheirsToSettle) {
    // Another member owns the group's game folder, and plants there a staging folder, a bucket
    // and a record of theirs naming the user's notes as a file their install added. The user's
    // install changes nothing, says whose it is and that only they can settle it, and neither
    // asks the user to remove a file nor points to a list that is not there.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to play two members of a group";
    if (varnu::test::findProgram("setpriv").empty()) GTEST_SKIP() << "no setpriv";
    TempDir dir;
    const SharedFolder shared(dir, kStranger);
    const std::string notes = shared.path + "/Data/mynotes.txt";
    ASSERT_EQ(varnu::test::runAsMember(shared.user, [&] {
                  return fs::create_directory(shared.path + "/Data") && varnu::writeFileBytes(notes, "mine", 4) ? 0 : 1;
              }),
              0);
    InstallJournal journal = journalWith(0);
    journal.phase = InstallPhase::Moving;
    journal.moves.resize(1);
    journal.moves[0].relative = "Data/mynotes.txt";
    journal.moves[0].staged = identityOf(notes);
    const std::string record = dir.write("record", encodeInstallRecord(journal));
    ::chmod(record.c_str(), 0644);
    ASSERT_EQ(shared.asTheOther("mkdir -p .varnu-install/0\ncp '" + record + "' .varnu-install/record\n"), "");
    const auto before = varnu::test::treeSnapshot(shared.path);

    const std::string theirs = "the user of id " + std::to_string(kStranger);
    const std::string installed = shared.staging + " belongs to " + theirs + kFollowsOnly +
                                  ", so nothing was changed or installed: only " + theirs + " can settle it, and only " +
                                  theirs + " or root can remove it.";
    EXPECT_EQ(bothRefuse(shared.user, shared.pack, shared.path, installed, dir / "saved.zip"), 0);
    EXPECT_EQ(installed.find("files.txt"), std::string::npos);
    EXPECT_EQ(installed.find("remove each"), std::string::npos);
    EXPECT_EQ(varnu::test::treeSnapshot(shared.path), before);
    EXPECT_EQ(varnu::readFileBytes(notes), bytesOf("mine"));
}

TEST(StagingOwner, AStagingFolderSwappedRightAfterItWasMadeIsRefusedAndNothingIsWrittenThere) {
    // Right after the install makes its staging folder, another folder takes its name: another
    // user's, an empty private folder of the user's own that only its identity tells from the
    // one made, or one of the user's own that its name showed all along but that holds a file.
    // Either way the install stops, writing nothing there nor in the folder it made.
    struct Case {
        const char* title;
        bool anotherUsers;
        bool beforeItsIdentityIsRead;
        bool holdsAFile;
    };
    const Case cases[] = {{"another user's folder", true, true, false},
                          {"the user's own folder, once the name showed the one made", false, false, false},
                          {"the user's own folder holding a file", false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.anotherUsers && ::geteuid() != 0) continue;  // only root can give a folder to another user
        InstallWorld w;
        const std::string staging = w.path(kInstallStagingFolder), inPlace = w.path("in-place");
        make(inPlace, c.anotherUsers ? kStranger : ::geteuid(), 0700, true);
        if (c.holdsAFile) make(inPlace + "/notes.txt", ::geteuid(), 0600, false, bytesOf("notes"));
        const Snapshot before = w.snapshot();
        bool made = false, swapped = false;
        const auto swap = [&] {
            swapped = ::rename(staging.c_str(), w.path("made").c_str()) == 0 &&
                      ::rename(inPlace.c_str(), staging.c_str()) == 0;
        };
        InstallSeams seams;
        seams.beforeStep = [&](uint64_t, InstallStepKind kind) {
            made = made || (kind == InstallStepKind::MakeFolder && !fs::exists(staging));
            return 0;
        };
        seams.identities = [&](int folder, const std::string& name, FileIdentity& identity) {
            const bool justMade = made && !swapped && name == kInstallStagingFolder;
            if (justMade && c.beforeItsIdentityIsRead) swap();
            const bool read = readIdentity(folder, name, identity);
            if (justMade && !c.beforeItsIdentityIsRead) swap();
            return read;
        };
        std::atomic<bool> stop{false};
        const PackResult result = installPack(w.pack(), w.target(), {}, stop, seams);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(result.error, "Cannot write " + staging +
                                    ": what stands there now is not the private folder the install just made, so "
                                    "nothing was written into it");
        // The folder put in place stands under the staging folder's name, as it was.
        Snapshot expected;
        const std::string moved = "target/in-place";
        for (const auto& [place, bytes] : before) {
            expected[place.rfind(moved, 0) == 0 ? "target/.varnu-install" + place.substr(moved.size()) : place] = bytes;
        }
        expected["target/made"] = varnu::test::bytesOf("<folder>");
        EXPECT_EQ(w.snapshot(), expected);
    }
}
