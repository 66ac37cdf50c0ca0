// What other programs, the user or a second install do to an install's files while it works or
// after it was cut off: an install that loses a staged file fails rather than reporting files
// it did not put in place, the undo takes back only the install's own files, two installs never
// interleave, a link put where the install makes or passes a folder is never followed, a target
// typed through a link and ".." is one place, and a settle that cannot prove a file, or a
// clean-up that finds a file it did not make, leaves everything where it is with a way out.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/install/install_settle.h"
#include "core/file_bytes.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::cutOffWhen;
using varnu::test::cutOffWithKeepAside;
using varnu::test::InstallWorld;
using varnu::test::installWatched;
using varnu::test::patternBytes;
using varnu::test::recordedPhase;
using varnu::test::Snapshot;
using varnu::test::stagingFoldersBelow;
using varnu::test::TempDir;
using varnu::test::undoneNotice;
using varnu::test::without;
using varnu::test::WorldStates;
using varnu::test::ZipBuilder;

namespace {

/// Identities as a file system that keeps neither birth times nor generations would tell them
/// (with `keepFolders`, only for what is no folder): an inode number and nothing that tells its
/// uses apart.
IdentityReader withoutStamps(bool keepFolders) {
    return [keepFolders](int folderFd, const std::string& name, FileIdentity& identity) {
        if (!readIdentity(folderFd, name, identity)) return false;
        if (!keepFolders || identity.type != FileType::Folder) {
            identity.stampKind = IdentityStamp::None;
            identity.stamp = 0;
            identity.stampFraction = 0;
        }
        return true;
    };
}

std::string textOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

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
            if (!removed && fs::exists(w.stagingPath(c.waitFor))) removed = fs::remove_all(w.stagingPath(c.removed)) > 0;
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
    fs::remove(w.stagingPath("0/0.new"));
    fs::create_directories(w.path("c.txt"));
    ASSERT_TRUE(varnu::writeFileBytes(w.path("c.txt/notes.txt"), "mine", 4));

    const PackResult other = installWatched(w.otherPack(), w.target());
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.notice, undoneNotice(w.target()));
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
        if (beforeSecond.empty() && fs::exists(w.stagingPath("record"))) {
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
    // The list names where the user's file waits, whatever becomes of the record.
    const std::string list = textOf(varnu::readFileBytes(w.stagingPath("files.txt")));
    EXPECT_NE(list.find("\n0/0.old\twas keep.txt\n"), std::string::npos) << list;
    const std::string record = w.stagingPath("record");
    std::vector<uint8_t> bytes = varnu::readFileBytes(record);
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(varnu::writeFileBytes(record, bytes.data(), bytes.size()));
    const Snapshot left = w.snapshot();

    const PackResult result = installWatched(w.otherPack(), w.target());
    EXPECT_FALSE(result.ok);
    const std::string folder = w.path(".varnu-install");
    EXPECT_EQ(result.error, "An earlier install into " + w.target() + " did not finish, and what it left in " + folder +
                                " cannot be read, so nothing was installed." + keptThereMessage(folder, true));
    EXPECT_EQ(w.snapshot(), left);  // the user's keep.txt waits there still
    EXPECT_EQ(varnu::readFileBytes(w.stagingPath("0/0.old")), bytesOf("kept"));
}

TEST(InstallScenarios, WhereAFileTakesNoSecondNameItIsRenamedIntoPlace) {
    // As on a file system without hard links: every second name is refused.
    const WorldStates states;
    InstallWorld w;
    uint64_t refused = 0;
    const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
        if (kind != InstallStepKind::Link) return 0;
        ++refused;
        return EPERM;
    });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(w.snapshot(), states.after);
}

