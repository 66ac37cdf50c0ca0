#pragma once

// The wizard's pack buttons: saving what the output folder holds as one pack, and installing a
// pack into it, on the App's single worker thread while the frame loop goes on. The starts run
// on the UI thread and expect to be offered only while nothing is busy (no build, neither
// `packing` nor `installing`); the worker reports only through App::workerStatus, under
// App::workerMutex, and clears its busy flag there as its last act.
//
// The pack file: "varnu-" + name part + "-" + the local date as "%Y%m%d" + ".zip", in the parent
// folder of the output folder, never inside it (the next save would pack the old pack). The
// name part, also the pack's "name", is "universal" when the folder holds more than one usable
// game, else the id of the plan the wizard shows.

#include <ctime>
#include <string>
#include <vector>

#include "assets/install/moves_progress.h"
#include "assets/pack_result.h"

namespace varnu::assets {

class App;

/// The display names of the usable games in `outputFolder` (built, nothing missing), in the
/// inventory's order.
std::vector<std::string> builtExpansionNames(const std::string& outputFolder);

/// Where a save of `outputFolder` goes and the name it carries.
struct PackFile {
    std::string path;
    std::string name;
};

/// The pack file for a save of `outputFolder` (already resolved: see outputFolderOf) on the day
/// `localDate`, with `planId` as the name part unless the folder holds several usable games.
/// The folder is made absolute and loses trailing separators and "." names before its parent is
/// taken, so "out/" and "out/." save beside "out" as "out" does.
PackFile packFileFor(const std::string& outputFolder, const std::string& planId, const std::tm& localDate);

/// Saves the App's output folder as a pack on the worker thread (see packFileFor).
void startPack(App& app, const std::string& planId);

/// Installs the pack at `packPath` into the App's output folder on the worker thread, the status
/// line counting the files staged, put in place and cleared up after, against one total
/// (installProgressLine). A file that does not inspect as a pack into that folder (inspectPack:
/// also one the install would refuse before reading any data) starts nothing; the status line
/// says why. The last line is followed by the install's notice, when an earlier install into the
/// folder had been cut off.
void startImport(App& app, const std::string& packPath);

// The status lines, plain decimal counts, sizes in GB (bytes / 2^30, one decimal), paths as
// tools::printableName shows them.

/// "Saved %zu files - %.1f GB of assets in a %.1f GB file. %s", at most 511 bytes, followed by
/// " Left out <n> files whose names would not install." when the save left files out.
std::string savedLine(const PackResult& result, const std::string& packPath);
/// "Installed %zu files - %.1f GB - into %s", at most 511 bytes.
std::string installedLine(const PackResult& result, const std::string& target);
/// "Installing " + name (or "a pack") + " - " + count + " files...".
std::string installStartLine(const PackInfo& info);
/// How an install goes, every step counted against the files it writes, `done` of `total`:
/// "Unpacking <done> of <total> files...", "Putting <done> of <total> files in place...", "All
/// <total> files in place, writing them to the disk...", "Clearing up after <done> of <total>
/// files...".
std::string installProgressLine(MovesStep step, uint64_t done, uint64_t total);

}  // namespace varnu::assets
