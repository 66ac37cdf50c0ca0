// The folders an install makes, and only those, are removed again when it is undone: a folder
// another program makes where the install was to make one, before the install came to it or
// after it was cut off, is kept (and used, when the install goes on), and a record that lists the
// user's folders as made removes none of them.

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/install/install_journal.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::cutOffWhen;
using varnu::test::InstallWorld;
using varnu::test::installWatched;
using varnu::test::recordedPhase;
using varnu::test::rewriteRecord;
using varnu::test::Snapshot;
using varnu::test::undoneNotice;
using varnu::test::WorldStates;

namespace {

const std::vector<uint8_t> kEmptyFolder = bytesOf("<folder>");

/// `snapshot` with an empty folder at `relative` below the target.
Snapshot withEmptyFolder(Snapshot snapshot, const std::string& relative) {
    snapshot["target/" + relative] = kEmptyFolder;
    return snapshot;
}

}  // namespace

TEST(InstallFolders, AFolderAnotherProgramMakesAfterACutIsKept) {
    // Cut off once the record says Moving, before the install put "new" in place; then another
    // program makes "new". The next install undoes the cut-off one and keeps that folder.
    const WorldStates states;
    InstallWorld w;
    ASSERT_TRUE(cutOffWhen(w.pack(), w.target(), [&](InstallStepKind kind) {
        const bool changes = kind != InstallStepKind::Sync && kind != InstallStepKind::BackgroundSync;
        return changes && recordedPhase(w.target()) == InstallPhase::Moving;
    }));
    ASSERT_FALSE(fs::exists(w.path("new")));
    ASSERT_TRUE(fs::create_directory(w.path("new")));

    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.notice, undoneNotice(w.target()));
    EXPECT_EQ(w.snapshot(), withEmptyFolder(states.otherOverBefore, "new"));
}

TEST(InstallFolders, AFolderThatAppearsBeforeTheMovesIsUsedAndKept) {
    // Another program makes "new" once the plan has found no folder there. The install puts its
    // files in that folder; undone (its last move fails), it leaves the folder standing.
    const WorldStates states;
    for (const bool undone : {false, true}) {
        SCOPED_TRACE(undone ? "undone" : "installed");
        InstallWorld w;
        bool made = false, failed = false;
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
            if (!made && fs::exists(w.stagingPath(kInstallRecordName))) made = fs::create_directory(w.path("new"));
            // c.txt, the last move, once the others are in place.
            if (!undone || failed || kind != InstallStepKind::Link || !fs::exists(w.path("new/deeper/b.bin"))) return 0;
            failed = true;
            return EIO;
        });
        ASSERT_TRUE(made);
        EXPECT_EQ(result.ok, !undone) << result.error;
        EXPECT_EQ(w.snapshot(), undone ? withEmptyFolder(states.before, "new") : states.after);
    }
}

TEST(InstallFolders, ARecordThatListsTheUsersFoldersAsMadeRemovesNone) {
    // A record changed by hand, or by another program: the folders it lists as made are the
    // user's own empty "u1" and "u2", one with no identity, one with the identity of the other.
    const WorldStates states;
    for (const InstallPhase phase : {InstallPhase::Moving, InstallPhase::Undone}) {
        SCOPED_TRACE(phaseName(phase));
        InstallWorld w;
        ASSERT_TRUE(fs::create_directory(w.path("u1")) && fs::create_directory(w.path("u2")));
        // Cut off while staging, once the first file is staged.
        ASSERT_TRUE(cutOffWhen(w.pack(), w.target(), [&](InstallStepKind kind) {
            return kind == InstallStepKind::CreateFile && fs::exists(w.stagingPath("0/0.new"));
        }));
        FileIdentity u1;
        {
            const int target = ::open(w.target().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(target, 0);
            ASSERT_TRUE(readIdentity(target, "u1", u1));
            ::close(target);
        }
        ASSERT_TRUE(rewriteRecord(w.target(), [&](InstallJournal& journal) {
            journal.phase = phase;
            journal.folders = {{"u1", {}}, {"u2", u1}};
            journal.moves[1].relative = "u1/a.bin";
            journal.moves[2].relative = "u2/b.bin";
        }));

        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_TRUE(other.ok) << other.error;
        EXPECT_EQ(w.snapshot(), withEmptyFolder(withEmptyFolder(states.otherOverBefore, "u1"), "u2"));
    }
}
