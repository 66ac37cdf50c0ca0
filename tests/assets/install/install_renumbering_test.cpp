// Installs onto drives that give a file a new inode number once the kernel forgets it: exFAT
// through FUSE does, under memory pressure, in the middle of a long install, and so do the
// kernel's own FAT and exFAT drivers, which keep a file's birth time though. Played on tmpfs by
// a reader of identities that renumbers every file at a given step, where an install must go in,
// a failed one be undone and a killed one be settled (wherever it was cut, where birth times are
// kept), and no link re-pointed meanwhile may lead anything of the install elsewhere; then on a
// real exFAT drive whose kernel caches are dropped during the moves and during an undo.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/install/file_identity.h"
#include "assets/install/install_journal.h"
#include "tests/assets/install/install_world.h"
#include "tests/support/kernel_caches.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::ExfatDisk;
using varnu::test::foldersOf;
using varnu::test::forgetUnusedFiles;
using varnu::test::InstallWorld;
using varnu::test::kSanitizedStride;
using varnu::test::installKilledInChild;
using varnu::test::installWatched;
using varnu::test::recordedPhase;
using varnu::test::Snapshot;
using varnu::test::TempDir;
using varnu::test::treeSnapshot;
using varnu::test::WorldDisks;
using varnu::test::WorldKind;
using varnu::test::WorldStates;

namespace {

/// A drive as exFAT through FUSE shows itself to readIdentity, played on any file system: no
/// stamps, inode numbers it says may change, and each of them changed at every renumber(), as
/// once the kernel forgets the files. Or, `asTheKernelsFat`, as the kernel's FAT and exFAT drivers
/// show themselves: the same, but with the time each file was made, to their clock's 10 ms, and
/// the time it last changed to FAT's two seconds. A copy shares its numbering; one copied into a
/// child renumbers apart from the parent's.
class RenumberingDrive {
public:
    explicit RenumberingDrive(bool asTheKernelsFat = false) : asTheKernelsFat_(asTheKernelsFat) {}

    IdentityReader reader() const {
        return [round = round_, fat = asTheKernelsFat_](int folderFd, const std::string& name, FileIdentity& identity) {
            if (!readIdentity(folderFd, name, identity)) return false;
            if (!identity.exists()) return true;
            if (fat && identity.stampKind == IdentityStamp::Birth) {
                identity.stampFraction -= identity.stampFraction % 10000000;
                identity.modified -= identity.modified % 2;
                identity.modifiedFraction = 0;
            } else {
                identity.stampKind = IdentityStamp::None;
                identity.stamp = 0;
                identity.stampFraction = 0;
            }
            identity.inodeMayChange = true;
            identity.inode += round->load() << 40;
            return true;
        };
    }
    void renumber() { round_->fetch_add(1); }

private:
    bool asTheKernelsFat_;
    std::shared_ptr<std::atomic<uint64_t>> round_ = std::make_shared<std::atomic<uint64_t>>(0);
};

/// `snapshot` without any staging folder's files (one a failed clean-up left).
Snapshot withoutStaging(Snapshot snapshot) {
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        it = it->first.find(kInstallStagingFolder) != std::string::npos ? snapshot.erase(it) : std::next(it);
    }
    return snapshot;
}

const WorldKind kWorlds[] = {WorldKind::Plain, WorldKind::Linked};

const char* nameOf(WorldKind kind) { return kind == WorldKind::Plain ? "one file system" : "linked onto a second"; }

/// Where the phases of an install of the world's pack begin on such a drive.
varnu::test::PhaseSteps phasesOnARenumberingDrive(WorldKind kind, bool asTheKernelsFat = false) {
    const InstallWorld probe(kind);
    return varnu::test::phaseStepsOf(probe, RenumberingDrive(asTheKernelsFat).reader());
}

}  // namespace

TEST(InstallOnARenumberingDrive, GoesInWhicheverStepItsFilesAreRenumberedBefore) {
    for (const WorldKind kind : kWorlds) {
        const WorldStates states(kind);
        const uint64_t steps = phasesOnARenumberingDrive(kind).last;
        for (uint64_t k = 1; k <= steps; k += kSanitizedStride) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", renumbered before step " + std::to_string(k));
            InstallWorld w(kind);
            RenumberingDrive drive;
            const PackResult result = installWatched(
                w.pack(), w.target(),
                [&](uint64_t step, InstallStepKind) {
                    if (step == k) drive.renumber();
                    return 0;
                },
                1, drive.reader());
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(w.snapshot(), states.after);
        }
    }
}

