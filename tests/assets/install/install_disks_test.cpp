// What real disks do to an install, each disk a real file system mounted for the test: the disk
// fills up once the moves begin; a second disk that holds a staging area is away (unmounted, or
// its link re-pointed) when the next install comes; exFAT through FUSE, which keeps neither birth
// times nor inode generations; a power cut on ext4; another program's file met by the undo; a
// link re-pointed while an install runs; and a large pack whose sync after the moves fails. Each
// test skips where the machine cannot make its disks.
//
// The long tables are split into shards of their steps (step k in shard k % the shards), every
// shard a test of its own, so that the shards run side by side.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/install/file_identity.h"
#include "assets/install/install_journal.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"
#include "tests/support/ntfs_disk.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::cutOffInstall;
using varnu::test::Ext4Disk;
using varnu::test::ExfatDisk;
using varnu::test::finishedNotice;
using varnu::test::ext4Disks;
using varnu::test::foldersOf;
using varnu::test::InstallWorld;
using varnu::test::kSanitizedStride;
using varnu::test::installKilledInChild;
using varnu::test::installWatched;
using varnu::test::MountedDisk;
using varnu::test::PhaseSteps;
using varnu::test::phaseStepsOf;
using varnu::test::recordedPhase;
using varnu::test::Snapshot;
using varnu::test::TempDir;
using varnu::test::treeSnapshot;
using varnu::test::undoneNotice;
using varnu::test::without;
using varnu::test::WorldDisks;
using varnu::test::WorldKind;
using varnu::test::WorldStates;

namespace {

constexpr unsigned kShards = 4;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// The paths where `found` differs from `expected`, for a failure's message.
std::string differences(const Snapshot& found, const Snapshot& expected) {
    std::string paths;
    for (const auto& [path, bytes] : found) {
        const auto there = expected.find(path);
        if (there == expected.end()) paths += " +" + path;
        else if (there->second != bytes) paths += " ~" + path;
    }
    for (const auto& [path, bytes] : expected) {
        if (found.count(path) == 0) paths += " -" + path;
    }
    return paths;
}

/// The other pack, installed after an install that was cut off before it finished, found it
/// cleared away or undone: only the other pack's files are new. One that failed before it was cut
/// off may have come to record that it failed, and is called so.
void expectUndoneBy(const PackResult& other, const InstallWorld& w, const WorldStates& states,
                    bool failedFirst = false) {
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_TRUE(other.notice.empty() || other.notice == undoneNotice(w.target()) ||
                (failedFirst && other.notice == undoneNotice(w.target(), true)))
        << other.notice;
    const Snapshot world = w.snapshot();
    EXPECT_TRUE(world == states.otherOverBefore) << "not as before with the other pack:"
                                                 << differences(world, states.otherOverBefore);
}

/// The same after an install that was cut off once its record said Finished: it was finished.
void expectFinishedBy(const PackResult& other, const InstallWorld& w, const WorldStates& states) {
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_TRUE(other.notice.empty() || other.notice == finishedNotice(w.target())) << other.notice;
    const Snapshot world = w.snapshot();
    EXPECT_TRUE(world == states.otherOverAfter) << "not as after the pack with the other pack:"
                                                << differences(world, states.otherOverAfter);
}

/// Whether the record says the moves may have begun (or more).
bool pastStaging(const std::string& target) {
    const std::optional<InstallPhase> phase = recordedPhase(target);
    return phase && *phase != InstallPhase::Staged;
}

/// The staging folder an install keeps on the file system mounted at `disk` (in the deepest folder
/// there that its files land below), relative to `disk`; "" when none.
std::string stagingFolderOn(const std::string& disk) {
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(disk, failed); !failed && it != fs::recursive_directory_iterator();
         it.increment(failed)) {
        if (it->path().filename().string().rfind(kInstallStagingFolder, 0) == 0) {
            return it->path().lexically_relative(disk).generic_string();
        }
    }
    return {};
}

