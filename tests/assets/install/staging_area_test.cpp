// The staging areas an install keeps on other disks: each proved the install's by its token, so
// that a record made to name another folder (a look-alike in the user's folder, another install's
// area beyond a link) changes nothing there; and when a second disk never comes back, what the
// next install says is enough for a person to end the cut-off install by hand.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/install/install_record.h"
#include "assets/install/install_settle.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::Ext4Disk;
using varnu::test::ext4Disks;
using varnu::test::InstallWorld;
using varnu::test::installKilledInChild;
using varnu::test::installWatched;
using varnu::test::recordedJournal;
using varnu::test::recordedPhase;
using varnu::test::Snapshot;
using varnu::test::undoneNotice;
using varnu::test::without;
using varnu::test::WorldDisks;
using varnu::test::WorldKind;
using varnu::test::WorldStates;

namespace {

/// Puts `journal` as the record of a cut-off install into `target`, each area past the first
/// marked, as though an install had left it.
void writeRecord(const std::string& target, const InstallJournal& journal) {
    const std::string staging = target + "/" + kInstallStagingFolder;
    fs::create_directories(staging);
    const std::vector<uint8_t> record = encodeInstallRecord(journal);
    ASSERT_TRUE(varnu::writeFileBytes(staging + "/" + kInstallRecordName, record.data(), record.size()));
    for (size_t area = 1; area < journal.areas.size(); ++area) {
        ASSERT_TRUE(varnu::writeFileBytes(staging + "/area." + std::to_string(area), "", 0));
    }
}

/// What a settle says of a record of `journal` in `target` that the disk contradicts.
std::string contradictedMessage(InstallJournal journal, const std::string& target) {
    std::string message;
    // The record alone is put there, no list.
    if (resolveJournal(journal, target)) contradicted(journal, false, message);
    return message;
}

/// Kills an install of `w`'s pack once the record says Moving and `relative` stands.
bool cutOffOnceMovedIn(const InstallWorld& w, const std::string& relative) {
    return installKilledInChild(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (kind != InstallStepKind::BackgroundSync && recordedPhase(w.target()) == InstallPhase::Moving &&
            fs::exists(w.path(relative))) {
            ::raise(SIGKILL);
        }
        return 0;
    });
}

/// Does by hand what an unreachable area's message says, from the list in `target`'s staging
/// folder: each file moved aside that waits there goes back in its place, each file marked added
/// that stands is removed, and the staging folder goes.
void endByHand(const std::string& target) {
    const std::string staging = target + "/" + kInstallStagingFolder;
    std::ifstream list(staging + "/" + kInstallListName);
    std::string line;
    std::getline(list, line);  // what the list is
    while (std::getline(list, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string waiting = line.substr(0, tab), what = line.substr(tab + 1);
        const std::string added = ", added", pack = "the pack's ";
        if (what.rfind("was ", 0) == 0 && waiting.front() != '/' && fs::exists(staging + "/" + waiting)) {
            fs::rename(staging + "/" + waiting, target + "/" + what.substr(4));
        } else if (what.size() > added.size() && what.compare(what.size() - added.size(), added.size(), added) == 0) {
            fs::remove(target + "/" + what.substr(pack.size(), what.size() - pack.size() - added.size()));
        }
    }
    fs::remove_all(staging);
}

}  // namespace

TEST(StagingArea, ARecordNamingALookAlikeInTheUsersFolderChangesNothingThere) {
    // The user's folder holds a folder of a staging area's name, with what its bucket would hold;
    // the record beside the target's files names it as an area of a finished install.
    InstallWorld w;
    const std::string lookAlike = "mine/.varnu-install-0123456789abcdef";
    ASSERT_TRUE(varnu::writeFileBytes(w.path(lookAlike + "/0/0.new"), "mine", 4));
    ASSERT_TRUE(varnu::writeFileBytes(w.path(lookAlike + "/notes.txt"), "mine", 4));
    InstallJournal journal;
    journal.phase = InstallPhase::Finished;
    journal.areas.resize(2);
    journal.areas[0].name = kInstallStagingFolder;
    journal.areas[1].host = "mine";
    journal.areas[1].name = ".varnu-install-0123456789abcdef";
    journal.areas[1].token = std::string(32, 'a');
    journal.moves.resize(1);
    journal.moves[0].area = 1;
    journal.moves[0].relative = "mine/x.bin";
    ASSERT_NO_FATAL_FAILURE(writeRecord(w.target(), journal));
    const Snapshot before = w.snapshot();

    const PackResult refused = installWatched(w.otherPack(), w.target());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, contradictedMessage(journal, w.target()));
    EXPECT_EQ(w.snapshot(), before);
}

