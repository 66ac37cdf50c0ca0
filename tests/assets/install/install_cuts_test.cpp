// Installs cut off at every step that changes the file system, by a kill or by a failure, and
// the next install, which settles what they left: every user file ends either as it was or as
// the pack has it, never a mix and never lost, and nothing of the install's own is left. Also
// when the file system came back under another device number before the next install, when the
// user put files of their own where the install's had stood and the system gave them the same
// inode numbers, for packs past the files synced one by one, staged and moved on threads, and on
// overlays whose files lie in the lower layer.
//
// Each table is split by world and into shards of its steps (step k in shard k % kShards), every
// shard a test of its own, so that the shards run side by side.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "assets/install/install_journal.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::cutOffInstall;
using varnu::test::finishedNotice;
using varnu::test::InstallWorld;
using varnu::test::kSanitizedStride;
using varnu::test::realPathOf;
using varnu::test::installWatched;
using varnu::test::Snapshot;
using varnu::test::stepsOf;
using varnu::test::undoneNotice;
using varnu::test::without;
using varnu::test::WorldKind;
using varnu::test::WorldStates;

namespace {

constexpr unsigned kShards = 4;

/// After the other pack was installed over an install that was cut off: the earlier install was
/// settled to one whole state, the one the notice names, and the other pack went in over it.
/// Without a notice nothing was left to settle but the install's own empty staging folder: cut
/// off before its record was written, or after it was removed at the very end. An install that
/// failed before it was cut off may have come to record that it failed, and is called so.
void expectSettled(const InstallWorld& w, const PackResult& other, const WorldStates& states, Snapshot world = {},
                   bool failedFirst = false) {
    EXPECT_TRUE(other.ok) << other.error;
    if (world.empty()) world = w.snapshot();
    if (other.notice == finishedNotice(w.target())) {
        EXPECT_TRUE(world == states.otherOverAfter) << other.notice;
    } else if (other.notice == undoneNotice(w.target()) ||
               (failedFirst && other.notice == undoneNotice(w.target(), true))) {
        EXPECT_TRUE(world == states.otherOverBefore) << other.notice;
    } else {
        EXPECT_EQ(other.notice, "");
        EXPECT_TRUE(world == states.otherOverBefore || world == states.otherOverAfter) << "no notice";
    }
}

/// How the install after a cut reads identities in the world it is given.
using IdentitiesAfterCut = std::function<IdentityReader(const InstallWorld&)>;

IdentityReader asTheSystemReads(const InstallWorld&) { return readIdentity; }

/// Installs the world's pack cut off before step `k` of `steps`. On several threads a run may end
/// a step or two sooner than the run that counted them (its threads met the last steps in another
/// order), so the last few may never come: such a run ends whole, which the checks take as well.
void cutOff(const InstallWorld& w, uint64_t k, uint64_t steps) {
    const bool cut = cutOffInstall(w.pack(), w.target(), k, 0, w.threads());
    ASSERT_TRUE(cut || k + 2 * (w.threads() - 1) > steps);
}

/// Cuts the world's pack off before step `k` of `steps`, twice: the pack installed again then
/// ends as a whole install would, and the other pack installed then finds the cut-off one
/// settled. Both read identities as `identities` has it for the cut-off world.
void expectKillSettled(WorldKind kind, const WorldStates& states, uint64_t k, uint64_t steps,
                       const IdentitiesAfterCut& identities) {
    {
        InstallWorld w(kind);
        ASSERT_NO_FATAL_FAILURE(cutOff(w, k, steps));
        const PackResult again = installWatched(w.pack(), w.target(), {}, w.threads(), identities(w));
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(w.snapshot(), states.after);
    }
    InstallWorld w(kind);
    ASSERT_NO_FATAL_FAILURE(cutOff(w, k, steps));
    expectSettled(w, installWatched(w.otherPack(), w.target(), {}, w.threads(), identities(w)), states);
}

// --- A remount: the device numbers change, nothing else ---

/// Any device number the system hands out is far from this one's sums.
constexpr uint64_t kDeviceShift = uint64_t(1) << 40;

/// A device number as readIdentity gives it.
uint64_t deviceOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return (uint64_t(major(status.st_dev)) << 32) | minor(status.st_dev);
}

