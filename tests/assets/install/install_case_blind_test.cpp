// Installs onto drives that tell no case apart and hold fewer names and sizes than most, exFAT and
// FAT through FUSE: members that the drive takes for one name are refused before anything
// changes, among themselves and over a user's file, and a pair of them that a plan let through
// fails in the moves and is undone, never ending ok with one missing; names it keeps apart though a
// broad fold joins them install, as the drive itself says; two installs into one folder typed in
// two cases meet at its lock, whatever the letter, and so do a save of it and an install whose
// link leads there in another case; a name or a size the drive cannot hold is refused before
// anything is written.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/install/drive_names.h"
#include "assets/install/install_journal.h"
#include "assets/pack_saver.h"
#include "tests/assets/install/install_world.h"
#include "tests/support/fat_disk.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::ExfatDisk;
using varnu::test::FatDisk;
using varnu::test::installWatched;
using varnu::test::kOneName;
using varnu::test::packOf;
using varnu::test::recordedPhase;
using varnu::test::Snapshot;
using varnu::test::stagingFoldersBelow;
using varnu::test::TempDir;
using varnu::test::treeSnapshot;
using varnu::test::zip64Extra;
using varnu::test::ZipBuilder;

namespace {

/// `target` holding the user's keep.txt and other.txt.
std::string usersTarget(const TempDir& dir, const std::string& target) {
    dir.write(target + "/keep.txt", "kept");
    dir.write(target + "/other.txt", "other");
    return dir / target;
}

/// Installs `pack` into `target` and finds it refused with `error`, the target as it was and no
/// staging folder made.
void expectRefusedUntouched(const std::string& pack, const std::string& target, const std::string& error) {
    const Snapshot before = treeSnapshot(target);
    const PackResult result = installWatched(pack, target);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, error);
    EXPECT_EQ(treeSnapshot(target), before);
    EXPECT_TRUE(stagingFoldersBelow(target).empty());
}

/// A member named `name` that claims `size` bytes (ZIP64) though it holds one: only a reader that
/// inflates it would find out.
void claimingSize(ZipBuilder& zip, const std::string& name, uint64_t size) {
    ZipBuilder::Member& member = zip.deflated(name, bytesOf("x"));
    member.size = 0xFFFFFFFF;
    member.centralExtra = zip64Extra({size});
    member.localExtra = zip64Extra({size, member.compressedSize});
}

/// Installs `pack`, of two members in the target itself, into `target` on `threads` threads, with
/// the second member's name turned into `name` once planned, as a plan that missed the pair would
/// leave it. With two threads, each move waits at its first step until the other's comes, so that
/// both go on at once: each would look for its name before the other renamed.
PackResult installPairThePlanMissed(const std::string& pack, const std::string& target, const std::string& name,
                                    unsigned threads) {
    std::atomic<int> arrived{0};
    InstallSeams seams;
    seams.threads = threads;
    seams.afterPlan = [&](InstallJournal& journal) {
        InstallMove& second = journal.moves.at(1);
        second.relative = name;
        second.path = pathBelow(journal, name);
    };
    seams.beforeStep = [&](uint64_t, InstallStepKind kind) {
        if (threads < 2 || kind != InstallStepKind::Rename || arrived.load() >= 2 ||
            recordedPhase(target) != InstallPhase::Moving) {
            return 0;
        }
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) {
        }
        return 0;
    };
    std::atomic<bool> stop{false};
    return installPack(pack, target, {}, stop, seams);
}

}  // namespace

TEST(InstallOnACaseBlindDrive, APairThePlanMissedFailsAndIsUndoneNeverEndingOkWithOneMissing) {
    // Two members the drive takes for one name, which a plan let through: the second move must find
    // the first's file there, never rename over it, on one thread or on two racing each other.
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string pack = packOf(dir, "p.zip", {"Data/a.txt", "Data/b.txt"});
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        // A target of its own: the kernel keeps the name a look found for a while, as FUSE lets it.
        const std::string target = usersTarget(dir, "drive/target" + std::to_string(threads));
        const Snapshot before = treeSnapshot(target);
        const PackResult result = installPairThePlanMissed(pack, target, "A.txt", threads);
        EXPECT_FALSE(result.ok);
        // Whichever move comes second fails; on one thread, the second member's.
        const bool secondFailed = threads == 1 || result.error.find("/A.txt") != std::string::npos;
        EXPECT_EQ(result.error, "Cannot write " + target + (secondFailed ? "/A.txt" : "/a.txt") + ": File exists");
        EXPECT_EQ(treeSnapshot(target), before);
        EXPECT_TRUE(stagingFoldersBelow(target).empty());
    }
}

