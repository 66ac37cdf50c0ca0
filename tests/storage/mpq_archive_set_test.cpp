/*
 * Exercises listMpqArchives, which turns a game or data folder, an expansion id and an optional
 * locale into an ordered list of archive paths. It also covers the helpers it relies on:
 * indexMpqFiles, findLocaleFolder, sortUpdateArchives and mpqUpdatePrefix. Each test lays out
 * empty files and folders in a TempDir, since only names are read, and compares the result with
 * under(), which joins the expected names to the folder the listing should settle on. The list()
 * helper captures stdout and stderr around a single call, so the tests also pin the exact
 * messages: the folder entered, the locale chosen, and the warning when no locale folder is found.
 */
#include "storage/mpq_archive_set.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "tests/support/capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using varnu::listMpqArchives;
using varnu::MpqArchiveSet;
using varnu::test::StreamCapture;
using varnu::test::TempDir;

namespace {

// The listing reads names only, so empty files stand in for archives.
void touch(const TempDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) dir.write(name, std::string());
}

// Full paths below `folder`, in the given order.
MpqArchiveSet under(const std::string& folder, const std::vector<std::string>& names) {
    MpqArchiveSet paths;
    // Joining through fs::path means a folder given with a trailing separator, such as
    // ".../Data/", gives ".../Data/COMMON.MPQ" with no doubled separator, matching what the
    // listing returns; an empty names list gives an empty set, which is how cases expect nothing
    // listed.
    for (const std::string& name : names) paths.push_back((fs::path(folder) / name).string());
    return paths;
}

// One call's result: the archive paths plus everything written to stdout and stderr while it ran.
struct Listing {
    MpqArchiveSet archives;
    std::string out;
    std::string err;
};

Listing list(const std::string& dataDir, const std::string& expansion, const std::string& locale = "") {
    // The captures are set up before the call and read before they go out of scope, so they hold
    // exactly the listing's messages; the default empty locale lets the listing search for a
    // locale folder itself.
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    Listing listing;
    listing.archives = listMpqArchives(dataDir, expansion, locale);
    listing.out = out.text();
    listing.err = err.text();
    return listing;
}

// The exact stderr text expected whenever no locale folder is found, naming the folder the listing
// settled on or the missing path as given.
std::string noLocaleWarning(const std::string& folder) {
    return "Warning: no locale folder beside the archives in " + folder +
           " - DBFilesClient and Interface come from the locale archives, so an extraction without one is missing "
           "both.\n";
}

// A wotlk install with its locale files in an enUS folder and extensions in mixed case.
const std::vector<std::string> kWotlkInstall = {
    "Data/common.mpq",  "Data/expansion.mpq",        "Data/lichking.mpq",       "Data/patch.mpq",
    "Data/patch-2.mpq", "Data/enUS/locale-enUS.MPQ", "Data/enUS/patch-enUS.MPQ"};
// Expected load order relative to Data: the three base archives, then the locale archive, then
// patch.mpq, the locale patch and patch-2.mpq, so the locale patch sits between the unsuffixed and
// the numbered base patch.
const std::vector<std::string> kWotlkOrder = {"common.mpq",           "expansion.mpq",
                                              "lichking.mpq",         "enUS/locale-enUS.MPQ",
                                              "patch.mpq",            "enUS/patch-enUS.MPQ",
                                              "patch-2.mpq"};

}  // namespace

// Given the Data folder itself, no "Reading archives from" line is printed; only the chosen locale
// is reported.
TEST(MpqArchiveSet, WotlkLoadOrderFromDataFolder) {
    TempDir dir;
    touch(dir, kWotlkInstall);
    const Listing listing = list(dir / "Data", "wotlk");
    EXPECT_EQ(listing.archives, under(dir / "Data", kWotlkOrder));
    EXPECT_EQ(listing.out, "Using locale archives: enUS\n");
    EXPECT_EQ(listing.err, "");
}

TEST(MpqArchiveSet, TakesTheDataSubfolderInAnyCase) {
    TempDir dir;
    // substr(4) drops the leading "Data", so "Data/common.mpq" is written as "DATA/common.mpq".
    for (const std::string& name : kWotlkInstall) dir.write("DATA" + name.substr(4), std::string());
    const std::string data = dir / "DATA";
    for (int call = 0; call < 2; ++call) {  // nothing is remembered between calls
        SCOPED_TRACE(call);
        // Given the install root, the listing descends into DATA, reports it on stdout and returns
        // paths under the spelling found on disk.
        const Listing listing = list(dir.path(), "wotlk");
        EXPECT_EQ(listing.archives, under(data, kWotlkOrder));
        EXPECT_EQ(listing.out, "Reading archives from " + data + "\nUsing locale archives: enUS\n");
    }
}

