/*
 * Checks that WalkedFolders, once each folder of a tree has been noted and listed as a save's walk
 * does, later reports the first folder whose entries changed, by its path below the source.
 * noteTree plays the walk: it calls note with the folder's descriptor to get a number and status,
 * then calls listed for each entry under that number. firstChanged, given the same source
 * descriptor, returns that folder's relative path, or nothing. writesInto marks the folder the
 * pack is written in, so the save's own files there do not count.
 */
#include "assets/walked_folders.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/folder_listing.h"
#include "core/unique_fd.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::TempDir;

namespace {

/// Notes the folder at `relative` below the source open at `sourceFd`, and every folder inside
/// it, as a save's walk does: each before its entries are listed.
void noteTree(WalkedFolders& walked, int sourceFd, const std::string& relative) {
    // The root is noted with an empty path, which openat cannot take, so "." below the source is
    // opened instead.
    varnu::FolderListing listing(
        ::openat(sourceFd, relative.empty() ? "." : relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(listing.isOpen()) << relative;
    size_t number = 0;
    struct stat status {};
    ASSERT_TRUE(walked.note(listing.fd(), relative, number, status)) << relative;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        // Each entry is tied to its folder by the number note returned, and a subfolder is noted
        // and listed in full before the next entry of its parent.
        walked.listed(number, *entry);
        if (entry->d_type == DT_DIR) noteTree(walked, sourceFd, (fs::path(relative) / entry->d_name).string());
    }
    ASSERT_FALSE(failed);
}

/// Moves the modification time of every folder below and at `root` an hour back, so that a
/// change now gives it another one however coarse the file system's clock.
void ageFolders(const std::string& root) {
    // The first time is the access time and the second the modification time; both are set to one
    // hour back.
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, root.c_str(), times, 0), 0);
    // The recursive iteration also yields files, which are skipped because only folders need aged
    // times.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) continue;
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
    }
}

// rename replaces an existing target in one step, so the name stays while the file behind it is a
// different one.
void renameOver(const std::string& from, const std::string& to) { ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0); }

}  // namespace

TEST(WalkedFolders, FindsTheFirstFolderThatChangedSinceItWasNoted) {
    struct Case {
        const char* name;
        std::function<void(const TempDir& dir)> change;
        std::optional<std::string> changed;  // below the source
    };
    // Rewriting a file in place leaves every folder's entries as they were, so it is not reported.
    // Adding, removing or replacing an entry is reported at the folder that holds it, so a file
    // added to world/maps names world/maps, not world.
    const Case cases[] = {
        {"nothing", [](const TempDir&) {}, std::nullopt},
        {"a file rewritten in place", [](const TempDir& dir) { varnu::test::overwriteInPlace(dir / "out/world/a.txt", bytesOf("A")); },
         std::nullopt},
        {"a file added", [](const TempDir& dir) { dir.write("out/world/maps/new.txt", "new"); }, "world/maps"},
        {"a file removed", [](const TempDir& dir) { fs::remove(dir / "out/world/a.txt"); }, "world"},
        {"a file put in another's place",
         [](const TempDir& dir) { renameOver(dir.write("out/world/a.new", "new a"), dir / "out/world/a.txt"); },
         "world"},
        {"a folder put in another's place",
         [](const TempDir& dir) {
             fs::rename(dir / "out/world/maps", dir / "maps");
             dir.mkdir("out/world/maps");
         },
         "world"},
    };
    // Stamps that prove the folder as it was, or stamps too fresh to, which its listing backs.
    for (const bool fresh : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fresh ? ", fresh stamps" : ", old stamps"));
            TempDir dir;
            varnu::test::writeTree(dir / "out", {{"world/a.txt", bytesOf("a")}, {"world/maps/b.txt", bytesOf("b")}});
            if (!fresh) ageFolders(dir / "out");
            const varnu::UniqueFd source(::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // The same cases must give the same answers whether or not the folders were aged, with
            // kFreshStampsNanoseconds passed only for the unaged ones.
            WalkedFolders walked("p.zip", fresh ? kFreshStampsNanoseconds : 0);
            noteTree(walked, source.get(), "");
            c.change(dir);
            EXPECT_EQ(walked.firstChanged(source.get()), c.changed);
        }
    }
}

TEST(WalkedFolders, TheFolderThePackIsWrittenInChangesByTheSavesOwnFilesAlone) {
    struct Case {
        const char* name;
        std::string made;  // the first folder the save makes on the way to the pack
        std::function<void(const TempDir& dir)> change;
        bool changed;
    };
    // The test expects a temporary file named after the pack, this process's id and a zero to
    // count as the save's own.
    const std::string own = "p.zip.tmp-" + std::to_string(::getpid()) + "-0";
    // Three changes go unnoticed: the save's own temporary file, removing a stale temporary of the
    // same pack, and folders made on the way to the pack. Another file's temporary, or a file
    // renamed over p.zip, is reported at the source itself as an empty path.
    const Case cases[] = {
        {"its temporary file", "", [&](const TempDir& dir) { dir.write("out/" + own, "half a pack"); }, false},
        {"a stale temporary file removed", "", [](const TempDir& dir) { fs::remove(dir / "out/p.zip.tmp-1-1"); },
         false},
        {"the folders it makes", "packs", [&](const TempDir& dir) { dir.write("out/packs/deeper/" + own, "half"); },
         false},
        {"another file", "", [](const TempDir& dir) { dir.write("out/other.zip.tmp-1-1", "another's"); }, true},
        {"a file put in its old pack's place",
         "", [](const TempDir& dir) { renameOver(dir.write("out/p.new", "new"), dir / "out/p.zip"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        varnu::test::writeTree(dir / "out", {{"a.txt", bytesOf("a")},
                                             {"p.zip", bytesOf("the pack saved before")},
                                             {"p.zip.tmp-1-1", bytesOf("a killed save's")}});
        const varnu::UniqueFd source(::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        WalkedFolders walked("p.zip");
        noteTree(walked, source.get(), "");
        struct stat status {};
        ASSERT_EQ(::fstat(source.get(), &status), 0);
        // Called after the walk and before the change, with the source folder's status and the
        // first folder the save will make, or an empty path when it makes none.
        walked.writesInto(status, c.made);
        c.change(dir);
        EXPECT_EQ(walked.firstChanged(source.get()), c.changed ? std::optional<std::string>("") : std::nullopt);
    }
}
