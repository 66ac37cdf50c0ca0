// What the next install makes of an earlier one's record when the disk says otherwise, and what
// it calls an earlier install: a record that says Finished is finished whatever the user did to
// the installed files since, unless a staged file still waits in its bucket or a file moved aside
// is another; a record whose phase moved nothing aside while a file moved aside waits, or that
// names as moved aside a file that is another, changes nothing; a move whose staging name cannot
// be removed is undone; a file of another program's that the moves met and could not put back
// never passes for the user's; an install that could not make sure its record says Moving again
// leaves every file in place; an install that failed is never called cut off; and the record
// takes only the changes of phase its table allows.

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/install/install_moves.h"
#include "assets/install/install_settle.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::cutOffWhen;
using varnu::test::cutOffWithKeepAside;
using varnu::test::finishedNotice;
using varnu::test::InstallWorld;
using varnu::test::installWatched;
using varnu::test::isMoveLink;
using varnu::test::PhaseSteps;
using varnu::test::phaseStepsOf;
using varnu::test::recordedPhase;
using varnu::test::rewriteRecord;
using varnu::test::Snapshot;
using varnu::test::undoneNotice;
using varnu::test::WorldStates;

namespace {

/// How the next install opens a message about an earlier one whose record says Finished.
const char* const kRecordedFinished = "recorded every file in place, but did not clear away what it kept";

/// What the next install says of an earlier one into `w` whose record the disk contradicts.
/// `how` the earlier install ended: "was cut off", "failed" or kRecordedFinished.
std::string contradictedMessage(const InstallWorld& w, const std::string& how = "was cut off") {
    const std::string folder = w.path(kInstallStagingFolder);
    return "An earlier install into " + w.target() + " " + how + ", and what it left in " + folder +
           " does not agree with what is on the disk now, so nothing was changed or installed." +
           keptThereMessage(folder, true);
}

/// Puts a file of another program's, holding "theirs", at `path` in one step (written beside it,
/// renamed over), as a program that saves a file whole does.
bool putTheirs(const std::string& path) {
    return varnu::writeFileBytes(path + ".theirs", "theirs", 6) && ::rename((path + ".theirs").c_str(), path.c_str()) == 0;
}

/// Whether the record in `target` says the install failed, rather than was cut off.
bool recordSaysFailed(const std::string& target) {
    std::vector<uint8_t> bytes;
    InstallJournal journal;
    return varnu::readFileBytes(target + "/" + kInstallStagingFolder + "/" + kInstallRecordName, bytes) &&
           decodeInstallRecord(bytes, journal) && journal.failed;
}

}  // namespace

TEST(InstallSettle, AFinishedInstallCutInItsCleanUpIsFinishedWhateverTheUserDidSince) {
    // Cut off at each step once the record says Finished, as the clean-up removes what the install
    // kept (the user's keep.txt among it, moved aside). Then the user saves keep.txt the way
    // editors do (a new file renamed over it), deletes new/a.bin and saves a file of their own
    // at c.txt. The next install finishes the clean-up and keeps all of it.
    const WorldStates states;
    PhaseSteps phases;
    {
        const InstallWorld probe;
        phases = phaseStepsOf(probe);
    }
    ASSERT_GT(phases.finished, 0u);
    Snapshot expected = states.otherOverAfter;
    expected["target/keep.txt"] = bytesOf("theirs");
    expected["target/c.txt"] = bytesOf("theirs");
    expected.erase("target/new/a.bin");
    for (uint64_t k = phases.finished; k <= phases.last; ++k) {
        SCOPED_TRACE("killed before step " + std::to_string(k));
        InstallWorld w;
        ASSERT_TRUE(varnu::test::cutOffInstall(w.pack(), w.target(), k));
        ASSERT_TRUE(putTheirs(w.path("keep.txt")));
        ASSERT_TRUE(putTheirs(w.path("c.txt")));
        ASSERT_TRUE(fs::remove(w.path("new/a.bin")));

        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_TRUE(other.ok) << other.error;
        // Cut once the record was gone, nothing was left to settle.
        EXPECT_TRUE(other.notice == finishedNotice(w.target()) || (other.notice.empty() && k == phases.last))
            << other.notice;
        EXPECT_EQ(w.snapshot(), expected);
    }
}