// The cases pin when the given folder is kept: anything there named like an archive, even an
// unknown one or a folder, keeps it; a bare ".mpq" or "common.mpq.bak" does not count, and the
// listing moves into Data only when Data holds archives.
TEST(MpqArchiveSet, ChoosesTheDataFolderByArchiveNames) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string dataFolder;   // relative; "" for the given folder
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // An unknown archive in the given folder is enough to keep it; nothing there is listed.
        {"unknown archive beside Data", {"x.MPQ", "Data/common.mpq"}, {}, "", {}},
        {"folder named like an archive", {"Data/common.mpq"}, {"old.mpq"}, "", {}},
        {"Data without archives", {"Data/readme.txt", "common.mpq.bak"}, {}, "", {}},
        {"a name that is only an extension", {".mpq", "Data/common.mpq"}, {}, "Data", {"common.mpq"}},
        {"archives only in Data", {"Data/common.mpq", "Wow.exe"}, {}, "Data", {"common.mpq"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        touch(dir, c.files);
        for (const std::string& folder : c.folders) dir.mkdir(folder);
        // Where the listing should settle: the root when dataFolder is empty, otherwise the named
        // subfolder.
        const std::string data = c.dataFolder.empty() ? dir.path() : dir / c.dataFolder;
        const Listing listing = list(dir.path(), "wotlk");
        EXPECT_EQ(listing.archives, under(data, c.expected));
        // The "Reading archives from" line appears only when the listing moved into a subfolder.
        EXPECT_EQ(listing.out, c.dataFolder.empty() ? "" : "Reading archives from " + data + "\n");
        // None of these layouts has a locale folder, so every case ends with the warning naming
        // the folder settled on.
        EXPECT_EQ(listing.err, noLocaleWarning(data));
    }
}

// A folder that does not exist is not an error: the result is empty and the only output is the
// no-locale warning naming the missing path.
TEST(MpqArchiveSet, MissingFolderWarnsAndIsEmpty) {
    TempDir dir;
    const std::string missing = dir / "no/such/game";
    const Listing listing = list(missing, "wotlk");
    EXPECT_TRUE(listing.archives.empty());
    EXPECT_EQ(listing.out, "");
    EXPECT_EQ(listing.err, noLocaleWarning(missing));
}

TEST(MpqArchiveSet, WithoutLocaleListsBaseAndPatchesOnly) {
    TempDir dir;
    // A top-level locale-enUS.mpq and the prefixed enUS-locale-enUS.mpq are not taken as locale
    // archives; only common.mpq and the patches are listed.
    touch(dir, {"common.mpq", "patch.mpq", "patch-3.mpq", "enUS-locale-enUS.mpq", "locale-enUS.mpq"});
    const Listing listing = list(dir.path(), "wotlk");
    EXPECT_EQ(listing.archives, under(dir.path(), {"common.mpq", "patch.mpq", "patch-3.mpq"}));
    EXPECT_EQ(listing.err, noLocaleWarning(dir.path()));
}

TEST(MpqArchiveSet, FirstLocaleFolderListedWins) {
    TempDir dir;
    touch(dir, {"common.mpq", "deDE/locale-deDE.mpq", "enUS/locale-enUS.mpq"});
    dir.mkdir("Logs");
    std::string first;
    // Directory iteration order depends on the filesystem, so the test finds which of deDE and
    // enUS comes first and expects that one; the expectation also requires that the Logs folder is
    // never taken as a locale.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "deDE" || name == "enUS") {
            first = name;
            break;
        }
    }
    EXPECT_EQ(varnu::findLocaleFolder(dir.path()), first);
    const Listing listing = list(dir.path(), "wotlk");
    EXPECT_EQ(listing.out, "Using locale archives: " + first + "\n");
    // Only the chosen locale's archive is listed; the other locale folder is ignored.
    EXPECT_EQ(listing.archives, under(dir.path(), {"common.mpq", first + "/locale-" + first + ".mpq"}));
}

