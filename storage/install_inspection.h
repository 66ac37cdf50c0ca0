#pragma once

// What a folder that the user chose is: a game whose MPQ archives can be extracted, a later
// client whose CASC storage can only supply models, a folder that does not exist, or a folder
// with no game in it; with one sentence that the wizard shows the user word for word.
//
// The archive search runs on the UI thread whenever a path changes, so it is bounded three ways:
// at most kMaxScanFolders folders are listed, subfolders only down to kInspectDepth levels below
// the chosen folder, and it stops at the first folder holding kEnoughArchives or more archives.
// Subfolders named "data" (any case) are visited before their siblings, as that is where a game
// keeps its archives. Nothing here writes, logs or throws on file-system trouble.

#include <cstdint>
#include <filesystem>
#include <string>

namespace varnu {

/// At most this many folders are listed by one scan.
constexpr int32_t kMaxScanFolders = 512;
/// The depth inspectFolder gives the scan: the chosen folder and three levels below it.
constexpr int kInspectDepth = 3;
/// A folder with this many archives is taken at once: a game's data folder, not a stray archive.
constexpr int32_t kEnoughArchives = 3;

enum class InstallStatus : int32_t {
    NoGame = 0,         // no .mpq archive found (also for an empty folder string)
    FolderMissing = 1,  // the chosen path is not an existing directory
    MpqGame = 2,        // .mpq archives found
    CascInstall = 3,    // no .mpq archive, but the shape of a later client's CASC storage
};

struct InstallInspection {
    InstallStatus status = InstallStatus::NoGame;
    /// MpqGame: the folder holding the archives; CascInstall: the chosen folder as passed.
    std::string dataFolder;
    /// The sentence for the user; empty only for an empty folder string.
    std::string message;
    /// MpqGame: the number of .mpq files directly in dataFolder.
    int32_t archiveCount = 0;
    /// MpqGame: the expansion id of dataFolder's archives, possibly empty.
    std::string expansion;
    /// The number of files in the CASC root table, once checkCascStorage has succeeded.
    uint64_t fileCount = 0;

    /// Opens the CASC storage in dataFolder to count its files, then closes it again. On success
    /// stores fileCount and the "Read it: " message. False with "not a CASC installation" when
    /// status is not CascInstall, else with the storage opener's reason, leaving the inspection
    /// as it was. `error` may be null.
    bool checkCascStorage(std::string* error);
};

/// What scanForArchives found.
struct FolderScan {
    std::string folder;          // the visited folder with the most .mpq files; empty when none
    int32_t archiveCount = 0;    // .mpq files in `folder`
    int32_t packedCount = 0;     // .zip, .rar, .exe, .tar, .iso, .dmg, .7z, .gz over all visited folders
    int32_t foldersVisited = 0;  // folders taken from the queue and listed
};

/// Classifies `folder`. Never fails: every outcome is a status with its message.
InstallInspection inspectFolder(const std::string& folder);

/// Walks `folder` breadth first, down to `maxDepth` levels below it, for the folder with the most
/// .mpq files (the first visited wins a tie). An unreadable subfolder counts as visited, empty.
FolderScan scanForArchives(const std::string& folder, int maxDepth);

/// True when folder/Data/data, folder/Data/indices or folder/data is a directory (exact names).
/// Opens and reads nothing.
bool looksLikeCasc(const std::filesystem::path& folder);

/// The order of subfolders in the scan: true exactly when a's last name is "data" in any case and
/// b's is not, so a stable sort moves data folders first and keeps the rest in listing order.
bool archiveNameLess(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace varnu