TEST(InstallSettle, AFinishedRecordContradictedByItsBucketsChangesNothing) {
    // Cut off with keep.txt replaced and the other files still waiting in their buckets, the
    // record then made to say Finished; or cut off once it says Finished, before its clean-up,
    // with another file put where keep.txt waits moved aside. Finishing either would remove the
    // user's keep.txt.
    PhaseSteps phases;
    {
        const InstallWorld probe;
        phases = phaseStepsOf(probe);
    }
    for (const bool impostor : {false, true}) {
        SCOPED_TRACE(impostor ? "another file moved aside" : "staged files waiting");
        InstallWorld w;
        if (impostor) {
            ASSERT_TRUE(varnu::test::cutOffInstall(w.pack(), w.target(), phases.finished));
            ASSERT_TRUE(fs::remove(w.stagingPath("0/0.old")));
            ASSERT_TRUE(varnu::writeFileBytes(w.stagingPath("0/0.old"), "impostor", 8));
        } else {
            ASSERT_TRUE(varnu::test::installKilledInChild(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
                if (isMoveLink(w.target(), kind) && varnu::readFileBytes(w.path("keep.txt")) == bytesOf("replaced")) {
                    ::raise(SIGKILL);
                }
                return 0;
            }));
            ASSERT_FALSE(fs::exists(w.path("new/a.bin")));
            ASSERT_EQ(varnu::readFileBytes(w.stagingPath("0/0.old")), bytesOf("kept"));
        }
        ASSERT_TRUE(rewriteRecord(w.target(), [](InstallJournal& journal) { journal.phase = InstallPhase::Finished; }));
        const Snapshot left = w.snapshot();

        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_FALSE(other.ok);
        EXPECT_EQ(other.error, contradictedMessage(w, kRecordedFinished));
        EXPECT_EQ(w.snapshot(), left);
    }
}

TEST(InstallSettle, AFileMovedAsideWhereTheRecordsPhaseMovedNoneChangesNothing) {
    // Cut off with keep.txt moved aside and nothing yet in its place; the record then made to say
    // a phase in which no file waits moved aside, or that move 0 replaced nothing. A clean-up by
    // that record would clear away the staged files around the user's keep.txt, or remove it.
    struct Case {
        const char* title;
        InstallPhase phase;
        bool replacedNothing;
        const char* how;
    };
    const Case cases[] = {
        {"staged", InstallPhase::Staged, false, "was cut off"},
        {"undone", InstallPhase::Undone, false, "was cut off"},
        {"moving, replacing nothing", InstallPhase::Moving, true, "was cut off"},
        {"finished, replacing nothing", InstallPhase::Finished, true, kRecordedFinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallWorld w;
        ASSERT_TRUE(cutOffWithKeepAside(w));
        ASSERT_TRUE(rewriteRecord(w.target(), [&](InstallJournal& journal) {
            journal.phase = c.phase;
            if (c.replacedNothing) journal.moves[0].aside = FileIdentity{};
        }));
        const Snapshot left = w.snapshot();

        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_FALSE(other.ok);
        EXPECT_EQ(other.error, contradictedMessage(w, c.how));
        EXPECT_EQ(w.snapshot(), left);
        EXPECT_EQ(varnu::readFileBytes(w.stagingPath("0/0.old")), bytesOf("kept"));
    }
}

TEST(InstallSettle, AMoveWhoseStagingNameCannotBeRemovedFailsAndIsUndone) {
    // keep.txt is given its second name at its path, but its staging name cannot be removed: a
    // Finished record must never leave one standing, so the install fails and undoes itself.
    const WorldStates states;
    InstallWorld w;
    bool failed = false;
    const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (failed || kind != InstallStepKind::Unlink || recordedPhase(w.target()) != InstallPhase::Moving) return 0;
        failed = true;
        return EIO;
    });
    ASSERT_TRUE(failed);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Cannot write " + w.path("keep.txt") + ": Input/output error");
    EXPECT_EQ(w.snapshot(), states.before);
}

