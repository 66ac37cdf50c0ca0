// The clean-up at the end of an install: ordered across two disks, so that a power cut on either
// of them at any of its steps leaves what the next install ends, after which a save of either
// disk's folder works; and when it cannot end, said by the install, then ended by the next one.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "assets/pack_saver.h"
#include "tests/assets/install/install_world.h"

using namespace varnu::assets;
using varnu::test::Ext4Disk;
using varnu::test::ext4Disks;
using varnu::test::finishedNotice;
using varnu::test::InstallWorld;
using varnu::test::installKilledInChild;
using varnu::test::installWatched;
using varnu::test::PhaseSteps;
using varnu::test::phaseStepsOf;
using varnu::test::recordedPhase;
using varnu::test::TempDir;
using varnu::test::without;
using varnu::test::WorldDisks;
using varnu::test::WorldKind;
using varnu::test::WorldStates;

namespace {

constexpr unsigned kShards = 4;

/// Takes the world's two disks away and brings them back, as a restart does: the second is
/// mounted inside the first.
void restart(InstallWorld& w) {
    ASSERT_TRUE(w.secondDisk()->unmount());
    ASSERT_TRUE(w.ownDisk().unmount());
    ASSERT_TRUE(w.ownDisk().mountAgain()) << w.ownDisk().whyNot();
    ASSERT_TRUE(w.secondDisk()->mountAgain()) << w.secondDisk()->whyNot();
}

/// Why a save of `folder` into a pack in `dir` failed; "" when it saved.
std::string saveError(const TempDir& dir, const std::string& folder) {
    std::atomic<bool> stop{false};
    const PackResult saved = savePack(folder, dir / "saved.zip", "saved", {}, stop);
    return saved.ok ? "" : saved.error;
}

/// After the world's pack was installed whole (its clean-up perhaps cut off or left undone), the
/// other pack goes in over it, ending what was left (`ended`: surely something, so it says so),
/// and then both disks' folders save.
void expectEndedAndSaved(const InstallWorld& w, const WorldStates& states, bool ended = false) {
    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_TRUE((!ended && other.notice.empty()) || other.notice == finishedNotice(w.target())) << other.notice;
    EXPECT_EQ(w.snapshot(), states.otherOverAfter);
    TempDir packs;
    EXPECT_EQ(saveError(packs, w.target()), "");
    if (!w.secondFileSystem().empty()) {
        EXPECT_EQ(saveError(packs, w.secondFileSystem()), "");
    }
}

class CleanUpPowerCutShard : public ::testing::TestWithParam<unsigned> {};

}  // namespace

TEST_P(CleanUpPowerCutShard, APowerCutOnEitherDiskAtAnyStepOfTheCleanUpIsEndedByTheNextInstall) {
    // The target on one ext4 disk, a link onto a second: the clean-up removes what waits on both,
    // each disk committing on its own. Each step after the record says Finished (and is on the
    // disk), with the power cut on one disk just before it; then both disks come back.
    WorldDisks disks;
    disks.own = ext4Disks();
    disks.second = ext4Disks();
    PhaseSteps phases;
    {
        const InstallWorld probe(WorldKind::Linked, disks);
        if (!probe.ready()) GTEST_SKIP() << probe.whyNot();
        phases = phaseStepsOf(probe);
    }
    ASSERT_GT(phases.finished, 0u);
    const WorldStates states(WorldKind::Linked);
    for (uint64_t k = phases.finished + 1; k <= phases.last; ++k) {
        if (k % kShards != GetParam()) continue;
        for (const bool onSecond : {false, true}) {
            SCOPED_TRACE("power cut on the " + std::string(onSecond ? "second" : "target's") + " disk before step " +
                         std::to_string(k));
            InstallWorld w(WorldKind::Linked, disks);
            ASSERT_TRUE(w.ready()) << w.whyNot();
            const auto& cut = dynamic_cast<const Ext4Disk&>(onSecond ? *w.secondDisk() : w.ownDisk());
            ASSERT_TRUE(installKilledInChild(w.pack(), w.target(), [&](uint64_t step, InstallStepKind) {
                if (step == k) {
                    cut.powerCut();
                    ::raise(SIGKILL);
                }
                return 0;
            }));
            ASSERT_NO_FATAL_FAILURE(restart(w));
            expectEndedAndSaved(w, states);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InstallCleanUp, CleanUpPowerCutShard, ::testing::Range(0u, kShards));

TEST(InstallCleanUp, ACleanUpThatCannotEndIsSaidByTheInstallAndEndedByTheNext) {
    // At the clean-up's first removal (of the file keep.txt's new one replaced), a step fails, or
    // the disk turns read-only until the install is over (a small disk of the world's own, or
    // ext4). Every file is in place: the install is done, and its notice says what stays and that
    // the next install clears it; that one says what it found (neither cut off nor failed: the
    // record says Finished, as after a cut during the clean-up).
    struct Case {
        const char* title;
        bool readOnly;  // else the step fails
        bool ext4;
        const char* reason;
    };
    const Case cases[] = {
        {"a failed step", false, false, "Input/output error"},
        {"the disk read-only", true, false, "Read-only file system"},
        {"an ext4 disk read-only", true, true, "Read-only file system"},
    };
    const WorldStates states;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WorldDisks disks;
        if (c.ext4) disks.own = ext4Disks();
        InstallWorld w(WorldKind::Plain, disks);
        if (c.ext4 && !w.ready()) GTEST_SKIP() << w.whyNot();
        ASSERT_TRUE(w.ready() && w.ownDisk().mounted()) << w.ownDisk().whyNot();
        const std::string disk = w.ownDisk().folder();
        bool met = false;
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
            if (met || kind != InstallStepKind::Unlink || recordedPhase(w.target()) != InstallPhase::Finished) return 0;
            met = true;
            if (!c.readOnly) return EIO;
            EXPECT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
            return 0;
        });
        ASSERT_TRUE(met);
        if (c.readOnly) {
            ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << errno;
        }
        EXPECT_TRUE(result.ok) << result.error;
        const std::string staging = w.path(kInstallStagingFolder);
        EXPECT_EQ(result.notice, "Every file of the pack is in place, but what the install kept in " + staging +
                                     " could not all be cleared away (" + staging + "/0/0.old: " + c.reason +
                                     "): the next install into " + w.target() + " clears it.");
        EXPECT_EQ(without(w.snapshot(), "target/.varnu-install/"), states.after);
        EXPECT_EQ(recordedPhase(w.target()), InstallPhase::Finished);
        expectEndedAndSaved(w, states, true);
    }
}