TEST(InstallOnACaseBlindDrive, MembersThatWouldTakeOneNameAreRefusedBeforeAnythingChanges) {
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string target = usersTarget(dir, "drive/target");
    struct Case {
        const char* title;
        std::string first, second;  // members, below Data/
    };
    const Case cases[] = {
        {"two files in a folder it makes", "newdir/Readme.txt", "newdir/README.txt"},
        {"a file and a folder", "a", "A/x"},
        // exFAT used to refuse it only once the second had renamed the user's file.
        {"both the user's keep.txt", "keep.txt", "KEEP.TXT"},
        {"letters past ASCII", "\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.txt"},  // été, ÉTÉ
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string pack = packOf(dir, "p.zip", {"Data/other.txt", "Data/" + c.first, "Data/" + c.second});
        expectRefusedUntouched(pack, target, kOneName + target + "/" + c.first + " and " + target + "/" + c.second);
        // A drive that tells case apart takes both.
        const PackResult apart = installWatched(pack, dir / "apart");
        EXPECT_TRUE(apart.ok) << apart.error;
    }
    // Folders the pack names in two cases are one folder there: both files go into it.
    const PackResult oneFolder = installWatched(packOf(dir, "f.zip", {"Data/Sub/x.txt", "Data/sub/y.txt"}), target);
    ASSERT_TRUE(oneFolder.ok) << oneFolder.error;
    EXPECT_EQ(treeSnapshot(target), (Snapshot{{"keep.txt", bytesOf("kept")},
                                              {"other.txt", bytesOf("other")},
                                              {"Sub/x.txt", bytesOf("Data/Sub/x.txt")},
                                              {"Sub/y.txt", bytesOf("Data/sub/y.txt")}}));
}