/// How many files stand below `relative` in `disk` (none when it is "").
size_t filesBelow(const std::string& disk, const std::string& relative) {
    size_t files = 0;
    std::error_code failed;
    if (relative.empty()) return 0;
    for (auto it = fs::recursive_directory_iterator(disk + "/" + relative, failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
        files += it->is_regular_file() ? 1 : 0;
    }
    return files;
}

/// Puts a link at `at` leading to `to`, in one step over whatever link stood there, as another
/// program re-pointing it would.
bool pointLink(const std::string& at, const std::string& to) {
    const std::string made = at + ".new";
    std::error_code failed;
    fs::create_symlink(to, made, failed);
    return !failed && ::rename(made.c_str(), at.c_str()) == 0;
}

/// The steps `all` of one shard of `shards`: those k with k % shards == shard.
std::vector<uint64_t> shardOf(const std::vector<uint64_t>& all, unsigned shard, unsigned shards = kShards) {
    std::vector<uint64_t> mine;
    for (const uint64_t k : all) {
        if (k % shards == shard) mine.push_back(k);
    }
    return mine;
}

/// The steps from `first` to `last`, every `stride`-th.
std::vector<uint64_t> stepsFrom(uint64_t first, uint64_t last, uint64_t stride = 1) {
    std::vector<uint64_t> steps;
    for (uint64_t k = first; k <= last; k += stride) steps.push_back(k);
    return steps;
}

using Shard = ::testing::TestWithParam<unsigned>;

}  // namespace

// --- The disks themselves ---

TEST(InstallDisksFixtures, APowerCutLosesWhatWasNotSyncedAndKeepsWhatWas) {
    TempDir dir;
    Ext4Disk disk(dir.mkdir("disk"));
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const std::string kept = disk.folder() + "/kept.txt", lost = disk.folder() + "/lost.txt";
    ASSERT_TRUE(varnu::writeFileBytes(kept, "kept", 4));
    {
        const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fsync(fd), 0);
        ::close(fd);
        const int folder = ::open(disk.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(::fsync(folder), 0);
        ::close(folder);
    }
    ASSERT_TRUE(varnu::writeFileBytes(lost, "lost", 4));
    EXPECT_EQ(varnu::test::runInChild([&] {
                  disk.powerCut();
                  ::raise(SIGKILL);
                  return 0;
              }),
              -SIGKILL);
    ASSERT_TRUE(disk.unmount());
    ASSERT_TRUE(disk.mountAgain()) << disk.whyNot();
    EXPECT_EQ(treeSnapshot(disk.folder()), (Snapshot{{"kept.txt", bytesOf("kept")}}));
}

TEST(InstallDisksFixtures, AnExfatDiskTellsNoBirthTimeNorGenerationAndKeepsWhatItHeldWhenPluggedInAgain) {
    TempDir dir;
    ExfatDisk disk(dir.mkdir("disk"));
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    ASSERT_TRUE(varnu::writeFileBytes(disk.folder() + "/a/b.txt", "b", 1));
    const int folder = ::open(disk.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    FileIdentity identity;
    EXPECT_TRUE(readIdentity(folder, "a/b.txt", identity));
    ::close(folder);
    EXPECT_EQ(identity.type, FileType::File);
    // What the exFAT tables below stand on: the identities of its files prove nothing after the run.
    EXPECT_EQ(identity.stampKind, IdentityStamp::None);
    ASSERT_TRUE(disk.unmount());
    EXPECT_FALSE(fs::exists(disk.folder() + "/a"));
    ASSERT_TRUE(disk.mountAgain()) << disk.whyNot();
    EXPECT_EQ(treeSnapshot(disk.folder()), (Snapshot{{"a/b.txt", bytesOf("b")}}));
}

// --- A full disk once the moves begin ---

TEST(InstallDisks, ARecordThatCannotBeWrittenOnceTheMovesBeginLeavesTheInstallFailedAndTheTargetAsItWas) {
    // Every write of the record makes a new file in the target's staging folder, and once the
    // record says Moving nothing else makes a file: through the seams each such step fails as on
    // a full disk; for real, the world's own small tmpfs is filled up to its last block as the
    // moves begin.
    struct Case {
        const char* title;
        WorldKind kind;
        bool fillForReal;
    };
    const Case cases[] = {
        {"one file system, through the seams", WorldKind::Plain, false},
        {"one file system, filled up", WorldKind::Plain, true},
        {"linked onto a second, through the seams", WorldKind::Linked, false},
        {"linked onto a second, filled up", WorldKind::Linked, true},
    };
    {
        // Filled up for real, any other disk than a small one of the world's own would be too.
        const InstallWorld probe(WorldKind::Linked);
        if (!probe.ready() || !probe.ownDisk().mounted()) GTEST_SKIP() << "no small disk: " << probe.ownDisk().whyNot();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const WorldStates states(c.kind);
        InstallWorld w(c.kind);
        ASSERT_TRUE(w.ready() && w.ownDisk().mounted());
        const std::string filler = fs::path(w.target()).parent_path() / "filler";
        bool full = false;
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
            if (kind == InstallStepKind::BackgroundSync || !pastStaging(w.target())) return 0;
            if (c.fillForReal) {
                if (!full) full = varnu::test::fillUp(filler);
                return 0;
            }
            if (kind != InstallStepKind::CreateFile) return 0;
            full = true;
            return ENOSPC;
        });
        ASSERT_TRUE(full) << "the disk never filled up";
        fs::remove(filler);
        EXPECT_FALSE(result.ok);
        const Snapshot failed = w.snapshot();
        EXPECT_TRUE(failed == states.before) << "the target changed:" << differences(failed, states.before);

        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_NE(other.notice, finishedNotice(w.target()));
        EXPECT_TRUE(other.ok) << other.error;
        const Snapshot world = w.snapshot();
        EXPECT_TRUE(world == states.otherOverBefore) << "more than the other pack is new:"
                                                     << differences(world, states.otherOverBefore);
    }
}

