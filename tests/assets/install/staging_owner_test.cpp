// Whose staging an install follows: in a folder others may write, another user's staging folder,
// record or area changes nothing, whatever it names, and both the install and a save say whose it
// is; the user's own cut-off install there still settles, its staging private to them.

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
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
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

// A user other than root and the one the install runs as, who has made things in a shared folder.
constexpr uid_t kStranger = 4100000;

const char* const kFollowsOnly = ", and an install follows only what belongs to the user running it, to root or to the "
                                 "owner of the folder it lies in";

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
        make(staging, c.strangersFolder ? kStranger : user, 0777, true);
        make(staging + "/0", kStranger, 0777, true);
        InstallJournal journal = journalWith(0);
        journal.phase = InstallPhase::Moving;
        journal.moves.resize(1);
        journal.moves[0].relative = "victim.txt";
        journal.moves[0].staged = identityOf(shared + "/victim.txt");
        make(staging + "/record", kStranger, 0666, false, encodeInstallRecord(journal));
        const auto before = varnu::test::treeSnapshot(shared);

        const std::string strangers = "the user of id " + std::to_string(kStranger);
        const std::string installed =
            c.strangersFolder ? staging + " belongs to " + strangers + kFollowsOnly +
                                    ", so nothing was changed or installed: only " + strangers +
                                    " can settle it, and only " + strangers + " or root can remove it."
                              : "An earlier install into " + shared + " did not finish, but " + staging +
                                    "/record belongs to " + strangers + kFollowsOnly +
                                    ", so nothing was changed or installed." + keptThereMessage(staging);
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
                                  keptThereMessage(staging);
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