TEST(InstallSettle, AFileMovedAsideThatTheRecordDisprovesIsNotPutBack) {
    // Cut off with keep.txt moved aside; then another file takes its name there.
    InstallWorld w;
    ASSERT_TRUE(cutOffWithKeepAside(w));
    ASSERT_TRUE(fs::remove(w.stagingPath("0/0.old")));
    ASSERT_TRUE(varnu::writeFileBytes(w.stagingPath("0/0.old"), "impostor", 8));
    const Snapshot left = w.snapshot();

    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.error, contradictedMessage(w));
    EXPECT_EQ(w.snapshot(), left);
}

TEST(InstallSettle, AFileOfAnotherProgramsMovedAsideThatCannotGoBackWaitsUnderANameNeverPutBack) {
    // As keep.txt is about to be moved aside, another program saves a file of its own there; the
    // install moves that one aside, proves it is not the user's, and cannot move it back.
    InstallWorld w;
    bool theirs = false, failedBack = false;
    const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (kind != InstallStepKind::Rename || recordedPhase(w.target()) != InstallPhase::Moving) return 0;
        // The folders are put in place first.
        if (!theirs && fs::exists(w.path("new/deeper")) && !fs::exists(w.stagingPath("0/0.old"))) {
            theirs = putTheirs(w.path("keep.txt"));
            return 0;
        }
        if (!theirs || failedBack) return 0;
        failedBack = fs::exists(w.stagingPath("0/0.old"));
        return failedBack ? EIO : 0;
    });
    ASSERT_TRUE(failedBack);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Cannot write " + w.path("keep.txt") +
                                ": another program put a file there meanwhile, which now waits as " +
                                w.stagingPath("0/0.out"));
    EXPECT_FALSE(fs::exists(w.stagingPath("0/0.old")));
    EXPECT_EQ(varnu::readFileBytes(w.stagingPath("0/0.out")), bytesOf("theirs"));

    // The next install leaves it where it waits.
    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(varnu::readFileBytes(w.stagingPath("0/0.out")), bytesOf("theirs"));
}

TEST(InstallSettle, AnInstallThatCannotMakeSureItsRecordSaysMovingAgainLeavesEveryFileInPlace) {
    // Every file is in place; the record's rename to Finished lands but its folder cannot be
    // synced, and neither can it once it is renamed back to Moving: the disk may say either, so
    // nothing may be undone. The next install undoes it, and says the earlier one had failed.
    const WorldStates states;
    InstallWorld w;
    int failedSyncs = 0;
    const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (kind != InstallStepKind::Sync) return 0;
        // The first sync once the record says Finished, then the first once it says Moving again.
        const InstallPhase failedIn = failedSyncs == 0 ? InstallPhase::Finished : InstallPhase::Moving;
        if (failedSyncs == 2 || recordedPhase(w.target()) != failedIn) return 0;
        ++failedSyncs;
        return EIO;
    });
    ASSERT_EQ(failedSyncs, 2);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Cannot write " + w.stagingPath(kInstallRecordName) +
                                ": Input/output error. Every file of the pack is in place, but the install could not "
                                "make sure that its record says so: the next install into " + w.target() +
                                " finishes it, or undoes it.");
    EXPECT_EQ(varnu::test::without(w.snapshot(), "target/.varnu-install/"), states.after);
    EXPECT_TRUE(recordSaysFailed(w.target()));

    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.notice, undoneNotice(w.target(), true));
    EXPECT_EQ(w.snapshot(), states.otherOverBefore);
}

