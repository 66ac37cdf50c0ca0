/*
 * Classifies a folder the user chose. scanForArchives lists folders breadth first through
 * listFolder, keeping the one with the most .mpq files and adding up packed downloads across all
 * of them. inspectFolder turns that scan into a status and message: archives win first, then
 * looksLikeCasc is tried, and detectExpansion names the game from the archive folder.
 * checkCascStorage is a later, separate step that acts only on a CascInstall result.
 */
#include "storage/install_inspection.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "storage/casc_storage.h"
#include "storage/expansion.h"
#include "storage/path_case.h"

namespace fs = std::filesystem;

namespace varnu {

namespace {

const char* const kMissingMessage = "That folder does not exist.";
const char* const kCascMessage =
    "This is Warlords or later. Those can supply models, but not a whole game: none of their data tables are in a "
    "form this client reads, and the terrain is later geography besides.";

// File endings of downloads and installers: a game that is still packed up.
const char* const kPackedExtensions[] = {".zip", ".rar", ".exe", ".tar", ".iso", ".dmg", ".7z", ".gz"};

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isPackedExtension(const std::string& extension) {
    return std::find(std::begin(kPackedExtensions), std::end(kPackedExtensions), extension) !=
           std::end(kPackedExtensions);
}

// What one folder holds directly.
struct FolderListing {
    int32_t archiveCount = 0;
    int32_t packedCount = 0;
    std::vector<fs::path> subfolders;  // in listing order
};

// Lists `folder` until the listing ends or reports an error; a folder that will not open lists
// as empty. Links are followed to tell folders from files; whatever is not a folder is a file.
FolderListing listFolder(const fs::path& folder) {
    FolderListing listing;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code kindError;
        // If the kind cannot be read, is_directory gives false, so the entry is treated as a file
        // and judged by its extension.
        if (it->is_directory(kindError)) {
            listing.subfolders.push_back(it->path());
            continue;
        }
        // The extension is lowercased, so "PATCH.MPQ" counts as an archive. A name without a dot
        // has an empty extension and counts as neither kind.
        const std::string extension = toLower(it->path().extension().string());
        if (extension == ".mpq") {
            ++listing.archiveCount;
        } else if (isPackedExtension(extension)) {
            ++listing.packedCount;
        }
    }
    return listing;
}

std::string mpqMessage(const InstallInspection& inspection, const std::string& place) {
    const std::string count = std::to_string(inspection.archiveCount);
    if (!inspection.expansion.empty()) return "Found a game" + place + " - " + count + " archives, readable.";
    return "Found " + count + " archives" + place + ", but not which game they are from.";
}

std::string noGameMessage(const FolderScan& scan) {
    // Packed files take priority: one stray .zip anywhere in the scan chooses this message over
    // the folder count.
    if (scan.packedCount >= 1) {
        return "No game archives in there, but " + std::to_string(scan.packedCount) +
               " packed file(s) - a .zip, .rar or installer. Unpack the game first, then choose the folder that has "
               "Data inside it.";
    }
    return "No game archives in " + std::to_string(scan.foldersVisited) +
           " folder(s) here. Choose the folder that has Data inside it, or the Data folder itself.";
}

}  // namespace

bool archiveNameLess(const fs::path& a, const fs::path& b) {
    return toLower(a.filename().string()) == "data" && toLower(b.filename().string()) != "data";
}

bool looksLikeCasc(const fs::path& folder) {
    return isDirectory(folder / "Data" / "data") || isDirectory(folder / "Data" / "indices") ||
           isDirectory(folder / "data");
}

FolderScan scanForArchives(const std::string& folder, int maxDepth) {
    FolderScan scan;
    if (folder.empty() || !isDirectory(folder)) return scan;

    std::deque<std::pair<fs::path, int>> queue;
    queue.emplace_back(fs::path(folder), 0);
    std::string bestFolder;
    int32_t bestCount = 0;
    // The limit is checked before listing, so at most kMaxScanFolders folders are listed. Folders
    // still in the queue at that point are dropped.
    while (!queue.empty() && scan.foldersVisited < kMaxScanFolders) {
        const auto [path, depth] = std::move(queue.front());
        queue.pop_front();
        ++scan.foldersVisited;

        FolderListing listing = listFolder(path);
        scan.packedCount += listing.packedCount;
        // The comparison is strictly greater, so on a tie the earlier folder keeps its place. For
        // example, if the root has 1 archive and root/Data has 5, Data becomes best, reaches
        // kEnoughArchives and ends the scan before any sibling is listed.
        if (listing.archiveCount > bestCount) {
            bestFolder = path.string();
            bestCount = listing.archiveCount;
            if (bestCount >= kEnoughArchives) break;
        }
        // A folder at maxDepth is still listed, but its subfolders are not queued. With
        // kInspectDepth 3, depths 0 to 3 are listed.
        if (depth >= maxDepth) continue;
        // Sorting before queueing puts this level's data folders into the queue ahead of their
        // siblings.
        std::stable_sort(listing.subfolders.begin(), listing.subfolders.end(), archiveNameLess);
        for (fs::path& subfolder : listing.subfolders) queue.emplace_back(std::move(subfolder), depth + 1);
    }
    scan.folder = bestFolder;
    scan.archiveCount = bestCount;
    return scan;
}

InstallInspection inspectFolder(const std::string& folder) {
    InstallInspection inspection;
    if (folder.empty()) return inspection;
    // A path that exists but is a file is also reported as FolderMissing.
    if (!isDirectory(folder)) {
        inspection.status = InstallStatus::FolderMissing;
        inspection.message = kMissingMessage;
        return inspection;
    }

    const FolderScan scan = scanForArchives(folder, kInspectDepth);
    // Archives take precedence: a folder that also has the CASC shape is still reported as
    // MpqGame.
    if (scan.archiveCount >= 1) {
        inspection.status = InstallStatus::MpqGame;
        inspection.dataFolder = scan.folder;
        inspection.archiveCount = scan.archiveCount;
        // The expansion is told from the folder that holds the archives, never from the chosen one.
        inspection.expansion = detectExpansion(inspection.dataFolder);
        // The chosen folder's own string is stored unchanged when it wins, so equality means the
        // archives lie directly in the chosen folder.
        const bool here = fs::path(inspection.dataFolder) == fs::path(folder);
        inspection.message = mpqMessage(inspection, here ? " here" : " in " + inspection.dataFolder);
        return inspection;
    }
    if (looksLikeCasc(folder)) {
        inspection.status = InstallStatus::CascInstall;
        inspection.dataFolder = folder;
        inspection.message = kCascMessage;
        return inspection;
    }
    // Reached for NoGame only; status keeps its default.
    inspection.message = noGameMessage(scan);
    return inspection;
}

bool InstallInspection::checkCascStorage(std::string* error) {
    if (status != InstallStatus::CascInstall) {
        if (error) *error = "not a CASC installation";
        return false;
    }
    // Only the count outlives the check; a build that needs the storage opens it again.
    CascStorage storage;
    // The storage is local and is destroyed on return, which closes its data files. On failure,
    // fileCount and message stay as they were.
    if (!storage.open(dataFolder, error)) return false;
    fileCount = storage.fileCount();
    message = "Read it: " + std::to_string(fileCount) +
              " files. Models can be taken from here - not a whole game, since none of its data tables are in a "
              "form this client reads.";
    return true;
}

}  // namespace varnu