TEST(InstallScenarios, ATargetTypedThroughALinkAndDotDotIsOnePlace) {
    // "lnk/../tgt" is "elsewhere/tgt" to the system, which resolves ".." after the link; read
    // as text it would be "tgt". Every step of every install, its settle's included, must land
    // where the system puts the target.
    TempDir dir;
    const varnu::test::SmallFileSystem own(dir.mkdir("world"), "size=8m");
    const std::string world = fs::canonical(dir / "world");
    fs::create_directories(world + "/elsewhere/sub");
    fs::create_symlink("elsewhere/sub", world + "/lnk");
    const std::string typed = world + "/lnk/../tgt";
    const std::string target = world + "/elsewhere/tgt";
    ZipBuilder first, second, clash;
    first.deflated("Data/a.txt", bytesOf("a"));
    first.deflated("Data/sub/b.bin", patternBytes(3000, 1));
    second.deflated("Data/a.txt", bytesOf("a, replaced"));
    second.deflated("Data/sub/c.bin", patternBytes(4000, 2));
    clash.deflated("Data/sub", bytesOf("a file where a folder stands"));
    const auto expectOnlyThere = [&](const Snapshot& files) {
        EXPECT_EQ(varnu::test::treeSnapshot(target), files);
        EXPECT_FALSE(fs::exists(fs::symlink_status(world + "/tgt")));
        EXPECT_EQ(stagingFoldersBelow(world), std::vector<std::string>{});
    };

    const PackResult made = installWatched(dir.write("first.zip", first.bytes()), typed);
    EXPECT_TRUE(made.ok) << made.error;
    expectOnlyThere({{"a.txt", bytesOf("a")}, {"sub/b.bin", patternBytes(3000, 1)}});

    // Cut off with a.txt moved aside; settled by the next install typed the same way.
    const std::string secondPack = dir.write("second.zip", second.bytes());
    ASSERT_TRUE(cutOffWhen(secondPack, typed, [&](InstallStepKind) {
        return fs::exists(target + "/.varnu-install/0/0.old");
    }));
    EXPECT_EQ(stagingFoldersBelow(world), std::vector<std::string>{target + "/.varnu-install"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(world + "/tgt")));
    const PackResult settled = installWatched(secondPack, typed);
    EXPECT_TRUE(settled.ok) << settled.error;
    EXPECT_EQ(settled.notice, undoneNotice(target));
    expectOnlyThere({{"a.txt", bytesOf("a, replaced")},
                     {"sub/b.bin", patternBytes(3000, 1)},
                     {"sub/c.bin", patternBytes(4000, 2)}});

    const Snapshot before = varnu::test::treeSnapshot(world);
    EXPECT_EQ(installWatched(dir.write("clash.zip", clash.bytes()), typed).error,
              "A file and a folder would have the same name, so nothing was installed: " + target + "/sub");
    EXPECT_EQ(varnu::test::treeSnapshot(world), before);
}