// --- A second disk away ---

TEST(InstallDisks, AStagingAreaOnADiskThatIsAwayStopsTheNextInstallUntilItIsBack) {
    // The Linked world's pack stages two files on the second disk and moves them in there last.
    // Cut off while they are staged there, or once both are in place, the second disk then goes
    // away: unmounted (a real ext4 disk, which may come back under another device), or the link
    // to it re-pointed at an empty folder. The next install cannot reach the staging folder there:
    // it stops, changes nothing and says how to end the install by hand should the disk never come
    // back; once the disk is back, the next one settles the cut-off install whole.
    struct Case {
        const char* title;
        bool duringTheMoves;
        bool unmount;  // else the link is re-pointed
    };
    const Case cases[] = {
        {"staging, link re-pointed", false, false},
        {"moved in, link re-pointed", true, false},
        {"staging, unmounted", false, true},
        {"moved in, unmounted", true, true},
    };
    const WorldStates states(WorldKind::Linked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WorldDisks disks;
        if (c.unmount) disks.second = ext4Disks();
        InstallWorld w(WorldKind::Linked, disks);
        if (!w.ready()) GTEST_SKIP() << w.whyNot();
        const std::string second = w.secondFileSystem();
        ASSERT_TRUE(installKilledInChild(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
            if (kind == InstallStepKind::BackgroundSync) return 0;
            const bool there = c.duringTheMoves
                                   ? recordedPhase(w.target()) == InstallPhase::Moving && fs::exists(w.path("link/c/made.bin"))
                                   : filesBelow(second, stagingFolderOn(second)) == 3;  // its token, and both
            if (there) ::raise(SIGKILL);
            return 0;
        }));
        const std::string staging = stagingFolderOn(second);
        ASSERT_FALSE(staging.empty());

        if (c.unmount) {
            ASSERT_TRUE(w.secondDisk()->unmount());
        } else {
            fs::create_directory(fs::path(w.target()).parent_path() / "elsewhere");
            ASSERT_TRUE(pointLink(w.path("link"), "../elsewhere"));
        }
        const Snapshot away = w.snapshot();
        const PackResult refused = installWatched(w.otherPack(), w.target());
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(contains(refused.error, w.path("link/" + staging)) || contains(refused.error, second + "/" + staging))
            << "does not name the staging folder on the second disk: " << refused.error;
        EXPECT_TRUE(contains(refused.error, "Should it never be reachable again, end that install by hand: " +
                                                w.path(kInstallStagingFolder) + " keeps"))
            << "names no way out: " << refused.error;
        const Snapshot afterRefusal = w.snapshot();
        EXPECT_TRUE(afterRefusal == away) << "changed what it found:" << differences(afterRefusal, away);
        EXPECT_TRUE(recordedPhase(w.target()).has_value()) << "the record is gone";

        if (c.unmount) {
            ASSERT_TRUE(w.secondDisk()->mountAgain()) << w.secondDisk()->whyNot();
        } else {
            ASSERT_TRUE(pointLink(w.path("link"), "../small"));
            fs::remove(fs::path(w.target()).parent_path() / "elsewhere");
        }
        const PackResult settled = installWatched(w.otherPack(), w.target());
        expectUndoneBy(settled, w, states);
        if (c.duringTheMoves) {
            EXPECT_EQ(settled.notice, undoneNotice(w.target()));
        }
    }
}

// --- exFAT through FUSE ---

