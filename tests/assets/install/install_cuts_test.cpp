// Installs cut off at every step that changes the file system, by a kill or by a failure, and
// the next install, which settles what they left: every user file ends either as it was or as
// the pack has it, never a mix and never lost, and nothing of the install's own is left.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "assets/install/install_journal.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::cutOffInstall;
using varnu::test::InstallWorld;
using varnu::test::installWatched;
using varnu::test::Snapshot;
using varnu::test::stepsOf;
using varnu::test::WorldStates;

namespace {

std::string finished(const std::string& target) {
    return "An earlier install into " + target + " had been cut off; it has now been finished.";
}

std::string undone(const std::string& target) {
    return "An earlier install into " + target + " had been cut off; it has now been undone.";
}

/// After the other pack was installed over an install that was cut off: the earlier install was
/// settled to one whole state, the one the notice names, and the other pack went in over it.
/// Without a notice nothing was left to settle but the install's own empty staging folder: cut
/// off before its record was written, or after it was removed at the very end.
void expectSettled(const InstallWorld& w, const PackResult& other, const WorldStates& states, Snapshot world = {}) {
    EXPECT_TRUE(other.ok) << other.error;
    if (world.empty()) world = w.snapshot();
    if (other.notice == finished(w.target())) {
        EXPECT_TRUE(world == states.otherOverAfter) << other.notice;
    } else if (other.notice == undone(w.target())) {
        EXPECT_TRUE(world == states.otherOverBefore) << other.notice;
    } else {
        EXPECT_EQ(other.notice, "");
        EXPECT_TRUE(world == states.otherOverBefore || world == states.otherOverAfter) << "no notice";
    }
}

/// `snapshot` without what stands below `relative`.
Snapshot without(Snapshot snapshot, const std::string& relative) {
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        it = it->first.rfind(relative, 0) == 0 ? snapshot.erase(it) : std::next(it);
    }
    return snapshot;
}

}  // namespace

TEST(InstallCuts, AKillAtAnyStepIsSettledByTheNextInstall) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "with a link onto a second file system" : "on one file system");
        const InstallWorld probe(linked);
        if (!probe.ready()) {
            std::cout << "skipped the second file system: " << probe.whyNot() << "\n";
            continue;
        }
        const WorldStates states(linked);
        const uint64_t steps = stepsOf(linked);
        ASSERT_GT(steps, 30u);
        for (uint64_t k = 1; k <= steps; ++k) {
            SCOPED_TRACE("killed before step " + std::to_string(k));
            {
                InstallWorld w(linked);
                ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k));
                const PackResult again = installWatched(w.pack(), w.target());
                EXPECT_TRUE(again.ok) << again.error;
                EXPECT_EQ(w.snapshot(), states.after);
            }
            InstallWorld w(linked);
            ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k));
            expectSettled(w, installWatched(w.otherPack(), w.target()), states);
        }
    }
}

TEST(InstallCuts, AFailedStepAndAKillDuringWhatFollowsAreSettled) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "with a link onto a second file system" : "on one file system");
        if (!InstallWorld(linked).ready()) continue;
        const WorldStates states(linked);
        const uint64_t steps = stepsOf(linked);
        for (uint64_t f = 1; f <= steps; ++f) {
            SCOPED_TRACE("step " + std::to_string(f) + " failed");
            {
                // The failure alone: refused with the target as it was, or (in the clean-up, once
                // every file is in place) installed, what is left cleared by the next install.
                InstallWorld w(linked);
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
            const uint64_t taken = stepsOf(linked, f);
            for (uint64_t k = f + 1; k <= taken; ++k) {
                SCOPED_TRACE("killed before step " + std::to_string(k));
                InstallWorld w(linked);
                ASSERT_TRUE(cutOffInstall(w.pack(), w.target(), k, f));
                expectSettled(w, installWatched(w.otherPack(), w.target()), states);
            }
        }
    }
}

TEST(InstallCuts, AFolderFoundAtAMembersPathIsNeverTouched) {
    const WorldStates states;
    const uint64_t steps = stepsOf();
    const auto makeFolder = [](const InstallWorld& w) {
        if (fs::exists(w.path("c.txt"))) return false;
        fs::create_directories(w.path("c.txt"));
        return varnu::writeFileBytes(w.path("c.txt/notes.txt"), "mine", 4);
    };
    for (uint64_t k = 1; k <= steps; ++k) {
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
        EXPECT_NE(other.notice, finished(w.target()));
        expectSettled(w, other, states, without(w.snapshot(), "target/c.txt/"));
        EXPECT_EQ(varnu::readFileBytes(w.path("c.txt/notes.txt")), bytesOf("mine"));
    }
    // A fresh install over such a folder is refused before anything is written.
    InstallWorld w;
    ASSERT_TRUE(makeFolder(w));
    const Snapshot before = w.snapshot();
    EXPECT_EQ(installWatched(w.pack(), w.target()).error,
              "A file and a folder would have the same name, so nothing was installed: " + w.path("c.txt"));
    EXPECT_EQ(w.snapshot(), before);
}