TEST(InstallScenarios, ALinkOrFilePutWhereTheInstallMakesAFolderFailsItUntouched) {
    const WorldStates states;
    struct Case {
        const char* title;
        bool link;  // to a folder beside the target, on its file system; else a file
        std::string reason;
    };
    const Case cases[] = {
        {"a link to a folder elsewhere", true, "Too many levels of symbolic links"},
        {"a file", false, "File exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallWorld w;
        const std::string outside = fs::path(w.target()).parent_path() / "outside";
        fs::create_directory(outside);
        const std::string planted = c.link ? "-> " + outside : "mine";
        bool made = false;
        const PackResult result = installWatched(w.pack(), w.target(), [&](uint64_t, InstallStepKind kind) {
            // The moves put their folders in place first, parents first: "new" first.
            if (made || kind != InstallStepKind::Rename || recordedPhase(w.target()) != InstallPhase::Moving) return 0;
            if (c.link) fs::create_symlink(outside, w.path("new"));
            made = c.link || varnu::writeFileBytes(w.path("new"), "mine", 4);
            return 0;
        });
        ASSERT_TRUE(made);
        EXPECT_FALSE(result.ok);
        // Nothing was moved yet: the undo has nothing to put back.
        EXPECT_EQ(result.error, "Cannot write " + w.path("new") + ": " + c.reason);
        Snapshot world = w.snapshot();
        EXPECT_EQ(world["target/new"], bytesOf(planted));
        EXPECT_EQ(world["outside"], bytesOf("<folder>"));  // empty
        world.erase("target/new");
        world.erase("outside");
        EXPECT_EQ(world, states.before);
    }
}

TEST(InstallScenarios, ALinkPutInPlaceOfAFolderTheInstallPassesIsNeverFollowed) {
    InstallWorld w;
    TempDir away;
    // Beside the target, on its file system: a file could be moved in there.
    const std::string outside = fs::path(w.target()).parent_path() / "outside";
    fs::create_directory(outside);
    fs::create_directories(w.path("sub"));
    ASSERT_TRUE(varnu::writeFileBytes(w.path("sub/mine.txt"), "mine", 4));
    ZipBuilder zip;
    zip.deflated("Data/keep.txt", bytesOf("replaced"));
    zip.deflated("Data/sub/x.bin", patternBytes(3000, 3));
    const std::string pack = away.write("sub.zip", zip.bytes());
    Snapshot expected = w.snapshot();
    bool swapped = false;
    const PackResult result = installWatched(pack, w.target(), [&](uint64_t, InstallStepKind kind) {
        // keep.txt, the first move, is aside and its replacement about to go in: the plan saw
        // "sub" as a folder long ago.
        if (!swapped && kind == InstallStepKind::Link && !fs::exists(w.path("keep.txt"))) {
            fs::rename(w.path("sub"), w.path("sub-moved"));
            fs::create_symlink(outside, w.path("sub"));
            swapped = true;
        }
        return 0;
    });
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(result.ok);
    // Fails while the undo's sync of the moves' folders takes the link for a failure (syncMoved
    // in install_sync.cpp): the install ends stuck, its staging kept.
    EXPECT_EQ(result.error, "Cannot write " + w.path("sub/x.bin") + ": Too many levels of symbolic links");
    expected.erase("target/sub/mine.txt");
    expected["target/sub-moved/mine.txt"] = bytesOf("mine");
    expected["target/sub"] = bytesOf("-> " + outside);
    EXPECT_EQ(w.snapshot(), expected);  // keep.txt put back, outside still empty
}

TEST(InstallScenarios, ASettleThatCannotProveAFileStopsAndChangesNothing) {
    const WorldStates states;
    {
        // Within one run an inode number on the device it was read on proves a file.
        InstallWorld w;
        const PackResult plain = installWatched(w.pack(), w.target(), {}, 1, withoutStamps(false));
        EXPECT_TRUE(plain.ok) << plain.error;
        EXPECT_EQ(w.snapshot(), states.after);
    }
    struct Case {
        const char* title;
        bool keepFolders;
    };
    const Case cases[] = {
        {"no stamps at all", false},
        {"stamps on folders alone", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        InstallWorld w;
        // Cut off with keep.txt and new/a.bin in place, the other two waiting, on the same file
        // system as the settle sees it.
        ASSERT_TRUE(cutOffWhen(
            w.pack(), w.target(),
            // Without stamps files are renamed into place, never given a second name first.
            [&](InstallStepKind kind) { return kind == InstallStepKind::Rename && fs::exists(w.path("new/a.bin")); },
            withoutStamps(c.keepFolders)));
        const Snapshot left = w.snapshot();
        const std::vector<uint8_t> record = varnu::readFileBytes(w.stagingPath("record"));

        const PackResult refused = installWatched(w.otherPack(), w.target(), {}, 1, withoutStamps(c.keepFolders));
        EXPECT_FALSE(refused.ok);
        const std::string folder = w.path(".varnu-install");
        // Nor is new/a.bin proved the pack's, to be removed by hand: only looked at. The added
        // files that still wait in their buckets stand nowhere to be removed.
        EXPECT_EQ(refused.error, "An earlier install into " + w.target() +
                                     " was cut off while it moved its files into place, and what stands at " +
                                     w.path("keep.txt") +
                                     " cannot be told apart from the files it left, so nothing was installed. The "
                                     "install had not finished. " + folder +
                                     " keeps, in numbered folders, the files that install moved aside (as <n>.old) and "
                                     "those it brought (as <n>.new), and " + folder +
                                     "/files.txt says where each one belongs: to undo it by hand, put each <n>.old "
                                     "back in its place, look at " + w.path("new/a.bin") +
                                     " (the pack added a file there too, but what stands there now may have been put "
                                     "there since: keep what is not the pack's), then remove " + folder +
                                     " to install there again.");
        EXPECT_EQ(w.snapshot(), left);
        EXPECT_EQ(varnu::readFileBytes(w.stagingPath("record")), record);
    }
}

TEST(InstallScenarios, ACutBeforeTheMovesIsClearedWithoutStamps) {
    // Whatever stands in the install's own buckets under its names is its own: no identity needs
    // proving, so a file system without stamps settles a cut while staging by itself, even one cut
    // between making a staged file and writing it.
    const WorldStates states;
    for (const int made : {1, 3, 4}) {
        SCOPED_TRACE(made);
        InstallWorld w;
        ASSERT_TRUE(cutOffWhen(w.pack(), w.target(), [&, seen = 0](InstallStepKind kind) mutable {
            return kind == InstallStepKind::CreateFile && fs::exists(w.stagingPath("0")) && ++seen == made;
        }));
        const PackResult other = installWatched(w.otherPack(), w.target(), {}, 1, withoutStamps(false));
        EXPECT_TRUE(other.ok) << other.error;
        EXPECT_EQ(other.notice, "");
        EXPECT_EQ(w.snapshot(), states.otherOverBefore);
    }
}

TEST(InstallScenarios, TheCleanUpRemovesOnlyTheInstallsOwnNames) {
    const WorldStates states;
    InstallWorld w;
    // Cut off while staging, once two files are staged.
    ASSERT_TRUE(cutOffWhen(w.pack(), w.target(), [&](InstallStepKind kind) {
        return kind == InstallStepKind::CreateFile && fs::exists(w.stagingPath("1/1.new"));
    }));
    ASSERT_TRUE(fs::exists(w.stagingPath("0/0.new")));
    // A file of another name in a bucket is none of the install's.
    ASSERT_TRUE(varnu::writeFileBytes(w.stagingPath("1/mine"), "mine", 4));

    const PackResult result = installWatched(w.otherPack(), w.target());
    EXPECT_FALSE(result.ok);
    const std::string folder = w.path(".varnu-install");
    EXPECT_EQ(result.error, "An earlier install into " + w.target() + " was cut off before it changed anything, but " +
                                folder + " still holds files it could not clear away, so nothing was installed: " +
                                folder + "/files.txt says what each one is; remove " + folder +
                                " to install there again.");
    EXPECT_EQ(varnu::readFileBytes(w.stagingPath("1/mine")), bytesOf("mine"));
    EXPECT_FALSE(fs::exists(w.stagingPath("0/0.new")));
    EXPECT_FALSE(fs::exists(w.stagingPath("1/1.new")));
    EXPECT_EQ(without(w.snapshot(), "target/.varnu-install/"), states.before);  // nothing was installed
}