TEST(StagingArea, ARecordNamingAnotherInstallsAreaBeyondALinkChangesNothingThere) {
    // An install into the Linked world's target is cut off with its files staged, two of them in
    // its area on the second disk. A second target links to the same folder there, and a record
    // beside it names that area: the first install's record with any other token.
    const WorldStates states(WorldKind::Linked);
    InstallWorld w(WorldKind::Linked);
    if (!w.ready()) GTEST_SKIP() << w.whyNot();
    ASSERT_TRUE(installKilledInChild(w.pack(), w.target(), [&](uint64_t, InstallStepKind) {
        if (recordedPhase(w.target()) == InstallPhase::Moving) ::raise(SIGKILL);
        return 0;
    }));
    std::optional<InstallJournal> journal = recordedJournal(w.target());
    ASSERT_TRUE(journal && journal->areas.size() == 2);
    journal->areas[1].token = std::string(32, '0');
    const std::string second = fs::path(w.target()).parent_path() / "second";
    fs::create_directory(second);
    fs::create_symlink("../small", second + "/link");
    ASSERT_NO_FATAL_FAILURE(writeRecord(second, *journal));
    const Snapshot before = w.snapshot();

    const PackResult refused = installWatched(w.otherPack(), second);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, contradictedMessage(*journal, second));
    EXPECT_EQ(w.snapshot(), before);
    // The install whose area it is settles it as ever.
    fs::remove_all(second);
    const PackResult settled = installWatched(w.otherPack(), w.target());
    EXPECT_TRUE(settled.ok) << settled.error;
    EXPECT_EQ(settled.notice, undoneNotice(w.target()));
    EXPECT_EQ(w.snapshot(), states.otherOverBefore);
}

TEST(StagingArea, AnAreaCutOffWhileItsTokenWasWrittenIsClearedAway) {
    // A power cut before the token was on the disk (so before the area was marked) can leave its
    // file empty or cut short: nothing else was put in the area, which is the install's all the
    // same.
    const WorldStates states(WorldKind::Linked);
    for (const size_t kept : {size_t(0), size_t(5)}) {
        SCOPED_TRACE(std::to_string(kept) + " bytes of the token kept");
        InstallWorld w(WorldKind::Linked);
        if (!w.ready()) GTEST_SKIP() << w.whyNot();
        // Killed at the first file made once the token stands, before the area is marked.
        ASSERT_TRUE(installKilledInChild(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
            const std::vector<std::string> areas = varnu::test::stagingFoldersBelow(w.secondFileSystem());
            if (kind == InstallStepKind::CreateFile && areas.size() == 1 && fs::exists(areas[0] + "/token")) {
                ::raise(SIGKILL);
            }
            return 0;
        }));
        const std::vector<std::string> areas = varnu::test::stagingFoldersBelow(w.secondFileSystem());
        ASSERT_EQ(areas.size(), 1u);
        fs::resize_file(areas[0] + "/token", kept);
        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_TRUE(other.ok) << other.error;
        EXPECT_EQ(w.snapshot(), states.otherOverBefore);
    }
}

TEST(StagingArea, ASecondDiskThatNeverComesBackIsEndedByHandAsTheNextInstallSays) {
    // The Linked world's second disk is cut off once the moves through the link are done, and
    // never comes back: left unmounted, or a fresh empty disk in its place. The next install
    // cannot settle the install, and says what waits on the target's disk and how to end it by
    // hand; done so, the target is as it was before, and the install after that works.
    struct Case {
        const char* title;
        bool freshDisk;
    };
    const Case cases[] = {{"left unmounted", false}, {"a fresh disk in its place", true}};
    const WorldStates states(WorldKind::Linked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WorldDisks disks;
        disks.second = ext4Disks();
        InstallWorld w(WorldKind::Linked, disks);
        if (!w.ready()) GTEST_SKIP() << w.whyNot();
        ASSERT_TRUE(cutOffOnceMovedIn(w, "link/c/made.bin"));
        const std::optional<InstallJournal> journal = recordedJournal(w.target());
        ASSERT_TRUE(journal && journal->areas.size() == 2);
        ASSERT_TRUE(w.secondDisk()->unmount());
        std::unique_ptr<Ext4Disk> fresh;
        if (c.freshDisk) {
            fresh = std::make_unique<Ext4Disk>(w.secondFileSystem());
            ASSERT_TRUE(fresh->mounted()) << fresh->whyNot();
        }
        const Snapshot away = w.snapshot();

        const PackResult refused = installWatched(w.otherPack(), w.target());
        EXPECT_FALSE(refused.ok);
        const std::string target = w.target(), staging = w.path(kInstallStagingFolder);
        EXPECT_EQ(refused.error,
                  "An earlier install into " + target + " was cut off, and " +
                      w.path("link/" + journal->areas[1].name) + " cannot be reached now (its disk may be away, or a link on the way may lead elsewhere now), so "
                      "nothing was changed or installed: once it can be reached again, install into " + target +
                      " again to settle it. Should it never be reachable again, end that install by hand: " + staging +
                      " keeps, in numbered folders, the files that install moved aside (as <n>.old) and those it "
                      "brought (as <n>.new), and " + staging + "/files.txt says where each one belongs; put each "
                      "<n>.old back in its place, remove each file the list marks as added (" + w.path("new/a.bin") +
                      ", " + w.path("new/deeper/b.bin") + " and " + w.path("c.txt") + "), then remove " + staging +
                      ", and the next install into " + target + " starts clean.");
        EXPECT_EQ(w.snapshot(), away);

        ASSERT_NO_FATAL_FAILURE(endByHand(target));
        // What stood on the second disk is gone with it; the folders the install made stay, empty.
        EXPECT_EQ(without(without(w.snapshot(), "small"), "target/new/"), without(states.before, "small"));
        const PackResult after = installWatched(w.otherPack(), w.target());
        EXPECT_TRUE(after.ok) << after.error;
        EXPECT_EQ(after.notice, "");
    }
}