namespace {

/// The worlds on exFAT: lying on it, or on a tmpfs with a link onto a folder of it.
enum class OnExfat { Whole, Linked };

// Names the worlds in the names of the tests.
void PrintTo(OnExfat on, std::ostream* out) { *out << (on == OnExfat::Whole ? "OnExfat" : "LinkedOntoExfat"); }

using ExfatParam = std::tuple<OnExfat, unsigned>;

std::string exfatName(const ::testing::TestParamInfo<ExfatParam>& info) {
    return std::string(std::get<0>(info.param) == OnExfat::Whole ? "OnExfat" : "LinkedOntoExfat") + "_Shard" +
           std::to_string(std::get<1>(info.param));
}

/// One exFAT disk for the whole shard, each world in a folder of its own there.
class ExfatShard : public ::testing::TestWithParam<ExfatParam> {
protected:
    void SetUp() override {
        disk_ = std::make_unique<ExfatDisk>(dir_.mkdir("exfat"));
        if (!disk_->mounted()) GTEST_SKIP() << disk_->whyNot();
    }

    WorldKind kind() const { return std::get<0>(GetParam()) == OnExfat::Whole ? WorldKind::Plain : WorldKind::Linked; }
    unsigned shard() const { return std::get<1>(GetParam()); }
    WorldDisks disks() const {
        WorldDisks disks;
        (std::get<0>(GetParam()) == OnExfat::Whole ? disks.own : disks.second) = foldersOf(*disk_);
        return disks;
    }

    TempDir dir_;
    std::unique_ptr<ExfatDisk> disk_;
};

}  // namespace

TEST_P(ExfatShard, AKillBeforeTheMovesOrAfterFinishingIsSettledWithNoPersonNeeded) {
    const WorldStates states(kind());
    PhaseSteps phases;
    {
        const InstallWorld probe(kind(), disks());
        ASSERT_TRUE(probe.ready()) << probe.whyNot();
        phases = phaseStepsOf(probe);
    }
    ASSERT_GT(phases.movesBegin, 0u);
    ASSERT_GT(phases.finished, phases.movesBegin);
    std::vector<uint64_t> steps = stepsFrom(1, phases.movesBegin);
    for (const uint64_t k : stepsFrom(phases.finished, phases.last)) steps.push_back(k);
    for (const uint64_t k : shardOf(steps, shard())) {
        SCOPED_TRACE("killed before step " + std::to_string(k));
        InstallWorld w(kind(), disks());
        ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k));
        const PackResult other = installWatched(w.otherPack(), w.target());
        if (k <= phases.movesBegin) {
            expectUndoneBy(other, w, states);
        } else {
            expectFinishedBy(other, w, states);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InstallDisks, ExfatShard,
                         ::testing::Combine(::testing::Values(OnExfat::Whole, OnExfat::Linked), ::testing::Range(0u, kShards)),
                         exfatName);

TEST(InstallDisksExfat, AKillIsSettledWithNoPersonNeededAfterTheDiskWasPluggedInAgain) {
    // Unplugged and plugged in again, the disk hands out its inode numbers anew.
    WorldDisks disks;
    disks.own = varnu::test::exfatDisks();
    PhaseSteps phases;
    {
        const InstallWorld probe(WorldKind::Plain, disks);
        if (!probe.ready()) GTEST_SKIP() << probe.whyNot();
        phases = phaseStepsOf(probe);
    }
    const WorldStates states;
    ASSERT_GT(phases.finished, phases.movesBegin);
    for (const uint64_t k : {phases.movesBegin / 2, phases.movesBegin, phases.finished, phases.last}) {
        SCOPED_TRACE("killed before step " + std::to_string(k));
        InstallWorld w(WorldKind::Plain, disks);
        ASSERT_TRUE(w.ready()) << w.whyNot();
        ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k));
        ASSERT_TRUE(w.ownDisk().unmount());
        ASSERT_TRUE(w.ownDisk().mountAgain()) << w.ownDisk().whyNot();
        const PackResult other = installWatched(w.otherPack(), w.target());
        if (k <= phases.movesBegin) {
            expectUndoneBy(other, w, states);
        } else {
            expectFinishedBy(other, w, states);
        }
    }
}