TEST(InstallOnACaseBlindDrive, TheDriveSaysWhichNamesItTakesForOne) {
    // exFAT folds by the up-case table on its disk: it joins letters of many scripts, and keeps
    // apart some letters and names that a broad fold joins. Asked of the drive, never guessed.
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string target = usersTarget(dir, "drive/target");
    struct Case {
        const char* title;
        std::string first, second;  // members, below Data/
        bool one;                   // the drive takes them for one name
    };
    const Case cases[] = {
        {"Latin Extended-B", "\xC6\x80.txt", "\xC9\x83.txt", true},                // ƀ, Ƀ
        {"Latin Extended-B in a folder", "new/\xC6\xA1", "new/\xC6\xA0", true},     // ơ, Ơ
        {"Greek Extended", "\xE1\xBC\x80", "\xE1\xBC\x88", true},                 // ἀ, Ἀ
        {"Coptic, a file and a folder", "\xE2\xB2\x81", "\xE2\xB2\x80/x", true},  // ⲁ, Ⲁ
        {"Glagolitic", "\xE2\xB0\xB0", "\xE2\xB0\x80", true},                     // ⰰ, Ⰰ
        {"Georgian Nuskhuri", "\xE2\xB4\x80", "\xE1\x82\xA0", true},              // ⴀ, Ⴀ
        {"the micro sign and mu", "\xC2\xB5.txt", "\xCE\xBC.txt", false},
        {"dotless i", "\xC4\xB1.txt", "I.txt", false},
        {"long s", "\xC5\xBF.txt", "s.txt", false},
        {"a blank at the end of a folder's name", "dir/x.txt", "dir /y.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string pack = packOf(dir, "p.zip", {"Data/other.txt", "Data/" + c.first, "Data/" + c.second});
        if (c.one) {
            expectRefusedUntouched(pack, target, kOneName + target + "/" + c.first + " and " + target + "/" + c.second);
            continue;
        }
        const std::string apart = dir / ("drive/" + std::string(c.title));
        const PackResult result = installWatched(pack, apart);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(treeSnapshot(apart), (Snapshot{{"other.txt", bytesOf("Data/other.txt")},
                                                 {c.first, bytesOf("Data/" + c.first)},
                                                 {c.second, bytesOf("Data/" + c.second)}}));
        EXPECT_TRUE(stagingFoldersBelow(dir / "drive").empty());
    }
    // Reached through a link from a drive that tells case apart, the drive is asked in a folder of
    // its own there, which goes again: other pairs, not asked before.
    dir.mkdir("drive/linked");
    fs::create_symlink(dir / "drive/linked", dir.mkdir("linking") + "/lnk");
    const std::string joined = packOf(dir, "j.zip", {"Data/lnk/\xE2\xB0\xB1", "Data/lnk/\xE2\xB0\x81"});  // ⰱ, Ⰱ
    expectRefusedUntouched(joined, dir / "linking",
                           kOneName + dir / "linking/lnk/\xE2\xB0\xB1" + " and " + dir / "linking/lnk/\xE2\xB0\x81");
    const PackResult apart = installWatched(packOf(dir, "a.zip", {"Data/lnk/\xC3\x9F", "Data/lnk/\xE1\xBA\x9E"}),
                                            dir / "linking");  // ß, ẞ
    ASSERT_TRUE(apart.ok) << apart.error;
    EXPECT_EQ(treeSnapshot(dir / "drive/linked"), (Snapshot{{"\xC3\x9F", bytesOf("Data/lnk/\xC3\x9F")},
                                                            {"\xE1\xBA\x9E", bytesOf("Data/lnk/\xE1\xBA\x9E")}}));
    EXPECT_TRUE(stagingFoldersBelow(dir / "drive").empty());
}

TEST(InstallOnACaseBlindDrive, InstallsIntoOneFolderTypedInTwoCasesMeetAtItsLock) {
    // exfat-fuse numbers a folder apart for each case it is asked for: locks on "game" and "GAME"
    // would never meet. While A installs into game and is staging, an install into GAME, a save of
    // GAME, and an install whose link leads to GAME are refused; whatever the letter.
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::pair<std::string, std::string> cases[] = {
        {"game", "GAME"},
        {"\xC6\x80game", "\xC9\x83game"},  // ƀ, Ƀ: letters no table here folds
    };
    for (const auto& [stored, typed] : cases) {
        SCOPED_TRACE(typed);
        const std::string game = usersTarget(dir, "drive/" + stored), typedOtherwise = dir / ("drive/" + typed);
        EXPECT_EQ(storedCasePath(typedOtherwise + "/sub"), game + "/sub");
        const std::string linked = dir.mkdir("linked-" + stored);
        fs::create_symlink(typedOtherwise, linked + "/lnk");
        const std::string packA = packOf(dir, "a.zip", {"Data/keep.txt", "Data/a.txt"});
        const std::string packB = packOf(dir, "b.zip", {"Data/b.txt", "Data/lnk/b.txt"});
        const Snapshot before = treeSnapshot(dir / "");

        PackResult b, viaLink, saved;
        bool held = false;
        const PackResult a = installWatched(packA, game, [&](uint64_t, InstallStepKind kind) {
            if (kind != InstallStepKind::CreateFile || held) return 0;
            held = true;
            b = installWatched(packB, typedOtherwise);
            viaLink = installWatched(packB, linked);
            std::atomic<bool> stop{false};
            saved = savePack(typedOtherwise, dir / "game.zip", "game", {}, stop);
            return 0;
        });
        ASSERT_TRUE(held);
        EXPECT_EQ(b.error, "Another install into " + typedOtherwise + " is running.");
        const std::string link = fs::canonical(linked).string() + "/lnk";
        EXPECT_EQ(viaLink.error, "Another install into " + fs::canonical(game).string() +
                                     ", or a save of it, is running, and " + link +
                                     " leads there: install again once it has ended.");
        EXPECT_EQ(saved.error, "An install into " + typedOtherwise + " is running.");
        ASSERT_TRUE(a.ok) << a.error;
        Snapshot after = before;
        after["drive/" + stored + "/keep.txt"] = bytesOf("Data/keep.txt");
        after["drive/" + stored + "/a.txt"] = bytesOf("Data/a.txt");
        EXPECT_EQ(treeSnapshot(dir / ""), after);
    }
    // exFAT keeps the micro sign and mu apart, and folds mu with its capital: of µgame and μgame,
    // ΜGAME is μgame to it, and µGAME is µgame. Which one it found only the drive can say, asked
    // in a folder of its own, which goes again.
    const std::string micro = dir.mkdir("drive/\xC2\xB5game"), mu = dir.mkdir("drive/\xCE\xBCgame");
    EXPECT_EQ(storedCasePath(dir / "drive/\xCE\x9CGAME/sub"), mu + "/sub");
    EXPECT_EQ(storedCasePath(dir / "drive/\xC2\xB5GAME"), micro);
    EXPECT_TRUE(stagingFoldersBelow(dir / "drive").empty());
}

TEST(InstallOnACaseBlindDrive, NamesItCannotHoldAreRefusedBeforeAnythingIsWritten) {
    // exFAT used to refuse them only once folders were made and files moved in, then undone.
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string target = usersTarget(dir, "drive/target");
    struct Case {
        std::string member;  // below Data/
        std::string place;   // its install path below the target, as the message shows it
        const char* why;
    };
    const Case cases[] = {
        {"q?.txt", "q?.txt", "that drive takes no name with ? in it"},
        {"new/a<b>", "new/a<b>", "that drive takes no name with < in it"},
        {"d|r/x.txt", "d|r/x.txt", "that drive takes no name with | in it"},
        {"a\"b", "a\"b", "that drive takes no name with \" in it"},
        {"c\x01.txt", "c\\x01.txt", "that drive takes no name with a control character in it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const std::string pack = packOf(dir, "p.zip", {"Data/keep.txt", "Data/new/ok.txt", "Data/" + c.member});
        expectRefusedUntouched(pack, target, "Cannot write " + target + "/" + c.place + ": " + c.why);
    }
    // Into a target that does not stand yet, none is made.
    const std::string fresh = dir / "drive/fresh";
    const PackResult result = installWatched(packOf(dir, "q.zip", {"Data/ok.txt", "Data/q?.txt"}), fresh);
    EXPECT_EQ(result.error, "Cannot write " + fresh + "/q?.txt: that drive takes no name with ? in it");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST(InstallOnAFatDrive, WhatItCannotHoldIsRefusedBeforeAnythingIsWritten) {
    // fusefat holds no file of 2 GiB or more, though FAT holds 4 GiB less one: a member of 2 GiB
    // used to be written for a minute before the drive refused it.
    TempDir dir;
    FatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string target = usersTarget(dir, "drive/target");
    ZipBuilder big;
    big.deflated("Data/keep.txt", bytesOf("replaced"));
    claimingSize(big, "Data/big.bin", uint64_t(2) << 30);
    expectRefusedUntouched(dir.write("big.zip", big.bytes()), target,
                           "Cannot write " + target + "/big.bin: it takes 2147483648 bytes, and that drive holds no "
                           "file larger than 2147483647 bytes");
    expectRefusedUntouched(packOf(dir, "q.zip", {"Data/keep.txt", "Data/q?.txt"}), target,
                           "Cannot write " + target + "/q?.txt: that drive takes no name with ? in it");
    // fusefat writes no long name past ASCII.
    expectRefusedUntouched(packOf(dir, "e.zip", {"Data/keep.txt", "Data/caf\xc3\xa9.txt"}), target,
                           "Cannot write " + target + "/caf\xc3\xa9.txt: that drive takes no name with a character "
                           "past ASCII in it");
    expectRefusedUntouched(packOf(dir, "r.zip", {"Data/Readme.txt", "Data/README.txt"}), target,
                           kOneName + target + "/Readme.txt and " + target + "/README.txt");
    // One byte less passes the plan: the free room is what refuses it then.
    ZipBuilder largest;
    claimingSize(largest, "Data/largest.bin", 0x7FFFFFFFull);
    const PackResult result = installWatched(dir.write("largest.zip", largest.bytes()), target);
    EXPECT_EQ(result.error.rfind("Not enough free space in " + target + ": ", 0), 0u) << result.error;
}
