/*
 * Tests inspectFolder, which classifies a chosen folder as an MPQ game, a CASC install, a missing
 * folder or a folder holding no game. It also tests scanForArchives, whose visited-folder count
 * shows up in inspectFolder's messages. Folder trees are built from empty files and folders in a
 * temporary directory, and each result is compared field by field, with "{root}" in expected paths
 * and messages replaced by the real temporary path. The scan tests pin down its stop rule, depth
 * limit, folder cap, ordering of data folders, and handling of links and unreadable folders.
 * checkCascStorage, which must follow inspectFolder, is tested last on a built storage and on
 * folders that only look like CASC.
 */
#include "storage/install_inspection.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/casc_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace varnu;
using varnu::test::CascBuilder;
using varnu::test::TempDir;

namespace {

// Expected both as the message for a folder recognised as CASC by shape alone and, in the failure
// test, as the message left unchanged after checkCascStorage fails.
const char* const kCascMessage =
    "This is Warlords or later. Those can supply models, but not a whole game: none of their data tables are in a "
    "form this client reads, and the terrain is later geography besides.";

// The inspection reads names only, so empty files stand in for archives.
void touch(const TempDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) dir.write(name, std::string());
}

// Turns bare archive names into paths under one folder, e.g. "Data/" and "patch.mpq" give
// "Data/patch.mpq".
std::vector<std::string> prefixed(const std::string& prefix, const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(prefix + name);
    return paths;
}

// A Wrath data folder of 14 archives.
const std::vector<std::string> kWotlkData = {
    "common.mpq",  "common-2.mpq", "expansion.mpq", "lichking.mpq", "patch.mpq",   "patch-2.mpq", "patch-3.mpq",
    "patch-4.mpq", "patch-5.mpq",  "patch-6.mpq",   "patch-7.mpq",  "patch-8.mpq", "patch-9.mpq", "patch-a.mpq"};

// Searching resumes just past the inserted root, so a root path that itself contains "{root}"
// cannot be replaced again or loop. Example: "Found a game in {root}/Data" with root "/tmp/x"
// becomes "Found a game in /tmp/x/Data".
std::string replaceRoot(std::string text, const std::string& root) {
    const std::string marker = "{root}";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + root.size())) {
        text.replace(at, marker.size(), root);
    }
    return text;
}

}  // namespace