TEST(InstallDisksExfat, AKillOnceEveryFileIsInPlaceIsUndoneOrSaysItHadNotFinished) {
    // Cut off as the record is about to say Finished: every file is in place, but the install is
    // not done until the record says so. The next install undoes it, or stops and tells a person
    // what to do: then it changes nothing, names where the install's files wait, and says that
    // the install had not finished, so that putting back what it replaced is what undoing it
    // means.
    TempDir dir;
    ExfatDisk disk(dir.mkdir("exfat"));
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const WorldStates states;
    WorldDisks disks;
    disks.own = foldersOf(disk);
    InstallWorld w(WorldKind::Plain, disks);
    ASSERT_TRUE(w.ready()) << w.whyNot();
    ASSERT_TRUE(installKilledInChild(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (kind == InstallStepKind::CreateFile && recordedPhase(w.target()) == InstallPhase::Moving) ::raise(SIGKILL);
        return 0;
    }));
    const Snapshot cutOff = w.snapshot();
    ASSERT_TRUE(without(cutOff, "target/.varnu-install/") == states.after) << "not every file in place";

    const PackResult other = installWatched(w.otherPack(), w.target());
    if (other.ok) {
        // Settled by itself: as any cut before the record said Finished, by undoing it.
        expectUndoneBy(other, w, states);
        EXPECT_EQ(other.notice, undoneNotice(w.target()));
        return;
    }
    const Snapshot world = w.snapshot();
    EXPECT_TRUE(world == cutOff) << "changed what it found:" << differences(world, cutOff) << "; " << other.error;
    EXPECT_TRUE(contains(other.error, w.path(kInstallStagingFolder))) << other.error;
    EXPECT_TRUE(contains(other.error, "The install had not finished.")) << other.error;
}

// --- NTFS through ntfs-3g: files moved in as second names ---

namespace {

/// Worlds in folders of an NTFS disk of the test's.
WorldDisks onNtfs(const MountedDisk& disk) {
    WorldDisks disks;
    disks.own = foldersOf(disk);
    return disks;
}

/// Whether a step of `kind` about to be taken in `target` removes a name once the moves have
/// begun: on NTFS only a file's first name, once it has its second.
bool removesAName(const std::string& target, InstallStepKind kind) {
    return kind == InstallStepKind::Unlink && recordedPhase(target) == InstallPhase::Moving;
}

/// After the other pack was installed over an install on NTFS cut off (or failed) during its
/// moves: it was undone, with `notice`, but for the folders it made, which a later run cannot
/// prove its own on a drive that gives no stamps, and leaves (empty).
void expectUndoneOnNtfsBy(const PackResult& other, const InstallWorld& w, const WorldStates& states,
                          const std::string& notice) {
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.notice, notice);
    Snapshot world = w.snapshot();
    for (auto it = world.begin(); it != world.end();) {
        it = it->second == bytesOf("<folder>") ? world.erase(it) : std::next(it);
    }
    EXPECT_TRUE(world == states.otherOverBefore) << "not as before with the other pack:"
                                                 << differences(world, states.otherOverBefore);
}

/// The step between the two names of the first file an install of `w`'s pack moves in: its first
/// name's removal.
uint64_t firstFilesSecondNameStep(const InstallWorld& w) {
    uint64_t found = 0;
    installWatched(w.pack(), w.target(), [&](uint64_t step, InstallStepKind kind) {
        if (found == 0 && removesAName(w.target(), kind)) found = step;
        return 0;
    });
    return found;
}

}  // namespace

TEST(InstallDisksNtfs, AKillAtAnyStepIsSettledOrChangesNothingAndOneBetweenTheFirstFilesTwoNamesIsSettled) {
    // The drive keeps neither birth times nor generations, so a file at its path is not proved
    // the install's by a later run: killed once files are in place, the next install may stop and
    // change nothing. But killed between the two names of the first file, that file stands at its
    // path and in its bucket: the next install proves the two one file and undoes it by itself.
    TempDir dir;
    varnu::test::NtfsDisk disk(dir.mkdir("ntfs"));
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const WorldStates states;
    PhaseSteps phases;
    uint64_t betweenNames = 0;
    {
        const InstallWorld probe(WorldKind::Plain, onNtfs(disk));
        ASSERT_TRUE(probe.ready()) << probe.whyNot();
        phases = phaseStepsOf(probe);
        const InstallWorld second(WorldKind::Plain, onNtfs(disk));
        betweenNames = firstFilesSecondNameStep(second);
    }
    ASSERT_GT(betweenNames, phases.movesBegin);
    ASSERT_LT(betweenNames, phases.finished);
    std::vector<uint64_t> steps = stepsFrom(1, phases.last, kSanitizedStride);
    if ((betweenNames - 1) % kSanitizedStride != 0) steps.push_back(betweenNames);
    for (const uint64_t k : steps) {
        SCOPED_TRACE("killed before step " + std::to_string(k));
        InstallWorld w(WorldKind::Plain, onNtfs(disk));
        ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k));
        const Snapshot cutOff = w.snapshot();
        const PackResult other = installWatched(w.otherPack(), w.target());
        if (k >= phases.finished) {
            expectFinishedBy(other, w, states);
        } else if (k <= phases.movesBegin) {
            expectUndoneBy(other, w, states);
        } else if (k == betweenNames || other.ok) {
            expectUndoneOnNtfsBy(other, w, states, undoneNotice(w.target()));
        } else {
            const Snapshot world = w.snapshot();
            EXPECT_TRUE(world == cutOff) << "changed what it found:" << differences(world, cutOff);
            EXPECT_TRUE(contains(other.error, "The install had not finished.")) << other.error;
        }
    }
}