/// Reads identities as the system does, but as if the file system of `device` (every one when
/// none) had come back under another device number.
IdentityReader remountedReader(std::optional<uint64_t> device) {
    return [device](int folderFd, const std::string& name, FileIdentity& identity) {
        if (!readIdentity(folderFd, name, identity)) return false;
        if (identity.exists() && (!device || identity.device == *device)) identity.device += kDeviceShift;
        return true;
    };
}

/// The world remounted: the second file system alone where there is one, else the world's.
IdentityReader remounted(const InstallWorld& w) {
    const std::string second = w.secondFileSystem();
    return remountedReader(second.empty() ? std::nullopt : std::optional<uint64_t>(deviceOf(second)));
}

// --- An inode number used again ---

/// Reads identities as the system does, but gives the file at each real path of `inodes` that
/// inode number: the number of a file removed there, which the system gave the next file made.
IdentityReader reusingInodes(std::map<std::string, uint64_t> inodes) {
    return [inodes = std::move(inodes)](int folderFd, const std::string& name, FileIdentity& identity) {
        if (!readIdentity(folderFd, name, identity)) return false;
        const auto reused = inodes.find(realPathOf(folderFd, name));
        if (identity.exists() && reused != inodes.end()) identity.inode = reused->second;
        return true;
    };
}

/// What the user put where the pack adds files.
struct UsersFiles {
    std::vector<std::string> written;      // relative to the target
    std::vector<std::string> keys;         // the same, as snapshot keys
    std::map<std::string, uint64_t> inodes;  // real path -> inode number of the file removed there
};

/// At every path the world's pack adds a file, where a file stands: removes it and writes "mine"
/// there; where nothing stands but its folder does, writes "mine" there.
UsersFiles writeUsersFiles(const InstallWorld& w) {
    UsersFiles user;
    for (const std::string& relative : w.added()) {
        const std::string path = w.path(relative);
        struct stat standing {};
        const bool stood = ::lstat(path.c_str(), &standing) == 0;
        if (!stood && !fs::is_directory(fs::path(path).parent_path())) continue;
        if (stood) fs::remove(path);
        if (!varnu::writeFileBytes(path, "mine", 4)) ADD_FAILURE() << "cannot write " << path;
        user.written.push_back(relative);
        user.keys.push_back(w.snapshotKey(relative));
        if (stood) user.inodes[fs::canonical(path).string()] = standing.st_ino;
    }
    return user;
}

/// `snapshot` with the user's files in it.
Snapshot withUsersFiles(Snapshot snapshot, const UsersFiles& user) {
    for (const std::string& key : user.keys) snapshot[key] = bytesOf("mine");
    return snapshot;
}

// --- The shards ---

const char* nameOf(WorldKind kind) {
    switch (kind) {
        case WorldKind::Plain: return "OneFileSystem";
        case WorldKind::Linked: return "LinkedOntoASecond";
        case WorldKind::Crowded: return "PastTheSyncedOneByOne";
        case WorldKind::Overlay: return "OverlayLowerLayer";
        case WorldKind::OverlayOnTwo: return "OverlayLowerLayerOnASecond";
    }
    return "";
}

using ShardParam = std::tuple<WorldKind, unsigned>;

std::string shardName(const ::testing::TestParamInfo<ShardParam>& info) {
    return std::string(nameOf(std::get<0>(info.param))) + "_Shard" + std::to_string(std::get<1>(info.param));
}

/// One table's steps k with k % kShards == shard, in one world.
class CutShard : public ::testing::TestWithParam<ShardParam> {
protected:
    void SetUp() override {
        const InstallWorld probe(kind());
        if (!probe.ready()) GTEST_SKIP() << probe.whyNot();
    }