TEST(InstallInspection, ClassifiesFolderTrees) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        // Empty means the temporary folder itself is passed to inspectFolder.
        std::string chosen;        // relative to the temporary folder
        InstallStatus status;
        std::string dataFolder;    // "{root}" is the temporary folder
        // Counts archives in dataFolder only, not in the whole tree.
        int32_t archiveCount;
        std::string expansion;
        std::string message;
    };
    // Tie: the root and Data each hold 2 archives, and the root, reached first, is kept. Case:
    // PATCH.MPQ and base.Mpq count, while ".mpq", "x.mpq.bak", "y.tgz" and the folder old.mpq do
    // not, giving 2. Depth: a/b/c is found, but a/b/c/d is never listed, so 4 folders are
    // reported. Packed: setup.exe and game.zip count, notes.txt does not. The CASC shape is
    // Data/data, Data/indices or data/.build.info. Data/Data and DATA are not the shape, and with
    // the root they make 4 folders.
    const Case cases[] = {
        {"game folder with a Data folder", prefixed("Data/", kWotlkData), {}, "", InstallStatus::MpqGame,
         "{root}/Data", 14, "wotlk", "Found a game in {root}/Data - 14 archives, readable."},
        {"the Data folder itself", prefixed("Data/", kWotlkData), {}, "Data", InstallStatus::MpqGame, "{root}/Data",
         14, "wotlk", "Found a game here - 14 archives, readable."},
        {"cataclysm client", {"Data/art.mpq", "Data/world.mpq", "Data/expansion3.mpq", "Wow.exe"}, {}, "",
         InstallStatus::MpqGame, "{root}/Data", 3, "cata", "Found a game in {root}/Data - 3 archives, readable."},
        {"tie keeps the first folder", {"a.mpq", "b.mpq", "Data/c.mpq", "Data/d.mpq"}, {}, "",
         InstallStatus::MpqGame, "{root}", 2, "", "Found 2 archives here, but not which game they are from."},
        {"more archives in Data", {"a.mpq", "b.mpq", "Data/1.mpq", "Data/2.mpq", "Data/3.mpq", "Data/4.mpq",
                                   "Data/5.mpq"},
         {}, "", InstallStatus::MpqGame, "{root}/Data", 5, "",
         "Found 5 archives in {root}/Data, but not which game they are from."},
        {"extension in any case, no lookalikes", {"PATCH.MPQ", "base.Mpq", ".mpq", "x.mpq.bak", "y.tgz"},
         {"old.mpq"}, "", InstallStatus::MpqGame, "{root}", 2, "",
         "Found 2 archives here, but not which game they are from."},
        {"three levels down", {"a/b/c/x.mpq"}, {}, "", InstallStatus::MpqGame, "{root}/a/b/c", 1, "",
         "Found 1 archives in {root}/a/b/c, but not which game they are from."},
        {"four levels down is too deep", {"a/b/c/d/x.mpq"}, {}, "", InstallStatus::NoGame, "", 0, "",
         "No game archives in 4 folder(s) here. Choose the folder that has Data inside it, or the Data folder "
         "itself."},
        {"packed game", {"setup.exe", "downloads/game.zip", "notes.txt"}, {}, "", InstallStatus::NoGame, "", 0, "",
         "No game archives in there, but 2 packed file(s) - a .zip, .rar or installer. Unpack the game first, then "
         "choose the folder that has Data inside it."},
        {"archives beat the CASC shape", {"x.mpq"}, {"Data/data"}, "", InstallStatus::MpqGame, "{root}", 1, "",
         "Found 1 archives here, but not which game they are from."},
        {"CASC shape: Data/data", {}, {"Data/data"}, "", InstallStatus::CascInstall, "{root}", 0, "", kCascMessage},
        {"CASC shape: Data/indices", {}, {"Data/indices"}, "", InstallStatus::CascInstall, "{root}", 0, "",
         kCascMessage},
        {"CASC shape: data", {"data/.build.info"}, {}, "", InstallStatus::CascInstall, "{root}", 0, "",
         kCascMessage},
        {"other spellings are not the CASC shape", {}, {"Data/Data", "DATA"}, "", InstallStatus::NoGame, "", 0, "",
         "No game archives in 4 folder(s) here. Choose the folder that has Data inside it, or the Data folder "
         "itself."},
        {"empty folder", {}, {}, "", InstallStatus::NoGame, "", 0, "",
         "No game archives in 1 folder(s) here. Choose the folder that has Data inside it, or the Data folder "
         "itself."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        touch(dir, c.files);
        for (const std::string& folder : c.folders) dir.mkdir(folder);
        // An absolute path built from the temporary folder, so dataFolder can be compared after
        // replaceRoot.
        const std::string chosen = c.chosen.empty() ? dir.path() : dir / c.chosen;
        const InstallInspection inspection = inspectFolder(chosen);
        EXPECT_EQ(inspection.status, c.status);
        EXPECT_EQ(inspection.dataFolder, replaceRoot(c.dataFolder, dir.path()));
        EXPECT_EQ(inspection.archiveCount, c.archiveCount);
        EXPECT_EQ(inspection.expansion, c.expansion);
        EXPECT_EQ(inspection.message, replaceRoot(c.message, dir.path()));
        // inspectFolder never reads CASC storage, so fileCount stays 0 until checkCascStorage is
        // called.
        EXPECT_EQ(inspection.fileCount, 0u);
    }
}

TEST(InstallInspection, EmptyMissingAndFilePaths) {
    // An empty path is reported as no game with an empty message, not as a missing folder.
    const InstallInspection empty = inspectFolder("");
    EXPECT_EQ(empty.status, InstallStatus::NoGame);
    EXPECT_EQ(empty.message, "");
    EXPECT_EQ(empty.dataFolder, "");

    TempDir dir;
    // A regular file is treated like a missing folder; dir.write returns the written file's path.
    for (const std::string& path : {dir / "missing", dir.write("file.mpq", std::string())}) {
        SCOPED_TRACE(path);
        const InstallInspection inspection = inspectFolder(path);
        EXPECT_EQ(inspection.status, InstallStatus::FolderMissing);
        EXPECT_EQ(inspection.message, "That folder does not exist.");
        EXPECT_EQ(inspection.dataFolder, "");
    }
}

TEST(InstallInspection, CascFolderIsKeptAsPassed) {
    TempDir dir;
    dir.mkdir("Data/data");
    // The doubled trailing separator must survive into dataFolder unchanged, not be normalised
    // away.
    const std::string passed = dir.path() + "//";
    const InstallInspection inspection = inspectFolder(passed);
    EXPECT_EQ(inspection.status, InstallStatus::CascInstall);
    EXPECT_EQ(inspection.dataFolder, passed);
}