TEST(InstallOnARenumberingDrive, AFailedStepIsUndoneThoughItsFilesWereRenumberedAtTheFailure) {
    for (const WorldKind kind : kWorlds) {
        const WorldStates states(kind);
        const uint64_t steps = phasesOnARenumberingDrive(kind).last;
        for (uint64_t f = 1; f <= steps; f += kSanitizedStride) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", step " + std::to_string(f) + " failed");
            InstallWorld w(kind);
            RenumberingDrive drive;
            const PackResult result = installWatched(
                w.pack(), w.target(),
                [&](uint64_t step, InstallStepKind) {
                    if (step != f) return 0;
                    drive.renumber();
                    return EIO;
                },
                1, drive.reader());
            // Failed, all of it put back; or (failed in the clean-up, every file in place) installed.
            if (!result.ok) {
                EXPECT_EQ(result.error.find("undoing"), std::string::npos) << result.error;
                EXPECT_EQ(w.snapshot(), states.before) << result.error;
            } else {
                EXPECT_EQ(withoutStaging(w.snapshot()), states.after);
            }
        }
    }
}

TEST(InstallOnARenumberingDrive, AKillIsSettledByTheNextInstallAsOnExfat) {
    // As on exFAT, whose files carry no stamps: cut off before the moves or once the record said
    // Finished, the next install settles it; in between its own names may not tell enough, and
    // then it changes nothing and says where the files wait. Each kill costs a process: every
    // step around the moves, every eighth elsewhere.
    for (const WorldKind kind : kWorlds) {
        const WorldStates states(kind);
        const varnu::test::PhaseSteps phases = phasesOnARenumberingDrive(kind);
        std::vector<uint64_t> kills;
        for (uint64_t k = 2; k <= phases.last; ++k) {
            if ((k + 1 >= phases.movesBegin && k <= phases.finished + 1) || k % 8 == 0) kills.push_back(k);
        }
        for (size_t i = 0; i < kills.size(); i += kSanitizedStride) {
            const uint64_t k = kills[i];
            SCOPED_TRACE(std::string(nameOf(kind)) + ", killed before step " + std::to_string(k));
            InstallWorld w(kind);
            RenumberingDrive drive;
            ASSERT_TRUE(installKilledInChild(
                w.pack(), w.target(),
                [&](uint64_t step, InstallStepKind) {
                    if (step == k) ::raise(SIGKILL);
                    if (step == k - 1) drive.renumber();
                    return 0;
                },
                1, drive.reader()));
            const Snapshot cutOff = w.snapshot();
            drive.renumber();
            const PackResult again = installWatched(w.pack(), w.target(), {}, 1, drive.reader());
            if (again.ok || k <= phases.movesBegin || k >= phases.finished) {
                EXPECT_TRUE(again.ok) << again.error;
                EXPECT_EQ(w.snapshot(), states.after);
            } else {
                EXPECT_EQ(w.snapshot(), cutOff) << again.error;
                EXPECT_NE(again.error.find(kInstallStagingFolder), std::string::npos) << again.error;
            }
        }
    }
}

TEST(InstallOnARenumberingDrive, AsTheKernelsFatKeepsBirthTimesAKillDuringTheMovesIsSettledByTheNextInstall) {
    // Cut off anywhere else it settles as on any drive (the table above): killed before each step
    // from the last before the moves to the first after Finished, renumbered before the kill and
    // again before the next install, which undoes or finishes it and installs.
    for (const WorldKind kind : kWorlds) {
        const WorldStates states(kind);
        const varnu::test::PhaseSteps phases = phasesOnARenumberingDrive(kind, true);
        for (uint64_t k = phases.movesBegin - 1; k <= phases.finished + 1; k += kSanitizedStride) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", killed before step " + std::to_string(k));
            InstallWorld w(kind);
            RenumberingDrive drive(true);
            ASSERT_TRUE(installKilledInChild(
                w.pack(), w.target(),
                [&](uint64_t step, InstallStepKind) {
                    if (step == k) ::raise(SIGKILL);
                    if (step == k - 1) drive.renumber();
                    return 0;
                },
                1, drive.reader()));
            drive.renumber();
            const PackResult again = installWatched(w.pack(), w.target(), {}, 1, drive.reader());
            EXPECT_TRUE(again.ok) << again.error;
            EXPECT_EQ(w.snapshot(), states.after);
        }
    }
}

