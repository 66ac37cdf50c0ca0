// The last look before an install records itself finished: once every member is moved in, each
// must stand at its path as a file of its own, or the install fails, and says so, however it came
// to be otherwise. Looked at by identities where inode numbers hold (the test's own folder), by
// listings of names that fold alike where they may change (exFAT through FUSE, which numbers one
// file apart for each name).

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "assets/install/install_in_place.h"
#include "assets/install/install_site.h"
#include "assets/install/install_steps.h"
#include "core/unique_fd.h"
#include "tests/assets/install/install_world.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::ExfatDisk;
using varnu::test::installWatched;
using varnu::test::recordedPhase;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;

namespace {

/// A journal of this run whose moves are `members`, below `target`, each staged as the file that
/// stands at its path now (none where nothing does).
InstallJournal movedIn(const std::string& target, const std::vector<std::string>& members) {
    InstallJournal journal;
    journal.thisRun = true;
    journal.target = target;
    for (const std::string& member : members) {
        InstallMove move;
        move.relative = member;
        move.path = target + "/" + member;
        const auto [folder, name] = splitRelative(member);
        const varnu::UniqueFd fd(::open((target + "/" + folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid()) readIdentity(fd.get(), name, move.staged);
        journal.moves.push_back(move);
    }
    return journal;
}

/// Proves the moves of `journal` in place below `target` on `threads` threads; the error, "" when
/// they are proved.
std::string proof(const std::string& target, InstallJournal& journal, unsigned threads) {
    const varnu::UniqueFd targetFd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    InstallSteps steps;
    const InstallSite site(targetFd.get(), steps, readIdentity);
    std::string error;
    return proveEachInPlace(journal, site, threads, error) ? "" : error;
}

}  // namespace

TEST(InstallInPlace, AMemberPutOverAnotherBeforeTheRecordSaysFinishedFailsTheInstall) {
    // Once both members stand in sub, another program renames one over the other before the
    // moves are on the disk: the install must not record itself finished with one missing. Their
    // names fold alike (k and the Kelvin sign), which exFAT keeps apart: where inode numbers may
    // change, only names some drive may take for one are looked at, by their folder's listing.
    TempDir dir;
    ExfatDisk exfat(dir.mkdir("exfat"));
    const std::string k = "k.txt", kelvin = "\xE2\x84\xAA.txt";
    struct Place {
        const char* title;
        std::string target;   // below the test's folder
        std::string failing;  // the member found not in place: the first in the pack's order there
    };
    std::vector<Place> places{{"the test's own folder, whose inode numbers hold: by identities", "here/target", k}};
    if (exfat.mounted()) {
        places.push_back({"exFAT through FUSE, by its listing", "exfat/target", kelvin});
    } else {
        std::cout << "exFAT skipped: " << exfat.whyNot() << '\n';
    }
    ZipBuilder zip;
    zip.deflated("Data/sub/" + k, bytesOf("a"));
    zip.deflated("Data/sub/" + kelvin, bytesOf("bb"));
    const std::string pack = dir.write("p.zip", zip.bytes());
    for (const Place& place : places) {
        SCOPED_TRACE(place.title);
        dir.write(place.target + "/keep.txt", "kept");
        const std::string target = dir / place.target, sub = target + "/sub";
        bool moved = false;
        const PackResult result = installWatched(pack, target, [&](uint64_t, InstallStepKind kind) {
            if (!moved && kind == InstallStepKind::Sync && recordedPhase(target) == InstallPhase::Moving &&
                fs::exists(sub + "/" + k) && fs::exists(sub + "/" + kelvin)) {
                moved = true;
                fs::rename(sub + "/" + kelvin, sub + "/" + k);
            }
            return 0;
        });
        ASSERT_TRUE(moved);
        EXPECT_FALSE(result.ok);
        const std::string expected = "Cannot write " + sub + "/" + place.failing + ": " + kNotOwnFile;
        EXPECT_EQ(result.error.substr(0, expected.size()), expected) << result.error;
        EXPECT_NE(recordedPhase(target), std::optional<InstallPhase>(InstallPhase::Finished));
    }
}

TEST(InstallInPlace, ProvedByListingsOfNamesThatFoldAlikeWhereInodeNumbersMayChangeAndByIdentitiesWhereTheyHold) {
    // exFAT through FUSE numbers one file apart for each name it is asked by, and takes "Sub" and
    // "sub" for one folder: only its folder's listing tells apart two members whose names fold
    // alike. One whose name none folds alike its move proved: the drive is asked nothing of it.
    TempDir dir;
    ExfatDisk drive(dir.mkdir("drive"));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    const std::string b = "\xC6\x80", B = "\xC9\x83";  // ƀ, Ƀ: exFAT takes them for one, and the broad fold joins them
    const std::string kelvin = "\xE2\x84\xAA";  // folds alike with k, and exFAT keeps the two apart
    struct Case {
        const char* title;
        std::vector<std::string> files;    // what stands below the target
        std::vector<std::string> members;  // the moves
        std::string failing;               // the member not proved; "" when all are
    };
    const std::vector<Case> cases = {
        {"names that fold alike, each in its own entry", {"k.txt", kelvin + ".txt"}, {"k.txt", kelvin + ".txt"}, ""},
        {"a folder named in two cases, as the plan makes it one", {"Sub/k.txt", "Sub/" + kelvin + ".txt"},
         {"Sub/k.txt", "sub/" + kelvin + ".txt"}, ""},
        {"a name the drive lists in another case", {"d/K.txt", "d/" + kelvin + ".txt"},
         {"d/k.txt", "d/" + kelvin + ".txt"}, ""},
        {"two names for one file", {"a.txt"}, {"a.txt", "A.txt"}, "A.txt"},
        {"two names for one file, letters past ASCII", {b + ".txt"}, {b + ".txt", B + ".txt"}, B + ".txt"},
        {"one name in two folders the drive takes for one", {b + "d/x.txt"}, {b + "d/x.txt", B + "d/x.txt"},
         B + "d/x.txt"},
        {"one of two that fold alike missing", {"k.txt"}, {"k.txt", kelvin + ".txt"}, kelvin + ".txt"},
        {"one missing whose name none folds alike: not looked for", {"a.txt"}, {"a.txt", "b.txt"}, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.title);
        const std::string below = "drive/t" + std::to_string(i), target = dir / below;
        for (const std::string& file : c.files) dir.write(below + "/" + file, file);
        InstallJournal journal = movedIn(target, c.members);
        const std::string expected = c.failing.empty() ? "" : "Cannot write " + target + "/" + c.failing + ": " + kNotOwnFile;
        EXPECT_EQ(proof(target, journal, 2), expected);
    }
    // Where inode numbers hold, each member's identity proves it, looked at side by side: enough
    // members for several threads, and one of them holds another's file now.
    std::vector<std::string> members;
    for (int i = 0; i < 1200; ++i) members.push_back("f" + std::to_string(i % 3) + "/" + std::to_string(i) + ".txt");
    for (const std::string& member : members) dir.write("here/" + member, member);
    InstallJournal journal = movedIn(dir / "here", members);
    EXPECT_EQ(proof(dir / "here", journal, 4), "");
    fs::rename(dir / "here/f1/1000.txt", dir / "here/f1/700.txt");
    dir.write("here/f1/1000.txt", "f1/1000.txt");
    EXPECT_EQ(proof(dir / "here", journal, 4), "Cannot write " + (dir / "here") + "/f1/700.txt: " + kNotOwnFile);
}