// With a locale given, its folder is matched in any case but not required: nothing is printed
// either way, and a missing folder just means no locale archives.
TEST(MpqArchiveSet, GivenLocaleIsUsedUncheckedAndSilently) {
    TempDir dir;
    touch(dir, {"common.mpq", "enUS/locale-enUS.MPQ", "deDE/locale-deDE.mpq"});
    struct Case {
        const char* locale;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"ENUS", {"common.mpq", "enUS/locale-enUS.MPQ"}},  // folder matched in any case
        {"deDE", {"common.mpq", "deDE/locale-deDE.mpq"}},
        {"frFR", {"common.mpq"}},  // no such folder: no locale archives, no message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const Listing listing = list(dir.path(), "wotlk", c.locale);
        EXPECT_EQ(listing.archives, under(dir.path(), c.expected));
        EXPECT_EQ(listing.out, "");
        EXPECT_EQ(listing.err, "");
    }
}

TEST(MpqArchiveSet, KeepsNamesAsOnDisk) {
    TempDir dir;
    touch(dir, {"Data/COMMON.MPQ", "Data/Expansion.Mpq", "Data/ENUS/Locale-EnUs.mpq", "Data/ENUS/PATCH-enus-2.MPQ"});
    const std::string given = dir.path() + "/Data/";  // kept as passed, trailing separator included
    // Roles are recognised in any case, yet the paths keep their on-disk case and the folder
    // string as passed; PATCH-enus-2.MPQ is taken as the locale patch with suffix 2.
    const Listing listing = list(given, "wotlk");
    // The locale folder is reported as spelled on disk, ENUS.
    EXPECT_EQ(listing.out, "Using locale archives: ENUS\n");
    EXPECT_EQ(listing.archives, under(given, {"COMMON.MPQ", "Expansion.Mpq", "ENUS/Locale-EnUs.mpq",
                                              "ENUS/PATCH-enus-2.MPQ"}));
    // Spelled out so the join after the trailing separator is checked directly, not only through
    // under().
    EXPECT_EQ(listing.archives[0], dir.path() + "/Data/COMMON.MPQ");
}

// Suffixes 9, A, b and z are taken while 1, 10 and aa are left out, and the expected order merges
// base and locale patches by suffix regardless of case: none, 9, A, b, z.
TEST(MpqArchiveSet, PatchSuffixes) {
    TempDir dir;
    touch(dir, {"patch-A.MPQ", "patch-1.mpq", "patch-10.mpq", "patch-9.mpq", "patch-z.mpq", "patch.mpq",
                "patch-aa.mpq", "enUS/patch-enUS-b.mpq", "enUS/patch-enUS-1.mpq"});
    const Listing listing = list(dir.path(), "wotlk");
    EXPECT_EQ(listing.archives, under(dir.path(), {"patch.mpq", "patch-9.mpq", "patch-A.MPQ",
                                                   "enUS/patch-enUS-b.mpq", "patch-z.mpq"}));
}

// Only the exact lowercase ids classic, turtle, cata and tbc pick their own names; any other id,
// including "Cata", "Classic", "" and "mop", gets the wotlk list, and present archives the chosen
// list does not name are skipped.
TEST(MpqArchiveSet, ExpansionPicksItsNamesByExactId) {
    TempDir dir;
    touch(dir, {"base.mpq", "art.mpq", "common.mpq", "common-2.mpq", "expansion.mpq", "lichking.mpq", "patch.mpq",
                "enUS/locale-enUS.mpq", "enUS/expansion1-locale-enUS.mpq", "enUS/lichking-locale-enUS.mpq",
                "enUS/patch-enUS.mpq"});
    // The wotlk list takes common-2.mpq and lichking-locale-enUS.mpq, which the tbc list leaves
    // out.
    const std::vector<std::string> wotlk = {"common.mpq", "common-2.mpq", "expansion.mpq", "lichking.mpq",
                                            "enUS/locale-enUS.mpq", "enUS/lichking-locale-enUS.mpq", "patch.mpq",
                                            "enUS/patch-enUS.mpq"};
    struct Case {
        const char* expansion;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"classic", {"base.mpq", "patch.mpq", "enUS/patch-enUS.mpq"}},  // no locale archives of their own
        {"turtle", {"base.mpq", "patch.mpq", "enUS/patch-enUS.mpq"}},
        {"cata", {"art.mpq", "enUS/locale-enUS.mpq", "enUS/expansion1-locale-enUS.mpq"}},  // no patch-N
        {"tbc", {"common.mpq", "expansion.mpq", "enUS/locale-enUS.mpq", "patch.mpq", "enUS/patch-enUS.mpq"}},
        {"wotlk", wotlk},
        {"WotLK", wotlk},
        {"", wotlk},
        {"Cata", wotlk},
        {"Classic", wotlk},
        {"mop", wotlk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("expansion \"") + c.expansion + "\"");
        // The locale is given, so no locale search takes place and only the archive lists differ
        // between cases.
        EXPECT_EQ(list(dir.path(), c.expansion, "enUS").archives, under(dir.path(), c.expected));
    }
}