TEST(InstallDisksNtfs, AFileTheUndoPutsBackCutBetweenItsTwoNamesIsBackAndTheNextInstallEndsTheUndo) {
    // The first file's move in fails, once the user's file it replaces is moved aside. The undo
    // puts that one back as a second name, and is killed, or fails, before the name in its bucket
    // goes: the user's file is at its path again. The next install proves the two names one file
    // and ends the undo.
    TempDir dir;
    varnu::test::NtfsDisk disk(dir.mkdir("ntfs"));
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const WorldStates states;
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "failed");
        InstallWorld w(WorldKind::Plain, onNtfs(disk));
        ASSERT_TRUE(w.ready()) << w.whyNot();
        // The pack's file moved in once the user's is aside: that move fails.
        bool failed = false;
        const StepWatcher watcher = [&](uint64_t, InstallStepKind kind) {
            if (!failed && kind == InstallStepKind::Rename && recordedPhase(w.target()) == InstallPhase::Moving &&
                !fs::exists(w.path("keep.txt"))) {
                failed = true;
                return EIO;
            }
            if (!failed || !removesAName(w.target(), kind)) return 0;
            if (killed) ::raise(SIGKILL);
            return EIO;
        };
        if (killed) {
            ASSERT_TRUE(installKilledInChild(w.pack(), w.target(), watcher));
        } else {
            const PackResult result = installWatched(w.pack(), w.target(), watcher);
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(contains(result.error, "undoing the install failed")) << result.error;
        }
        EXPECT_EQ(varnu::readFileBytes(w.path("keep.txt")), bytesOf("kept"));
        // Killed in the undo, the record never came to say the install failed.
        expectUndoneOnNtfsBy(installWatched(w.otherPack(), w.target()), w, states, undoneNotice(w.target(), !killed));
    }
}

TEST(InstallDisksNtfs, AFileWhoseStagingNameCannotBeRemovedIsTakenOffItsPathByTheUndo) {
    // The first file's staging name cannot be removed once it has its name at its path: the move
    // fails, and the undo finds the file under both names, takes it off its path and puts the
    // user's file back.
    TempDir dir;
    varnu::test::NtfsDisk disk(dir.mkdir("ntfs"));
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const WorldStates states;
    InstallWorld w(WorldKind::Plain, onNtfs(disk));
    ASSERT_TRUE(w.ready()) << w.whyNot();
    bool failed = false;
    const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (failed || !removesAName(w.target(), kind)) return 0;
        failed = true;
        return EIO;
    });
    ASSERT_TRUE(failed);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(contains(result.error, w.path("keep.txt"))) << result.error;
    EXPECT_FALSE(contains(result.error, "undoing")) << result.error;
    const Snapshot world = w.snapshot();
    EXPECT_TRUE(world == states.before) << "not as before:" << differences(world, states.before);
}

// --- A power cut ---

namespace {

/// The worlds cut off by a power cut: one with a pack that syncs its files one by one, one whose
/// pack syncs the whole file system, staged on threads. The steps of the second are sampled.
using PowerCutParam = std::tuple<WorldKind, unsigned>;
constexpr uint64_t kCrowdedStride = 5;

std::string powerCutName(const ::testing::TestParamInfo<PowerCutParam>& info) {
    return std::string(std::get<0>(info.param) == WorldKind::Plain ? "SyncedOneByOne" : "SyncedWhole") + "_Shard" +
           std::to_string(std::get<1>(info.param));
}

/// A world on an ext4 disk of its own: only a whole file system can be cut off and mounted again.
class PowerCutShard : public ::testing::TestWithParam<PowerCutParam> {
protected:
    WorldKind kind() const { return std::get<0>(GetParam()); }
    unsigned shard() const { return std::get<1>(GetParam()); }
    static WorldDisks disks() {
        WorldDisks disks;
        disks.own = ext4Disks();
        return disks;
    }
};

}  // namespace