TEST(InstallOnARenumberingDrive, ALinkRepointedToAnotherFolderOfTheSameDriveLeadsNothingThere) {
    // Within a run the drive's folders are told by the drive alone: what tells the folder a link
    // led to from another folder of that drive must not be that.
    const WorldStates states(WorldKind::Linked);
    InstallWorld w(WorldKind::Linked);
    const std::string other = w.secondFileSystem() + "/other";
    ASSERT_TRUE(fs::create_directories(other + "/b") && varnu::writeFileBytes(other + "/b/old.bin", "theirs", 6));
    const Snapshot theirs = treeSnapshot(other);
    RenumberingDrive drive;
    bool repointed = false;
    const PackResult result = installWatched(
        w.pack(), w.target(),
        [&](uint64_t, InstallStepKind) {
            drive.renumber();
            if (!repointed && recordedPhase(w.target()) == InstallPhase::Moving) {
                fs::remove(w.path("link"));
                fs::create_symlink("../small/other", w.path("link"));
                repointed = true;
            }
            return 0;
        },
        1, drive.reader());
    ASSERT_TRUE(repointed);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(treeSnapshot(other), theirs) << result.error;
}

namespace {

/// One exFAT drive through FUSE for a test, the world on it or linked onto it, its kernel caches
/// droppable.
class InstallOnAnExfatDriveThatForgets : public ::testing::Test {
protected:
    void SetUp() override {
        disk_ = std::make_unique<ExfatDisk>(dir_.mkdir("exfat"));
        if (!disk_->mounted()) GTEST_SKIP() << disk_->whyNot();
        std::string whyNot;
        if (!forgetUnusedFiles(whyNot)) GTEST_SKIP() << whyNot;
    }

    WorldDisks disks(WorldKind kind) const {
        WorldDisks disks;
        (kind == WorldKind::Plain ? disks.own : disks.second) = foldersOf(*disk_);
        return disks;
    }

    /// Drops the kernel's caches: every file of the drive not held open gets a new number.
    static void forget() {
        std::string whyNot;
        if (!forgetUnusedFiles(whyNot)) ADD_FAILURE() << whyNot;
    }

    TempDir dir_;
    std::unique_ptr<ExfatDisk> disk_;
};

/// Whether a step of `kind` moves a file, rather than making a folder or syncing.
bool movesAFile(InstallStepKind kind) { return kind == InstallStepKind::Rename || kind == InstallStepKind::Link; }

}  // namespace

TEST_F(InstallOnAnExfatDriveThatForgets, AnInstallWhoseFilesAreForgottenDuringTheMovesGoesIn) {
    for (const WorldKind kind : kWorlds) {
        SCOPED_TRACE(kind == WorldKind::Plain ? "on the drive" : "linked onto the drive");
        const WorldStates states(kind);
        InstallWorld w(kind, disks(kind));
        ASSERT_TRUE(w.ready()) << w.whyNot();
        // Before the first step of the moves (the staged files and the ones they replace were
        // looked at before), and before each move.
        unsigned forgotten = 0;
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind step) {
            if (step == InstallStepKind::BackgroundSync || recordedPhase(w.target()) != InstallPhase::Moving) return 0;
            if (forgotten == 0 || movesAFile(step)) {
                forget();
                ++forgotten;
            }
            return 0;
        });
        EXPECT_GT(forgotten, 1u);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(w.snapshot(), states.after);
    }
}

TEST_F(InstallOnAnExfatDriveThatForgets, AnInstallThatFailsAfterItsMovesIsUndoneThoughItsFilesAreForgotten) {
    const WorldStates states;
    InstallWorld w(WorldKind::Plain, disks(WorldKind::Plain));
    ASSERT_TRUE(w.ready()) << w.whyNot();
    // The sync after every file was moved in fails; the kernel forgets the files then, and before
    // each step of the undo.
    bool moved = false, failed = false;
    const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind step) {
        if (step == InstallStepKind::BackgroundSync || recordedPhase(w.target()) != InstallPhase::Moving) return 0;
        moved = moved || movesAFile(step);
        if (!failed && !(moved && step == InstallStepKind::Sync)) return 0;
        forget();
        if (failed) return 0;
        failed = true;
        return EIO;
    });
    ASSERT_TRUE(failed);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.find("undoing"), std::string::npos) << result.error;
    EXPECT_EQ(w.snapshot(), states.before) << result.error;
}
