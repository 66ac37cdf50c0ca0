// What an install cut off by the build before this one left (a record of version 4, areas on
// other disks without a token, a list that marks no file as added), settled by the next install as
// that build would have settled it: undone when cut off during its moves, finished when cut off
// during its clean-up, on the target's disk and on a second one; and an area of its that holds
// what is not the install's, which changes nothing.

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "assets/install/install_record.h"
#include "assets/install/install_settle.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::finishedNotice;
using varnu::test::InstallWorld;
using varnu::test::installKilledInChild;
using varnu::test::installWatched;
using varnu::test::leaveAsVersion4;
using varnu::test::recordedPhase;
using varnu::test::Snapshot;
using varnu::test::undoneNotice;
using varnu::test::withoutEmptyFolders;
using varnu::test::WorldKind;
using varnu::test::WorldStates;

namespace {

/// Kills an install of `w`'s pack during its moves, once new/a.bin is in place (the files on a
/// second disk, moved in last, still wait), or during its clean-up, once keep.txt's original,
/// moved aside, is removed (a file replaced on a second disk still waits moved aside there).
bool cutOff(const InstallWorld& w, bool inCleanUp) {
    return installKilledInChild(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (kind == InstallStepKind::BackgroundSync) return 0;
        const bool there = inCleanUp ? recordedPhase(w.target()) == InstallPhase::Finished &&
                                           !fs::exists(w.stagingPath("0/0.old"))
                                     : recordedPhase(w.target()) == InstallPhase::Moving &&
                                           fs::exists(w.path("new/a.bin"));
        if (there) ::raise(SIGKILL);
        return 0;
    });
}

}  // namespace

TEST(InstallPreviousVersion, ACutOffInstallOfTheBuildBeforeIsSettledAsThatBuildWould) {
    // Undone, its moves leave the folders it made, empty: that build kept no identity of them, so
    // nothing proves them its own now.
    struct Case {
        const char* title;
        WorldKind kind;
        bool inCleanUp;
    };
    const Case cases[] = {
        {"one disk, during the moves", WorldKind::Plain, false},
        {"one disk, during the clean-up", WorldKind::Plain, true},
        {"an area on a second disk, during the moves", WorldKind::Linked, false},
        {"an area on a second disk, during the clean-up", WorldKind::Linked, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const WorldStates states(c.kind);
        InstallWorld w(c.kind);
        ASSERT_TRUE(w.ready()) << w.whyNot();
        ASSERT_TRUE(cutOff(w, c.inCleanUp));
        ASSERT_TRUE(leaveAsVersion4(w.target()));
        ASSERT_EQ(varnu::readFileBytes(w.stagingPath(kInstallRecordName)).at(8), 4);
        if (c.kind == WorldKind::Linked) {
            ASSERT_EQ(varnu::test::stagingFoldersBelow(w.secondFileSystem()).size(), 1u) << "no area on the second disk";
        }

        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_TRUE(other.ok) << other.error;
        EXPECT_EQ(other.notice, c.inCleanUp ? finishedNotice(w.target()) : undoneNotice(w.target()));
        if (c.inCleanUp) {
            EXPECT_EQ(w.snapshot(), states.otherOverAfter);
        } else {
            EXPECT_EQ(withoutEmptyFolders(w.snapshot()), states.otherOverBefore);
        }
    }
}

TEST(InstallPreviousVersion, AnAreaThatHoldsWhatIsNotTheInstallsChangesNothing) {
    // That build proved an area by its name, and put nothing there but its buckets: one that holds
    // anything else (here a file, or the token an area of this build holds) is not its own.
    for (const std::string stray : {"notes.txt", "token"}) {
        SCOPED_TRACE(stray);
        InstallWorld w(WorldKind::Linked);
        ASSERT_TRUE(w.ready()) << w.whyNot();
        ASSERT_TRUE(cutOff(w, false));
        ASSERT_TRUE(leaveAsVersion4(w.target()));
        const std::vector<std::string> areas = varnu::test::stagingFoldersBelow(w.secondFileSystem());
        ASSERT_EQ(areas.size(), 1u);
        ASSERT_TRUE(varnu::writeFileBytes(areas[0] + "/" + stray, "x", 1));
        const Snapshot left = w.snapshot();

        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_FALSE(other.ok);
        const std::string staging = w.path(kInstallStagingFolder);
        EXPECT_EQ(other.error, "An earlier install into " + w.target() + " was cut off, and what it left in " + staging +
                                   " does not agree with what is on the disk now, so nothing was changed or installed." +
                                   keptThereMessage(staging, true));
        EXPECT_EQ(w.snapshot(), left);
    }
}

TEST(InstallPreviousVersion, TheWayOutByHandNamesTheAddedFilesTheListDoesNotMark) {
    varnu::test::StuckInstall stuck(true);
    stuck.journal.listMarksAdded = false;
    const std::string wayOut = wayOutMessage(stuck.journal, stuck.site());
    EXPECT_NE(wayOut.find("put each <n>.old back in its place, remove each file the pack added (" +
                          stuck.path("new.bin") + "; in the list, each <n>.new without an <n>.old), then remove " +
                          stuck.path(".varnu-install")),
              std::string::npos)
        << wayOut;
}