    WorldKind kind() const { return std::get<0>(GetParam()); }
    /// The first step this shard cuts (steps count from 1); it cuts every kShards-th from there.
    uint64_t first() const {
        const unsigned shard = std::get<1>(GetParam());
        return shard == 0 ? kShards : shard;
    }
};

/// The tables run in every world.
class InstallCuts : public CutShard {};
/// The tables run on one file system and over a link onto a second.
class InstallCutsOneOrTwo : public CutShard {};
/// The tables run on one file system.
class InstallCutsOne : public CutShard {};

}  // namespace

namespace varnu::test {

// Names the worlds in the names of the tests.
void PrintTo(WorldKind kind, std::ostream* out) { *out << nameOf(kind); }

}  // namespace varnu::test

TEST_P(InstallCuts, AKillAtAnyStepIsSettledByTheNextInstall) {
    const WorldStates states(kind());
    const uint64_t steps = stepsOf(kind());
    ASSERT_GT(steps, 30u);
    // The crowded world's hundreds of steps, each a world of its own, cost the most.
    const uint64_t stride = kind() == WorldKind::Crowded ? kSanitizedStride : 1;
    for (uint64_t k = first(); k <= steps; k += kShards * stride) {
        SCOPED_TRACE("killed before step " + std::to_string(k));
        expectKillSettled(kind(), states, k, steps, asTheSystemReads);
    }
}

TEST_P(InstallCutsOneOrTwo, AKillAtAnyStepIsSettledAfterARemount) {
    const WorldStates states(kind());
    const uint64_t steps = stepsOf(kind());
    for (uint64_t k = first(); k <= steps; k += kShards) {
        SCOPED_TRACE("killed before step " + std::to_string(k));
        expectKillSettled(kind(), states, k, steps, remounted);
    }
}

TEST_P(InstallCutsOneOrTwo, AFileOfTheUsersThatTookAnInstalledFilesInodeNumberIsKept) {
    const WorldStates states(kind());
    const uint64_t steps = stepsOf(kind());
    for (uint64_t k = first(); k <= steps; k += kShards) {
        SCOPED_TRACE("killed before step " + std::to_string(k));
        InstallWorld w(kind());
        ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k));
        const UsersFiles user = writeUsersFiles(w);
        ASSERT_FALSE(user.written.empty());
        const PackResult other = installWatched(w.otherPack(), w.target(), {}, 1, reusingInodes(user.inodes));
        EXPECT_TRUE(other.ok) << other.error;
        for (const std::string& relative : user.written) {
            EXPECT_EQ(varnu::readFileBytes(w.path(relative)), bytesOf("mine")) << relative;
        }
        const Snapshot world = w.snapshot();
        if (other.notice == finishedNotice(w.target())) {
            EXPECT_TRUE(world == withUsersFiles(states.otherOverAfter, user)) << other.notice;
        } else if (other.notice == undoneNotice(w.target())) {
            EXPECT_TRUE(world == withUsersFiles(states.otherOverBefore, user)) << other.notice;
        } else {
            // Cut off before its record was written, or once every file was in place and the
            // record gone.
            EXPECT_EQ(other.notice, "");
            EXPECT_TRUE(world == withUsersFiles(states.otherOverBefore, user) ||
                        world == withUsersFiles(states.otherOverAfter, user))
                << "no notice";
        }
    }
}

TEST_P(InstallCutsOneOrTwo, AFailedStepAndAKillDuringWhatFollowsAreSettled) {
    const WorldStates states(kind());
    const uint64_t steps = stepsOf(kind());
    for (uint64_t f = first(); f <= steps; f += kShards) {
        SCOPED_TRACE("step " + std::to_string(f) + " failed");
        {
            // The failure alone: refused with the target as it was, or (in the clean-up, once
            // every file is in place) installed, what is left cleared by the next install.
            InstallWorld w(kind());
            const PackResult result =
                installWatched(w.pack(), w.target(), [f](uint64_t step, InstallStepKind) { return step == f ? EIO : 0; });
            if (!result.ok) {
                EXPECT_EQ(w.snapshot(), states.before) << result.error;
            }
            const PackResult other = installWatched(w.otherPack(), w.target());
            EXPECT_TRUE(other.ok) << other.error;
            EXPECT_EQ(w.snapshot(), result.ok ? states.otherOverAfter : states.otherOverBefore);
        }
        // Then a kill at each step that follows the failure: the undo, or the clean-up.
        const uint64_t taken = stepsOf(kind(), f);
        for (uint64_t k = f + 1; k <= taken; k += kSanitizedStride) {
            SCOPED_TRACE("killed before step " + std::to_string(k));
            InstallWorld w(kind());
            ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k, f));
            expectSettled(w, installWatched(w.otherPack(), w.target()), states, {}, true);
        }
    }
}