TEST(FolderScan, StopsAtTheFirstFolderWithThreeArchives) {
    TempDir dir;
    touch(dir, {"a.mpq", "b.mpq", "Data/1.mpq", "Data/2.mpq", "Data/3.mpq", "Zeta/x.zip", "Zeta/more/4.mpq"});
    // With a threshold of 3, the root's 2 archives do not stop the scan, but Data's 3 do. So the
    // root and Data make 2 visited folders, and Zeta's zip is never seen.
    const FolderScan scan = scanForArchives(dir.path(), 3);
    EXPECT_EQ(scan.folder, dir / "Data");
    EXPECT_EQ(scan.archiveCount, 3);
    EXPECT_EQ(scan.foldersVisited, 2);  // Data is queued first and ends the scan; Zeta is never listed
    EXPECT_EQ(scan.packedCount, 0);
}

TEST(FolderScan, TieDoesNotStopTheScan) {
    TempDir dir;
    touch(dir, {"a.mpq", "b.mpq", "sub/c.mpq", "sub/d.mpq", "sub/deeper/x.rar"});
    // Two folders tie at 2 archives and neither reaches 3, so all three folders are listed. The
    // first folder is kept, and the .rar in sub/deeper counts as packed.
    const FolderScan scan = scanForArchives(dir.path(), 3);
    EXPECT_EQ(scan.folder, dir.path());
    EXPECT_EQ(scan.archiveCount, 2);
    EXPECT_EQ(scan.foldersVisited, 3);
    EXPECT_EQ(scan.packedCount, 1);
}

TEST(FolderScan, DepthLimitAndEmptyInput) {
    TempDir dir;
    touch(dir, {"a/x.mpq", "a/b/y.gz"});
    // Depth 0 lists only the root, which has no archive itself, so no folder is chosen.
    const FolderScan top = scanForArchives(dir.path(), 0);
    EXPECT_EQ(top.foldersVisited, 1);
    EXPECT_EQ(top.archiveCount, 0);
    EXPECT_EQ(top.folder, "");
    // Depth 1 reaches a, but not a/b, so the .gz there is counted only at depth 2.
    const FolderScan one = scanForArchives(dir.path(), 1);
    EXPECT_EQ(one.folder, dir / "a");
    EXPECT_EQ(one.packedCount, 0);
    EXPECT_EQ(scanForArchives(dir.path(), 2).packedCount, 1);

    // Empty and missing paths list nothing, so 0 folders are visited.
    const FolderScan empty = scanForArchives("", 3);
    EXPECT_EQ(empty.foldersVisited, 0);
    EXPECT_EQ(scanForArchives(dir / "missing", 3).foldersVisited, 0);
}

TEST(FolderScan, ListsAtMost512Folders) {
    TempDir dir;
    // 600 subfolders exceed the cap, so the count stops at kMaxScanFolders, which the message
    // reports as 512.
    for (int i = 0; i < 600; ++i) dir.mkdir("folder" + std::to_string(i));
    EXPECT_EQ(scanForArchives(dir.path(), 3).foldersVisited, kMaxScanFolders);
    EXPECT_EQ(inspectFolder(dir.path()).message,
              "No game archives in 512 folder(s) here. Choose the folder that has Data inside it, or the Data folder "
              "itself.");
}

TEST(FolderScan, DataFoldersFirstOtherwiseListingOrder) {
    std::vector<fs::path> folders = {"x/Backup", "x/data", "x/Addons", "x/DATA", "x/"};
    // With a stable sort, names spelled data in any case come first in their listed order (data,
    // then DATA). The rest keep their original order, so Backup stays before Addons and "x/" stays
    // last.
    std::stable_sort(folders.begin(), folders.end(), archiveNameLess);
    EXPECT_EQ(folders, (std::vector<fs::path>{"x/data", "x/DATA", "x/Backup", "x/Addons", "x/"}));

    // Whatever the listing order, a data folder is listed before a sibling with as many archives.
    TempDir dir;
    // All three folders hold 2 archives. dAtA wins the tie whatever order the directory listing
    // returns, because data folders are queued first.
    touch(dir, {"Addons/a.mpq", "Addons/b.mpq", "Backup/c.mpq", "Backup/d.mpq", "dAtA/e.mpq", "dAtA/f.mpq"});
    EXPECT_EQ(scanForArchives(dir.path(), 3).folder, dir / "dAtA");
}