// Expected: updates merged by number, 99 before 101 before 120; base before locale on equal
// numbers; wow-update-base-0120 before wow-update-base-120. patch.mpq, wow-update-deDE-5.mpq and
// malformed numbers are left out.
TEST(MpqArchiveSet, CataUpdatesOrderedByNumberThenBaseBeforeLocale) {
    TempDir dir;
    touch(dir, {"Data/art.mpq", "Data/world.mpq", "Data/enUS/locale-enUS.MPQ", "Data/wow-update-base-120.mpq",
                "Data/wow-update-base-101.mpq", "Data/enUS/wow-update-enUS-120.MPQ",
                "Data/enUS/wow-update-enUS-99.mpq", "Data/wow-update-base-0120.mpq",
                // not update archives:
                "Data/wow-update-base-.mpq", "Data/wow-update-base-12a.mpq", "Data/wow-update-base--5.mpq",
                "Data/wow-update-deDE-5.mpq", "Data/patch.mpq",
                // more digits than 64 bits hold: left out, the listing goes on
                "Data/wow-update-base-99999999999999999999.mpq"});
    const Listing listing = list(dir.path(), "cata");
    EXPECT_EQ(listing.archives,
              under(dir / "Data", {"art.mpq", "world.mpq", "enUS/locale-enUS.MPQ", "enUS/wow-update-enUS-99.mpq",
                                   "wow-update-base-101.mpq", "wow-update-base-0120.mpq", "wow-update-base-120.mpq",
                                   "enUS/wow-update-enUS-120.MPQ"}));
    // Without a locale only the base updates take part.
    const std::vector<std::string> noLocale = {"art.mpq", "world.mpq", "wow-update-base-101.mpq",
                                               "wow-update-base-0120.mpq", "wow-update-base-120.mpq"};
    // Renaming enUS to "locale" leaves no locale folder, so the enUS updates drop out along with
    // the locale archive.
    fs::rename(dir / "Data/enUS", dir / "Data/locale");
    EXPECT_EQ(list(dir.path(), "cata").archives, under(dir / "Data", noLocale));
}

TEST(MpqArchiveSet, SortsUpdateArchives) {
    // The middle field is 0 for base and 1 for locale updates here; the expected order sorts by
    // number, puts base before locale at 120, and places 0120 before 120 although 120 comes first
    // in the input.
    std::vector<varnu::UpdateArchive> updates = {
        {"wow-update-base-120.mpq", 0, 120}, {"enus/wow-update-enus-120.mpq", 1, 120},
        {"wow-update-base-0120.mpq", 0, 120}, {"wow-update-base-7.mpq", 0, 7}, {"enus/wow-update-enus-3.mpq", 1, 3}};
    varnu::sortUpdateArchives(updates);
    std::vector<std::string> names;
    for (const varnu::UpdateArchive& update : updates) names.push_back(update.name);
    EXPECT_EQ(names, (std::vector<std::string>{"enus/wow-update-enus-3.mpq", "wow-update-base-7.mpq",
                                               "wow-update-base-0120.mpq", "wow-update-base-120.mpq",
                                               "enus/wow-update-enus-120.mpq"}));
}