TEST_P(InstallCutsOne, AFolderFoundAtAMembersPathIsNeverTouched) {
    const WorldStates states;
    const uint64_t steps = stepsOf();
    const auto makeFolder = [](const InstallWorld& w) {
        if (fs::exists(w.path("c.txt"))) return false;
        fs::create_directories(w.path("c.txt"));
        return varnu::writeFileBytes(w.path("c.txt/notes.txt"), "mine", 4);
    };
    for (uint64_t k = first(); k <= steps; k += kShards) {
        SCOPED_TRACE("folder made before step " + std::to_string(k));
        {
            // Made by another program while the install runs.
            InstallWorld w;
            bool made = false, beforeThePlan = false;
            const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t step, InstallStepKind kind) {
                if (step == k) {
                    made = makeFolder(w);
                    beforeThePlan = kind == InstallStepKind::TakeLock;
                }
                return 0;
            });
            EXPECT_EQ(result.ok, !made) << result.error;
            if (made) {
                EXPECT_EQ(result.error, beforeThePlan ? "A file and a folder would have the same name, so nothing was "
                                                        "installed: " + w.path("c.txt")
                                                      : "Cannot write " + w.path("c.txt") + ": File exists");
                EXPECT_EQ(without(w.snapshot(), "target/c.txt/"), states.before);
                EXPECT_EQ(varnu::readFileBytes(w.path("c.txt/notes.txt")), bytesOf("mine"));
            }
        }
        // Made by the user after an install that was cut off there, before the next one.
        InstallWorld w;
        ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k));
        if (!makeFolder(w)) continue;
        const PackResult other = installWatched(w.otherPack(), w.target());
        EXPECT_NE(other.notice, finishedNotice(w.target()));
        expectSettled(w, other, states, without(w.snapshot(), "target/c.txt/"));
        EXPECT_EQ(varnu::readFileBytes(w.path("c.txt/notes.txt")), bytesOf("mine"));
    }
}

TEST(InstallCutsFresh, AnInstallOverAFolderAtAMembersPathIsRefusedBeforeAnythingIsWritten) {
    InstallWorld w;
    fs::create_directories(w.path("c.txt"));
    ASSERT_TRUE(varnu::writeFileBytes(w.path("c.txt/notes.txt"), "mine", 4));
    const Snapshot before = w.snapshot();
    EXPECT_EQ(installWatched(w.pack(), w.target()).error,
              "A file and a folder would have the same name, so nothing was installed: " + w.path("c.txt"));
    EXPECT_EQ(w.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Shards, InstallCuts,
                         ::testing::Combine(::testing::Values(WorldKind::Plain, WorldKind::Linked, WorldKind::Crowded,
                                                              WorldKind::Overlay, WorldKind::OverlayOnTwo),
                                            ::testing::Range(0u, kShards)),
                         shardName);
INSTANTIATE_TEST_SUITE_P(Shards, InstallCutsOneOrTwo,
                         ::testing::Combine(::testing::Values(WorldKind::Plain, WorldKind::Linked),
                                            ::testing::Range(0u, kShards)),
                         shardName);
INSTANTIATE_TEST_SUITE_P(Shards, InstallCutsOne,
                         ::testing::Combine(::testing::Values(WorldKind::Plain), ::testing::Range(0u, kShards)),
                         shardName);
