// What other programs, the user or a second install do to an install's files while it works or
// after it was cut off: an install that loses a staged file fails rather than reporting files
// it did not put in place, the undo takes back only the install's own files, two installs never
// interleave, and a record that cannot be read leaves everything where it is with a way out.

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "assets/install/install_settle.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::InstallWorld;
using varnu::test::installWatched;
using varnu::test::Snapshot;
using varnu::test::WorldStates;

namespace {

std::string staging(const InstallWorld& w, const std::string& relative) { return w.path(".varnu-install/" + relative); }

/// Installs `w`'s pack in a child killed as soon as keep.txt, which it replaces, is moved aside.
bool cutOffWithKeepAside(const InstallWorld& w) {
    const int code = varnu::test::runInChild([&] {
        installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind) {
            if (!fs::exists(w.path("keep.txt")) && fs::exists(staging(w, "0/0.old"))) ::raise(SIGKILL);
            return 0;
        });
        return 0;
    });
    return code == -SIGKILL;
}

}  // namespace

TEST(InstallScenarios, AStagedFileOrFolderThatGoesMissingFailsTheInstall) {
    const WorldStates states;
    struct Case {
        const char* title;
        std::string waitFor;  // below the staging folder: once it stands, `removed` goes
        std::string removed;
        std::string error;  // "<target>" stands for the target
    };
    const Case cases[] = {
        {"a staged file, before its move", "3/3.new", "3/3.new", "Cannot write <target>/c.txt: No such file or directory"},
        {"a bucket folder, while files are staged", "1/1.new", "2",
         "Cannot write <target>/new/deeper/b.bin: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallWorld w;
        bool removed = false;
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind) {
            if (!removed && fs::exists(staging(w, c.waitFor))) removed = fs::remove_all(staging(w, c.removed)) > 0;
            return 0;
        });
        ASSERT_TRUE(removed);
        EXPECT_FALSE(result.ok);
        std::string error = c.error;
        error.replace(error.find("<target>"), 8, w.target());
        EXPECT_EQ(result.error, error);
        EXPECT_EQ(result.files, 0u);
        EXPECT_EQ(w.snapshot(), states.before);  // the bucket was never made again
    }
}

TEST(InstallScenarios, TheUndoTakesBackOnlyTheInstallsOwnFiles) {
    // Cut off with keep.txt moved aside; then its staged replacement goes missing and a folder
    // blocks a later move, so the settle can neither finish nor leave keep.txt's place empty.
    const WorldStates states;
    InstallWorld w;
    ASSERT_TRUE(cutOffWithKeepAside(w));
    fs::remove(staging(w, "0/0.new"));
    fs::create_directories(w.path("c.txt"));
    ASSERT_TRUE(varnu::writeFileBytes(w.path("c.txt/notes.txt"), "mine", 4));

    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.notice, "An earlier install into " + w.target() + " had been cut off; it has now been undone.");
    EXPECT_EQ(varnu::readFileBytes(w.path("keep.txt")), bytesOf("kept"));
    EXPECT_EQ(varnu::readFileBytes(w.path("c.txt/notes.txt")), bytesOf("mine"));
    Snapshot settled = w.snapshot();
    settled.erase("target/c.txt/notes.txt");
    EXPECT_EQ(settled, states.otherOverBefore);
}

TEST(InstallScenarios, ASecondInstallIntoTheTargetIsRefusedWhileOneRuns) {
    const WorldStates states;
    InstallWorld w;
    PackResult second;
    Snapshot beforeSecond, afterSecond;
    const PackResult first = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind) {
        if (beforeSecond.empty() && fs::exists(staging(w, "record"))) {
            beforeSecond = w.snapshot();
            std::atomic<bool> stop{false};
            second = installPack(w.otherPack(), w.target(), {}, stop);
            afterSecond = w.snapshot();
        }
        return 0;
    });
    EXPECT_EQ(second.error, "Another install into " + w.target() + " is running.");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(afterSecond, beforeSecond);
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_EQ(w.snapshot(), states.after);
}

TEST(InstallScenarios, ARecordThatCannotBeReadLeavesEverythingWithAWayOut) {
    InstallWorld w;
    ASSERT_TRUE(cutOffWithKeepAside(w));
    const std::string record = staging(w, "record");
    std::vector<uint8_t> bytes = varnu::readFileBytes(record);
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(varnu::writeFileBytes(record, bytes.data(), bytes.size()));
    const Snapshot left = w.snapshot();

    const PackResult result = installWatched(w.otherPack(), w.target());
    EXPECT_FALSE(result.ok);
    const std::string folder = w.path(".varnu-install");
    EXPECT_EQ(result.error, "An earlier install into " + w.target() + " was cut off, and what it left in " + folder +
                                " cannot be read, so nothing was installed." + keptThereMessage(folder));
    EXPECT_EQ(w.snapshot(), left);  // the user's keep.txt waits there still
    EXPECT_EQ(varnu::readFileBytes(staging(w, "0/0.old")), bytesOf("kept"));
}

TEST(InstallScenarios, WhereAFileTakesNoSecondNameItIsRenamedIntoPlace) {
    // As on a file system without hard links: every second name is refused, and so is a file
    // without a name.
    const WorldStates states;
    InstallWorld w;
    uint64_t refused = 0;
    const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (kind == InstallStepKind::CreateUnnamed) return EOPNOTSUPP;
        if (kind != InstallStepKind::Link) return 0;
        ++refused;
        return EPERM;
    });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(w.snapshot(), states.after);
}
