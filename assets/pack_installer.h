#pragma once

// Installs a pack (format in pack_format.h) into a folder.

#include <atomic>
#include <cstdint>
#include <string>

#include "assets/install_moves.h"
#include "assets/install_room.h"
#include "assets/pack_result.h"
#include "core/callbacks.h"

namespace varnu::assets {

/// Writes every asset member of the pack at `packPath` below `targetFolder` (see
/// packInstallPath), all or nothing:
///   1. what an earlier install into the target left when it was cut off is settled first
///      (settleEarlierInstall; its line goes into the result's `notice`);
///   2. every member's path, the folders it needs and the limits of the file system it lands on
///      are checked (planPackInstall), then the free room on each of those file systems against
///      what lands there (checkFreeRoom);
///   3. every member is inflated and checked (exact size, CRC-32) into a staging folder on the
///      file system it lands on;
///   4. only when all are whole are the folders made and the files renamed into place, each file
///      they replace moved aside until the last one is in (completeMoves); a failed step puts
///      everything back. A record in the target's staging folder lets the next install finish or
///      undo the moves when this one is cut off during them.
/// Any failure or a stop before the moves leaves the target as it was. `stop` is read before each
/// entry; `progress` (may be empty) gets (entries examined, entries) every 64 entries and (n, n)
/// at the end, on the calling thread. Errors: "Cannot open that file.", the reader's, the plan's
/// and the free room's messages, the earlier install's, "Stopped.", "Cannot write " + path + ": " +
/// the system's reason, "There were no asset files in that zip.".
PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop);

/// What the tests put in place of the system's answers, or watch.
struct InstallSeams {
    FreeRoomProbe freeRoom = freeRoomOf;
    /// Sees every rename of the moves into place (the kill tests end the process there).
    RenameWatcher afterRename;
};

/// The same, with the free room told and the renames watched by `seams`.
PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop, const InstallSeams& seams);

}  // namespace varnu::assets