TEST(FolderScan, LinkedFolderIsWalked) {
    TempDir dir;
    touch(dir, {"real/Data/a.mpq"});
    dir.mkdir("game");
    // The symlinked Data folder is followed, and the reported path stays under the link, not its
    // target.
    fs::create_directory_symlink(dir / "real/Data", dir / "game/Data");
    const InstallInspection inspection = inspectFolder(dir / "game");
    EXPECT_EQ(inspection.status, InstallStatus::MpqGame);
    EXPECT_EQ(inspection.dataFolder, dir / "game/Data");
}

TEST(FolderScan, UnreadableFoldersCountAsVisitedAndEmpty) {
    TempDir dir;
    touch(dir, {"game/Locked/a.mpq", "game/Locked/b.mpq", "game/Open/readme.txt", "sealed/Data/c.mpq"});
    // Lets the other user reach the tree so that only the chmod calls below limit what it can
    // list.
    dir.openToEveryone();
    ASSERT_EQ(::chmod((dir / "game/Locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "sealed").c_str(), 0311), 0);  // can be entered, not listed
    const std::string game = dir / "game";
    const std::string sealed = dir / "sealed";
    // The lambda reports which check failed through its return code, with 0 meaning every check
    // passed. Game, Locked and Open make 3 visited folders, and unlistable Locked counts as empty.
    // Sealed's own Data/c.mpq is never seen because sealed cannot be listed.
    const int code = varnu::test::runAsOtherUser([&game, &sealed] {
        const std::string advice = " here. Choose the folder that has Data inside it, or the Data folder itself.";
        const InstallInspection inspection = inspectFolder(game);
        if (inspection.status != InstallStatus::NoGame) return 1;
        if (inspection.message != "No game archives in 3 folder(s)" + advice) return 2;
        // A chosen folder that is there but cannot be listed is a folder with nothing in it.
        const InstallInspection unlisted = inspectFolder(sealed);
        if (unlisted.status != InstallStatus::NoGame) return 3;
        if (unlisted.message != "No game archives in 1 folder(s)" + advice) return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(InstallInspection, CheckCascStorageOnABuiltStorage) {
    TempDir dir;
    // One of the three files has an empty name, yet it is still counted, giving a fileCount of 3.
    CascBuilder()
        .file("creature/bear/bear.m2", 1001, std::vector<uint8_t>(300, 1))
        .file("world/tree.m2", 1002, std::vector<uint8_t>(200, 2))
        .file("", 1003, std::vector<uint8_t>(100, 3))
        .write(dir.path());
    InstallInspection inspection = inspectFolder(dir.path());
    ASSERT_EQ(inspection.status, InstallStatus::CascInstall);
    // A successful check must leave the error string exactly as it was.
    std::string error = "untouched";
    ASSERT_TRUE(inspection.checkCascStorage(&error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(inspection.fileCount, 3u);
    EXPECT_EQ(inspection.message,
              "Read it: 3 files. Models can be taken from here - not a whole game, since none of its data tables are "
              "in a form this client reads.");
    EXPECT_EQ(inspection.status, InstallStatus::CascInstall);
    // A second check succeeds too and accepts a null error pointer.
    EXPECT_TRUE(inspection.checkCascStorage(nullptr));
}

TEST(InstallInspection, CheckCascStorageFailures) {
    TempDir dir;
    touch(dir, {"Data/common.mpq"});
    dir.mkdir("casc/Data/indices");
    // An MPQ game folder, not a CASC one, so checking its CASC storage must fail and leave the
    // inspection untouched.
    InstallInspection game = inspectFolder(dir.path());
    const InstallInspection before = game;
    std::string error;
    EXPECT_FALSE(game.checkCascStorage(&error));
    EXPECT_EQ(error, "not a CASC installation");
    EXPECT_EQ(game.message, before.message);
    EXPECT_FALSE(game.checkCascStorage(nullptr));

    // Recognised by its shape alone; that it cannot be read shows only now.
    InstallInspection casc = inspectFolder(dir / "casc");
    ASSERT_EQ(casc.status, InstallStatus::CascInstall);
    error.clear();
    EXPECT_FALSE(casc.checkCascStorage(&error));
    EXPECT_EQ(error, "no data/data directory - is this a Warlords or later install?");
    EXPECT_EQ(casc.message, kCascMessage);
    EXPECT_EQ(casc.fileCount, 0u);
    EXPECT_FALSE(casc.checkCascStorage(nullptr));
}