TEST(InstallSettle, AnInstallThatFailedAndCouldNotUndoItselfIsCalledFailed) {
    // The last move fails; as the undo begins another program saves a file of its own where the
    // install had put one, so the undo cannot take it off. The record says the install failed, and
    // the next install says so: settled once the file met is no longer in the way of the undo, or
    // refused while it is.
    const WorldStates states;
    struct Case {
        std::string relative;  // where the other program saves its file
        bool settles;
    };
    for (const Case& c : {Case{"new/a.bin", true}, Case{"keep.txt", false}}) {
        SCOPED_TRACE(c.relative);
        InstallWorld w;
        bool failed = false, put = false;
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
            if (failed && !put) put = putTheirs(w.path(c.relative));
            if (failed || !isMoveLink(w.target(), kind) || !fs::exists(w.path("new/deeper/b.bin"))) return 0;
            failed = true;
            return EIO;
        });
        ASSERT_TRUE(put);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(recordSaysFailed(w.target()));

        const PackResult other = installWatched(w.otherPack(), w.target());
        const std::string opening = "An earlier install into " + w.target();
        if (c.settles) {
            EXPECT_TRUE(other.ok) << other.error;
            EXPECT_EQ(other.notice, opening + " had failed; it has now been undone.");
            Snapshot expected = states.otherOverBefore;
            expected["target/new/a.bin"] = bytesOf("theirs");
            EXPECT_EQ(w.snapshot(), expected);
            continue;
        }
        EXPECT_FALSE(other.ok);
        EXPECT_EQ(other.error.rfind(opening + " failed while it moved its files into place, and could not be undone: "
                                              "Cannot write " + w.path("keep.txt") + ": ", 0),
                  0u)
            << other.error;
        EXPECT_EQ(varnu::readFileBytes(w.path("keep.txt")), bytesOf("theirs"));
        EXPECT_EQ(varnu::readFileBytes(w.stagingPath("0/0.old")), bytesOf("kept"));
    }
}

TEST(InstallSettle, AnInstallThatFailedAndUndidItselfButCouldNotClearAwayIsCalledFailed) {
    // A move fails and the undo puts every file back, but nothing of what the install kept can be
    // removed: the record stays, saying Undone. The next install clears it away, and says the
    // earlier install failed, as it did.
    const WorldStates states;
    InstallWorld w;
    bool failed = false;
    const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (!failed && isMoveLink(w.target(), kind)) {
            failed = true;
            return EIO;
        }
        return kind == InstallStepKind::Unlink && recordedPhase(w.target()) == InstallPhase::Undone ? EIO : 0;
    });
    ASSERT_TRUE(failed);
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(recordedPhase(w.target()), InstallPhase::Undone);
    EXPECT_EQ(varnu::test::without(w.snapshot(), "target/.varnu-install/"), states.before);

    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.notice, undoneNotice(w.target(), true));
    EXPECT_EQ(w.snapshot(), states.otherOverBefore);
}