TEST_P(PowerCutShard, APowerCutBeforeTheMovesIsClearedAwayByTheNextInstall) {
    PhaseSteps phases;
    {
        const InstallWorld probe(kind(), disks());
        if (!probe.ready()) GTEST_SKIP() << probe.whyNot();
        phases = phaseStepsOf(probe);
    }
    const WorldStates states(kind());
    ASSERT_GT(phases.movesBegin, 0u);
    std::vector<uint64_t> steps;
    for (const uint64_t k : stepsFrom(1, phases.movesBegin)) {
        if (kind() != WorldKind::Crowded || k % kCrowdedStride == 0 || k == phases.movesBegin) steps.push_back(k);
    }
    for (const uint64_t k : shardOf(steps, shard())) {
        SCOPED_TRACE("power cut before step " + std::to_string(k));
        InstallWorld w(kind(), disks());
        ASSERT_TRUE(w.ready()) << w.whyNot();
        auto& disk = dynamic_cast<Ext4Disk&>(w.ownDisk());
        ASSERT_TRUE(installKilledInChild(
            w.pack(), w.target(),
            [&](uint64_t step, InstallStepKind) {
                if (step == k) {
                    disk.powerCut();
                    ::raise(SIGKILL);
                }
                return 0;
            },
            w.threads()));
        ASSERT_TRUE(disk.unmount());
        ASSERT_TRUE(disk.mountAgain()) << disk.whyNot();
        expectUndoneBy(installWatched(w.otherPack(), w.target(), {}, w.threads()), w, states);
    }
}

INSTANTIATE_TEST_SUITE_P(InstallDisks, PowerCutShard,
                         ::testing::Combine(::testing::Values(WorldKind::Plain, WorldKind::Crowded),
                                            ::testing::Range(0u, kShards)),
                         powerCutName);

// --- Another program's file met by the undo ---

TEST(InstallDisks, AnUndoKeepsTheFileAnotherProgramPutWhereTheInstallHadPutOne) {
    // The last move fails; as the undo begins, another program puts a file of its own (written
    // beside, renamed over) where the install had put one: a file the pack added, or one that
    // replaced the user's. That file stays; the install fails and says where its copies wait; and
    // nothing of the user's is lost.
    const WorldStates states;
    for (const std::string relative : {"new/a.bin", "keep.txt"}) {
        SCOPED_TRACE(relative);
        InstallWorld w;
        // The last move: the one taken once the pack's other files are in place.
        const auto othersInPlace = [&] {
            return varnu::readFileBytes(w.path("keep.txt")) == bytesOf("replaced") && fs::exists(w.path("new/a.bin")) &&
                   fs::exists(w.path("new/deeper/b.bin"));
        };
        bool failed = false, put = false;
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
            if (kind == InstallStepKind::BackgroundSync) return 0;
            if (failed && !put) {
                put = varnu::writeFileBytes(w.path(relative + ".theirs"), "theirs", 6) &&
                      ::rename(w.path(relative + ".theirs").c_str(), w.path(relative).c_str()) == 0;
            }
            const bool move = kind == InstallStepKind::Link || kind == InstallStepKind::Rename;
            if (!failed && move && recordedPhase(w.target()) == InstallPhase::Moving && othersInPlace()) {
                failed = true;
                return EIO;
            }
            return 0;
        });
        ASSERT_TRUE(put) << "the undo never began";
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(varnu::readFileBytes(w.path(relative)), bytesOf("theirs"));
        EXPECT_TRUE(contains(result.error, w.path(kInstallStagingFolder))) << result.error;
        const Snapshot world = w.snapshot();
        for (const auto& [key, bytes] : states.before) {
            bool kept = false;
            for (const auto& [where, held] : world) kept = kept || held == bytes;
            EXPECT_TRUE(kept) << "the user's " << key << " is lost";
        }
    }
}

// --- A link re-pointed while an install runs ---

namespace {

class RepointedShard : public Shard {};

}  // namespace