// indexMpqFiles maps each lowercased .mpq name to its on-disk spelling, following a link to a
// regular file; the "._" file, other extensions, the folder named patch.mpq and the dangling link
// are all left out.
TEST(MpqArchiveSet, IndexTakesRegularArchiveFilesOnly) {
    TempDir dir;
    touch(dir, {"Data/common.mpq", "Data/._expansion.mpq", "Data/readme.txt", "Data/patch.mpq.part",
                "store/lichking.MPQ"});
    dir.mkdir("Data/patch.mpq");  // a folder named like an archive
    fs::create_symlink(dir / "store/lichking.MPQ", dir / "Data/LichKing.mpq");
    fs::create_symlink(dir / "store/none.mpq", dir / "Data/patch-2.mpq");  // dangling
    const auto index = varnu::indexMpqFiles(dir / "Data");
    EXPECT_EQ(index, (std::unordered_map<std::string, std::string>{{"common.mpq", "common.mpq"},
                                                                   {"lichking.mpq", "LichKing.mpq"}}));
    // A missing folder and a path that is a file both give an empty index rather than throwing.
    EXPECT_TRUE(varnu::indexMpqFiles(dir / "missing").empty());
    EXPECT_TRUE(varnu::indexMpqFiles(dir / "Data/common.mpq").empty());
    // The listing returns the link's own name, LichKing.mpq, not the target's.
    EXPECT_EQ(list(dir / "Data", "wotlk").archives, under(dir / "Data", {"common.mpq", "LichKing.mpq"}));
}

TEST(MpqArchiveSet, NamesDifferingOnlyInCaseKeepTheOneListedLast) {
    TempDir dir;
    touch(dir, {"patch.mpq", "PATCH.MPQ", "Patch.mpq"});
    std::string last;
    // The test takes the last name iteration yields, since the index is expected to keep whichever
    // case variant it sees last.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) last = entry.path().filename().string();
    EXPECT_EQ(varnu::indexMpqFiles(dir.path()).at("patch.mpq"), last);
    // Only that variant appears in the listing.
    EXPECT_EQ(list(dir.path(), "wotlk").archives, under(dir.path(), {last}));
}

TEST(MpqArchiveSet, LinksToFoldersCountAsFolders) {
    TempDir dir;
    touch(dir, {"store/data/common.mpq", "store/enUS/locale-enUS.mpq"});
    dir.mkdir("game");
    // Data and the enUS folder inside it are both directory links; the listing follows them and
    // reports paths under game/Data, not under the store folders.
    fs::create_directory_symlink(dir / "store/data", dir / "game/Data");
    fs::create_directory_symlink(dir / "store/enUS", dir / "store/data/enUS");
    const Listing listing = list(dir / "game", "wotlk");
    EXPECT_EQ(listing.archives, under(dir / "game/Data", {"common.mpq", "enUS/locale-enUS.mpq"}));
    EXPECT_EQ(listing.out, "Reading archives from " + (dir / "game/Data") + "\nUsing locale archives: enUS\n");
}

TEST(MpqArchiveSet, UnlistableFolderOnTheWayThrows) {
    TempDir dir;
    touch(dir, {"root/Data/common.mpq", "data/common.mpq", "data/enUS/locale-enUS.mpq"});
    dir.openToEveryone();
    ::chmod((dir / "root").c_str(), 0311);
    ::chmod((dir / "data/enUS").c_str(), 0311);
    struct Case {
        const char* name;
        std::string folder;
        std::string locale;
    };
    // Both an unreadable install root, met while looking for Data, and an unreadable locale folder
    // given by name must throw.
    const Case cases[] = {
        {"installation root", dir / "root", ""},
        {"locale folder", dir / "data", "enUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda runs as another user and its return becomes code: 0 only when the listing
        // threw fs::filesystem_error, 1 when it returned.
        const int code = varnu::test::runAsOtherUser([&] {
            try {
                listMpqArchives(c.folder, "wotlk", c.locale);
                return 1;
            } catch (const fs::filesystem_error&) {
                return 0;
            }
        });
        EXPECT_EQ(code, 0);
    }
}

TEST(MpqArchiveSet, UpdateArchivePrefixes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/g/Data/wow-update-base-13164.MPQ", "base\\"},
        {"/g/Data/enUS/WOW-UPDATE-ENUS-15211.mpq", "enUS\\"},
        {"/g/Data/wow-update-base-.mpq", ""},
        {"/g/Data/wow-update-base-12a.mpq", ""},
        {"/g/Data/wow-update-xxYY-13164.mpq", ""},
        {"/g/Data/wow-update-13164.mpq", ""},
        {"/g/Data/wow-update-base-13164/art.mpq", ""},
        {"/g/Data/patch-base-13164.mpq", ""},
    };
    for (const auto& [path, prefix] : cases) EXPECT_EQ(varnu::mpqUpdatePrefix(path), prefix) << path;
}