TEST(InstallPhases, TheRecordTakesOnlyTheChangesOfPhaseItsTableAllows) {
    varnu::test::TempDir dir;
    const varnu::UniqueFd target(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(target.valid());
    InstallSteps steps;
    InstallSite site(target.get(), steps, readIdentity);
    site.areas.resize(1);
    site.areas[0].folder.reset(::open(dir.mkdir(kInstallStagingFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    using P = InstallPhase;
    struct Case {
        P from, to;
        bool allowed;
    };
    const Case cases[] = {
        {P::Staged, P::Moving, true},    {P::Moving, P::Finished, true},  {P::Moving, P::Undone, true},
        {P::Moving, P::Moving, true},    {P::Finished, P::Moving, true},  {P::Staged, P::Finished, false},
        {P::Staged, P::Undone, false},   {P::Finished, P::Undone, false}, {P::Undone, P::Moving, false},
        {P::Undone, P::Finished, false}, {P::Finished, P::Finished, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(phaseName(c.from)) + " to " + phaseName(c.to));
        InstallJournal journal;
        journal.areas.resize(1);
        journal.areas[0].name = kInstallStagingFolder;
        ASSERT_TRUE(resolveJournal(journal, dir.path()));
        journal.phase = c.from;
        fs::remove(dir / (std::string(kInstallStagingFolder) + "/" + kInstallRecordName));
        std::string error;
        EXPECT_EQ(recordPhase(journal, c.to, site, error), c.allowed) << error;
        EXPECT_EQ(journal.phase, c.allowed ? c.to : c.from);
        EXPECT_EQ(recordedPhase(dir.path()), c.allowed ? std::optional<P>(c.to) : std::nullopt);
    }
}

TEST(InstallSettle, AFinishedInstallWhoseAreaCannotBeReachedIsEndedByHandWithoutPuttingBack) {
    // Cut off during its clean-up once keep.txt's original is removed, the one replaced on the
    // second disk still waiting there; then the link to that disk leads elsewhere. Putting back
    // what waits would mix the pack's files with the originals left: the way out clears away.
    InstallWorld w(varnu::test::WorldKind::Linked);
    ASSERT_TRUE(w.ready()) << w.whyNot();
    ASSERT_TRUE(varnu::test::installKilledInChild(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (kind != InstallStepKind::BackgroundSync && recordedPhase(w.target()) == InstallPhase::Finished &&
            !fs::exists(w.stagingPath("0/0.old"))) {
            ::raise(SIGKILL);
        }
        return 0;
    }));
    fs::create_directory(fs::path(w.target()).parent_path() / "elsewhere");
    ASSERT_TRUE(fs::remove(w.path("link")));
    fs::create_symlink("../elsewhere", w.path("link"));
    const Snapshot left = w.snapshot();

    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_FALSE(other.ok);
    const std::string staging = w.path(kInstallStagingFolder);
    EXPECT_NE(other.error.find("An earlier install into " + w.target() + " " + kRecordedFinished + ", and "),
              std::string::npos)
        << other.error;
    EXPECT_NE(other.error.find("; every file of its pack is in place, so keep what you need of the files it replaced "
                               "(<n>.old), then remove " + staging + ", and the next install into " + w.target() +
                               " starts clean."),
              std::string::npos)
        << other.error;
    EXPECT_EQ(w.snapshot(), left);
}

TEST(InstallSettle, TheWayOutByHandRemovesOnlyTheAddedFilesItProvesItsOwnAndPointsOnlyToAListThatStands) {
    // The install added new.bin: the way out asks to remove it only while the very file it staged,
    // made by this user, stands there, and names the list only where it stands.
    struct Case {
        const char* title;
        bool list;
        std::function<void(const std::string& newBin)> since;  // what became of new.bin
        const char* removed;  // what the message asks to remove of new.bin; "" for nothing
        bool looked;          // it asks to look at new.bin instead
    };
    const Case cases[] = {
        {"the staged file stands", true, [](const std::string&) {}, "remove each file the list marks as added (", false},
        {"the list is gone", false, [](const std::string&) {},
         "remove each file the pack added that still stands as it put it there (", false},
        {"another file was put there since", true, [](const std::string& at) { putTheirs(at); }, "", true},
        // As a record made up by hand names it: the staged file, but made by another user.
        {"another user's file", true, [](const std::string& at) { ASSERT_EQ(::chown(at.c_str(), 4100000, 0), 0); }, "",
         true},
        {"nothing stands there", true, [](const std::string& at) { fs::remove(at); }, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (std::string(c.title) == "another user's file" && ::geteuid() != 0) continue;  // only root gives files away
        varnu::test::StuckInstall stuck(c.list);
        const std::string newBin = stuck.path("new.bin"), staging = stuck.path(kInstallStagingFolder);
        c.since(newBin);
        const std::string wayOut = wayOutMessage(stuck.journal, stuck.site());
        EXPECT_EQ(wayOut.find("files.txt") != std::string::npos, c.list) << wayOut;
        const std::string removed = c.removed + newBin + ")";
        EXPECT_EQ(wayOut.find(removed) != std::string::npos, *c.removed != '\0') << wayOut;
        EXPECT_EQ(wayOut.find("look at " + newBin + " (") != std::string::npos, c.looked) << wayOut;
        if (*c.removed == '\0') {
            EXPECT_EQ(wayOut.find("remove each file"), std::string::npos) << wayOut;
        }
        EXPECT_NE(wayOut.find("then remove " + staging + " to install there again."), std::string::npos) << wayOut;
    }
}