TEST_P(RepointedShard, ALinkRepointedAtAnyStepNeverLeadsThePacksFilesIntoTheOtherFolder) {
    // Another folder on the second file system holds a file where the pack puts one through the
    // link. Re-pointed there after the install's plan followed it (the lock is the first step),
    // the link must not lead anything of the install there: the install ends whole where the link
    // first led, or fails undone, or stops and says where its files wait.
    {
        const InstallWorld probe(WorldKind::Linked);
        if (!probe.ready()) GTEST_SKIP() << probe.whyNot();
    }
    const WorldStates states(WorldKind::Linked);
    const uint64_t steps = varnu::test::stepsOf(WorldKind::Linked);
    ASSERT_GT(steps, 2u);
    for (const uint64_t k : shardOf(stepsFrom(2, steps), GetParam())) {
        SCOPED_TRACE("re-pointed before step " + std::to_string(k));
        InstallWorld w(WorldKind::Linked);
        ASSERT_TRUE(w.ready()) << w.whyNot();
        const std::string other = w.secondFileSystem() + "/other";
        ASSERT_TRUE(fs::create_directories(other + "/b") && varnu::writeFileBytes(other + "/b/old.bin", "theirs", 6));
        const Snapshot theirs = treeSnapshot(other);
        bool repointed = false;
        uint64_t touchedAt = 0;  // the first step before which the other folder was found changed
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t step, InstallStepKind kind) {
            if (kind == InstallStepKind::BackgroundSync) return 0;
            if (repointed && touchedAt == 0 && treeSnapshot(other) != theirs) touchedAt = step;
            if (step == k) repointed = pointLink(w.path("link"), "../small/other");
            return 0;
        });
        ASSERT_TRUE(repointed);
        EXPECT_EQ(touchedAt, 0u) << "the other folder changed before this step";
        EXPECT_EQ(treeSnapshot(other), theirs) << result.error;

        // The rest of the world, the link as it first was.
        ASSERT_TRUE(pointLink(w.path("link"), "../small"));
        const Snapshot world = without(w.snapshot(), "small/other/");
        if (result.ok) {
            EXPECT_TRUE(world == states.after) << "installed, but not whole:" << differences(world, states.after);
        } else if (world != states.before) {
            EXPECT_TRUE(contains(result.error, kInstallStagingFolder))
                << "neither undone nor said so:" << differences(world, states.before) << "; " << result.error;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InstallDisks, RepointedShard, ::testing::Range(0u, kShards));

// --- A failed sync after the moves of a large pack, and a kill in what follows ---

namespace {

class CrowdedSyncShard : public Shard {};

// The undo and the clean-up of a crowded pack take a few hundred steps, each a world of its own.
constexpr unsigned kCrowdedShards = 8;

/// Fails the first sync once the moves of a crowded world's pack have begun (a sync of each file
/// system) and kills the process before the `killAt`-th step after it (none when 0); counts those
/// steps.
class FailedSyncThenKill {
public:
    FailedSyncThenKill(const InstallWorld& w, uint64_t killAt) : firstAdded_(w.path(w.added().front())), killAt_(killAt) {}

    int operator()(uint64_t, InstallStepKind kind) {
        if (kind == InstallStepKind::BackgroundSync) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) {
            if (++after_ == killAt_) ::raise(SIGKILL);
            return 0;
        }
        moved_ = moved_ || fs::exists(firstAdded_);
        if (!moved_ || kind != InstallStepKind::Sync) return 0;
        failed_ = true;
        return EIO;
    }

    bool failed() const { return failed_; }
    uint64_t stepsAfter() const { return after_; }

private:
    std::string firstAdded_;
    uint64_t killAt_;
    std::mutex mutex_;
    bool moved_ = false, failed_ = false;
    uint64_t after_ = 0;
};

}  // namespace

TEST_P(CrowdedSyncShard, AFailedSyncAfterTheMovesAndAKillInWhatFollowsNeverBlockTheTarget) {
    const WorldStates states(WorldKind::Crowded);
    uint64_t after = 0;
    {
        InstallWorld probe(WorldKind::Crowded);
        auto watcher = std::make_shared<FailedSyncThenKill>(probe, 0);
        const PackResult result =
            installWatched(probe.pack(), probe.target(), [watcher](uint64_t s, InstallStepKind k) { return (*watcher)(s, k); },
                           probe.threads());
        ASSERT_TRUE(watcher->failed()) << "no sync followed the moves";
        EXPECT_FALSE(result.ok);
        after = watcher->stepsAfter();
    }
    ASSERT_GT(after, 0u);
    for (const uint64_t j : shardOf(stepsFrom(1, after, kSanitizedStride), GetParam(), kCrowdedShards)) {
        SCOPED_TRACE("killed at step " + std::to_string(j) + " after the failed sync");
        InstallWorld w(WorldKind::Crowded);
        const bool killed = installKilledInChild(
            w.pack(), w.target(),
            [watcher = std::make_shared<FailedSyncThenKill>(w, j)](uint64_t s, InstallStepKind k) { return (*watcher)(s, k); },
            w.threads());
        // A run may end a step or two sooner than the probe (its threads met the last steps in
        // another order): its last steps never come, and it ends whole.
        ASSERT_TRUE(killed || j + w.threads() - 1 > after);
        expectUndoneBy(installWatched(w.otherPack(), w.target(), {}, w.threads()), w, states, true);
    }
}

INSTANTIATE_TEST_SUITE_P(InstallDisks, CrowdedSyncShard, ::testing::Range(0u, kCrowdedShards));
