#pragma once

// Installs a pack (format in pack_format.h) into a folder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "assets/install/file_identity.h"
#include "assets/install/install_journal.h"
#include "assets/install/install_room.h"
#include "assets/install/install_steps.h"
#include "assets/install/moves_progress.h"
#include "assets/pack_result.h"
#include "core/callbacks.h"

namespace varnu::assets {

/// Writes every asset member of the pack at `packPath` below `targetFolder` (see
/// packInstallPath), all or nothing:
///   1. the pack is judged as the inspection judges it (planMoves, judgePack): every member's
///      path and record, no two at one path, no file where a folder goes, and its description;
///   2. the target is made when missing, locked, so no other install (and no save) works there,
///      inside or above it meanwhile ("Another install into " + target + " is running.", or a
///      sentence naming the busy folder, otherwise: TargetLock::message), and resolved once:
///      everything after is done through that open folder, its path in the messages. On a drive
///      that tells no case apart it is named as the drive stores it (storedCasePath), so that two
///      installs into one folder typed in two cases meet there. A target that is, or lies inside,
///      a staging folder is refused before anything is made (inStagingMessage), and so is a
///      folder a link below it leads to, once the plan found it. Only links that the user running
///      the install or root made are followed, on the target's path and below it: one another
///      user made stops the install before it changes anything (unfollowedLinkMessage);
///   3. what an earlier install into the target left when it was cut off is settled
///      (settleEarlierInstall; its line goes into the result's `notice`);
///   4. the folders each member needs, the limits and traits of the drive it lands on (the names
///      and sizes it holds, whether two members would be one file there as it tells no case
///      apart, asked of the drive itself: name_questions.h) and the file it replaces are looked
///      at (planPlaces), then the free room on each of
///      those file systems against what lands there, the install's own staging included, and the
///      copies an overlay makes of the files it replaces (checkFreeRoom);
///   5. every member is inflated and checked (exact size, CRC-32) into a staging folder on the
///      file system it lands on, side by side on a few threads, and put on the disk; on an
///      overlay, only then are the files it replaces copied up (copyUpReplaced);
///   6. only then are the folders made and the files put into place, each file they replace
///      moved aside until the last one is in and on the disk and the record says Finished
///      (completeMoves); a failed step, or any error the disk reports on writing back, puts
///      everything back. What the install kept aside is cleared away last; should some of it
///      stay, the install is done all the same and its `notice` says so (leftBehindNotice).
/// A record in the target's staging folder, rewritten at each change of phase, lets the next
/// install undo one cut off at any point before it recorded itself finished, and finish one cut
/// off after (install_journal.h). Any failure or a stop leaves the target as it was; where the
/// undo cannot put everything back, the message ends with where the files wait (wayOutMessage).
/// `stop` is read before each member and once all are staged; `progress` (may be empty) gets
/// (entries examined, entries) every 64 entries and (n, n) at the end, on the calling thread.
/// The folders the target's links lead to are locked as the target is, once the plan has found
/// them (lockLinkedFolders). Errors: OpenedPack's ("Cannot open that file.", or what the path
/// names in place of a file), the reader's, the plan's and the
/// free room's messages, the earlier install's, the locks', "Stopped.", "Cannot write " + path +
/// ": " + the system's reason, "There were no asset files in that zip.".
PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop);

/// The same, telling `placing` (may be empty) how steps 5 and 6 go, each counted against the
/// files the install writes (which `progress`, counting the pack's entries, does not): (Staging,
/// 0, files) as the staging begins and (Staging, files staged, files) with each report of
/// `progress` in it; (Placing, 0, files) as the moves begin, (Placing, files in place, files) at
/// every 64th file and the last, then (Finishing, files, files) while what is in place goes to
/// the disk and the record; then, as what the install kept is cleared away, (ClearingUp, 0,
/// files), (ClearingUp, files cleared up after, files) at every 64th and (ClearingUp, files,
/// files) at its end. From the install's threads, one call at a time, each report later than the
/// one before. An install that fails or is undone says no more once its moves have begun.
PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop, const MovesProgress& placing);

/// What the tests put in place of the system's answers, or watch.
struct InstallSeams {
    FreeRoomProbe freeRoom = freeRoomOf;
    /// Sees every step that changes the file system, before it is taken, and may fail it (the
    /// cut tests end the process there).
    StepWatcher beforeStep;
    /// Threads that stage files and move them into place; 0: one per core, at most
    /// kMaxInstallThreads.
    unsigned threads = 0;
    /// Tells which file stands somewhere (the tests play a remount or a reused inode number).
    IdentityReader identities = readIdentity;
    /// Sees the plan once it is made, before anything is written, and may change it: the tests
    /// put there two members that the plan would have refused, as a plan that missed them would.
    std::function<void(InstallJournal&)> afterPlan;
};

/// The same, with the free room told and the steps watched by `seams`.
PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop, const InstallSeams& seams);

}  // namespace varnu::assets
