/*
 * Tests the path case helpers: ASCII-only lowercasing, archive-path normalization to lowercase
 * with backslashes, and case-insensitive lookups of subfolders and regular files in a real
 * temporary folder. The lookups are checked against symbolic links, dangling links, files standing
 * where a folder is expected, and folders whose listing is denied to another user.
 */
#include "storage/path_case.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using varnu::findSubfolderNoCase;
using varnu::hasFileNoCase;
using varnu::normalizeArchivePath;
using varnu::toLower;
using varnu::test::TempDir;

TEST(PathCase, FoldsAsciiLettersOnly) {
    EXPECT_EQ(toLower("World/Maps/Azeroth.WDT"), "world/maps/azeroth.wdt");
    EXPECT_EQ(normalizeArchivePath("World/Maps/Azeroth.WDT"), "world\\maps\\azeroth.wdt");
    // Both slash kinds become backslashes.
    EXPECT_EQ(normalizeArchivePath("Sound\\Music/ZONE.mp3"), "sound\\music\\zone.mp3");
    // UTF-8 bytes (0x80 and up) and other punctuation stay as they are.
    const std::string umlaut = "\xC3\x84\xC3\xA4-Z@[`{";
    // '@' comes just before 'A', '[' just after 'Z', '`' just before 'a' and '{' just after 'z'.
    // Only the A-Z range folds, and the multi-byte UTF-8 letters pass through unchanged.
    EXPECT_EQ(toLower(umlaut), "\xC3\x84\xC3\xA4-z@[`{");
    EXPECT_EQ(normalizeArchivePath(umlaut), "\xC3\x84\xC3\xA4-z@[`{");
    EXPECT_EQ(toLower(""), "");
}

TEST(PathCase, FindsSubfolderInAnyCaseWithItsNameOnDisk) {
    TempDir dir;
    // A plain file named "data" beside the folder "DaTa": the lookup must skip it and return the
    // folder's name as stored.
    dir.write("data", std::string());  // a file of that name is no folder
    dir.mkdir("DaTa");
    fs::create_directory_symlink(dir / "DaTa", dir / "linked");
    EXPECT_EQ(findSubfolderNoCase(dir.path(), "DATA"), "DaTa");
    EXPECT_EQ(findSubfolderNoCase(dir.path(), "Linked"), "linked");  // a link to a folder counts
    EXPECT_EQ(findSubfolderNoCase(dir.path(), "other"), "");
    // A missing folder, or a file given as the folder, yields an empty name rather than an error.
    EXPECT_EQ(findSubfolderNoCase(dir / "missing", "DATA"), "");
    EXPECT_EQ(findSubfolderNoCase(dir / "data", "DATA"), "");  // not a folder
}

TEST(PathCase, HasFileNoCaseSeesRegularFilesOnly) {
    TempDir dir;
    dir.write("Data/LichKing.MPQ", std::string());
    dir.mkdir("Data/expansion.mpq");  // a folder named like an archive
    dir.write("elsewhere/common.mpq", std::string());
    fs::create_symlink(dir / "elsewhere/common.mpq", dir / "Data/common.mpq");
    fs::create_symlink(dir / "elsewhere/gone.mpq", dir / "Data/gone.mpq");  // dangling
    struct Case {
        const char* name;
        std::string folder;
        std::string file;
        bool expected;
    };
    const Case cases[] = {
        {"other case", dir / "Data", "lichking.mpq", true},
        {"folder named like it", dir / "Data", "expansion.mpq", false},
        {"link to a file", dir / "Data", "COMMON.mpq", true},
        {"dangling link", dir / "Data", "gone.mpq", false},
        {"absent", dir / "Data", "dbc.mpq", false},
        {"missing folder", dir / "nothing", "lichking.mpq", false},
        {"folder is a file", dir / "Data/LichKing.MPQ", "lichking.mpq", false},
        {"empty path", "", "lichking.mpq", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasFileNoCase(c.folder, c.file), c.expected);
    }
    // Only the regular file and the link to one are listed, lowercased. The folder, the dangling
    // link and the file under elsewhere are not.
    EXPECT_EQ(varnu::regularFileNamesNoCase(dir / "Data"),
              (std::unordered_set<std::string>{"lichking.mpq", "common.mpq"}));
}

TEST(PathCase, UnlistableFolder) {
    TempDir dir;
    dir.write("Data/lichking.mpq", std::string());
    dir.openToEveryone();
    ::chmod((dir / "Data").c_str(), 0311);  // can be entered, not listed
    const std::string data = dir / "Data";
    // In a folder that can be entered but not listed, the file is not found; the child returns 0
    // in that case.
    EXPECT_EQ(varnu::test::runAsOtherUser([&] { return hasFileNoCase(data, "lichking.mpq") ? 1 : 0; }), 0);
    ::chmod(data.c_str(), 0711);
    const std::string root = dir.path();
    ::chmod(root.c_str(), 0311);
    // Here the lookup must throw filesystem_error instead; the child returns 1 if it returns
    // normally.
    const int code = varnu::test::runAsOtherUser([&] {
        try {
            findSubfolderNoCase(root, "data");
            return 1;
        } catch (const fs::filesystem_error&) {
            return 0;
        }
    });
    EXPECT_EQ(code, 0) << "an existing folder that will not list is the caller's error";
}
