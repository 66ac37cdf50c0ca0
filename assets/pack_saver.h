#pragma once

// Saves a finished output folder as a pack (format in pack_format.h).

#include <atomic>
#include <functional>
#include <string>

#include "assets/pack_result.h"
#include "assets/zip_format.h"
#include "core/callbacks.h"

namespace varnu::assets {

/// Writes every regular file below `sourceFolder` (links to files followed, links to folders not
/// entered) into a new pack at `packPath`, behind the description naming `packName`. Members are
/// named "Data/" + the file's canonical path relative to the canonical source folder, each name
/// once. Left out, each named on standard error with the reason and counted in `leftOut`: a file
/// whose canonical path lies outside the source folder and a link to a folder outside it (both
/// "a link that leads out of the folder"), the tool's own unfinished files (see
/// isUnfinishedFileName), a file whose member name the installer would refuse (a ":" or "\" in
/// it, or a staging folder's name in any case), and a link to a file the pack holds already under
/// that name.
/// A link to a folder inside the source is passed over unnamed: its files are saved where they lie.
///
/// The save opens the source once and holds its lock exclusively and every folder above it shared
/// (FolderTreeLocks) until it returns, as an install holds its target and the folders its links
/// lead to: no install that can take those locks writes the source, a folder inside it or a
/// folder above it while it is read. It walks and reads the folder it opened, through its entry
/// in /proc/self/fd, so a link on the source's path re-pointed meanwhile cannot lead it elsewhere;
/// its messages name paths as the source was given. An install or another save that holds one
/// of them fails the save with nothing written.
///
/// An install that cannot take them (one that passes a folder between by, which it may pass
/// through but not read, such as another user's of mode 0711) is met as well, while the save
/// holds only a few descriptors whatever the tree's size (the folders above the source, those on
/// the walk's way down to the folder it reads, and a file per reading thread):
///  - the walk holds each folder it reads shared until it has read it and every folder inside
///    it, so an install running into one of them (each holds its target exclusively, and the
///    folders its links lead to) fails the save with nothing written;
///  - it notes each folder's identity and stamps as it opens it (WalkedFolders) and each file's
///    as it finds it. An install that starts into a folder once the walk has passed it makes its
///    staging folder there before it moves anything, and changes each folder it moves a file into
///    or out of; so once every file is read, the save looks at every folder again, one at a time,
///    and fails when one changed; and each file's first read must find the file the walk found
///    (a link followed);
///  - after reading, it looks for staging folders above the source again: an install into a
///    folder above that the save could not lock keeps its record there from before its first
///    move until after its last, so one that moved files both before the walk and after the look
///    at the folders is found.
/// Left to no check: an install into a folder above the source that the saver may not read,
/// through a link of a target elsewhere on the same file system (no trace above the source),
/// whose moves into the source start before the walk and end after the save's last look. The
/// pack may be written in a folder the save reads; that folder is looked at by its listing alone,
/// less the save's own files.
///
/// An install that is not settled has left the folders it writes half old, half new. The save is
/// refused before anything is written when such an install's staging folder stands in the source,
/// in a folder inside it or in a folder above it (above the path as given, and up the real parent
/// chain, which differs where the path passes a link): a target's staging folder
/// (kInstallStagingFolder) holding a record (kInstallRecordName), or a staging area
/// (kInstallAreaFolderPrefix) holding anything, which an install that reaches the folder through
/// a link keeps there. They are read as the install reads them (install_traces.h), whose they are
/// included, so the save names the way out the install would. A folder named like one in another
/// case, on a drive that tells case apart, is none of an install's, and no pack can carry it: it
/// too refuses the save while it holds anything. Other staging folders are passed over; the walk
/// enters none and names nothing inside one.
///
/// The save raises the process's soft limit of open files to its hard one, as an extraction does
/// (raiseOpenFileLimit), so that a chain of folders deeper than the usual soft limit saves.
///
/// Files are read and deflated in pieces on `threads` worker threads (0: one per core) and
/// written in order, so the pack's bytes do not depend on the thread count and memory does not
/// grow with the file sizes. The pack is written under a temporary name and renamed when whole,
/// so a failed or stopped save leaves an earlier pack of that name as it was; temporaries of
/// earlier saves of that pack that were killed are removed first.
///
/// Every file is read once and its member made of exactly the bytes its CRC-32 covers. A file
/// whose size, change time or identity differs from one of its reads to the next, or whose size
/// differs from what the walk found, fails the save: its member would join bytes of two versions.
/// So does one that is not the file the walk found (another inode, or where the drive may renumber
/// its files, another size or modification time).
///
/// Fails with "there is nothing at " + source; "An install into " + source + " is running." (the
/// source's own lock is held elsewhere), or a sentence naming the folder inside or above it that
/// an install or a save holds ("An install into " + F + ", or a save of it, is running, and it
/// lies inside " + source + ", so nothing was saved: save again once it has ended." for a folder
/// the walk enters); for a staging folder, refusedSaveMessage (install_traces.h) of what it
/// holds, with F the folder holding it, as the walk gives it or as the folders above are named
/// (the source as given for its top): "An earlier install into " + F + " was cut off and is not
/// settled yet, so nothing was saved: install a pack into " + F + " again to settle it, then
/// save." (cutOffMessage), endedMessage when its record says the install ended, finished or
/// undone, but could not clear it away, the install's own message for a record that cannot be
/// read (unreadableRecordMessage) or for staging it does not follow (strangerMessage,
/// areaNotFollowedMessage), notAnInstallsMessage for a name in another case, and for a staging
/// area a sentence that names the install's target where the area names it (reachedFromMessage,
/// endedAreaMessage, movedTargetMessage, orphanedAreaMessage) and where else to look where it
/// does not (reachedMessage), each with its control characters escaped; "could not read " + a path + ": " + the system's reason (the source folder
/// when it cannot be opened or locked, a file or folder the walk or a reader cannot read), and
/// when the process or the system may open no more files, what to do about it; "could not read "
/// + a staging folder it cannot look into; a file's or folder's path + " changed while it was
/// being saved"; "could not write " + pack path (open, write or close);
/// "could not compress " + member name; or "stopped" (`stop` is read before each file and between
/// the pieces of a large one). `progress` (may be empty) gets (files done, files in all) after
/// the 1st, 201st, 401st, ... and the last file, on the calling thread. `limits` lowers the ZIP64
/// thresholds for tests.
PackResult savePack(const std::string& sourceFolder, const std::string& packPath, const std::string& packName,
                    const ProgressCallback& progress, const std::atomic<bool>& stop,
                    const ZipLimits& limits = ZipLimits{}, unsigned threads = 0);

/// What the tests put between a save's steps.
struct SaveSeams {
    /// Called once the source is open and locked, before anything in it is looked at.
    std::function<void()> locked;
    /// Called each time the walk has read a folder and every folder inside it, and let go of it,
    /// with its path relative to the source ("" for the source itself, last), before any file is
    /// read.
    std::function<void(const std::string& relative)> folderRead;
};

/// The same, with `seams`.
PackResult savePack(const std::string& sourceFolder, const std::string& packPath, const std::string& packName,
                    const ProgressCallback& progress, const std::atomic<bool>& stop, const ZipLimits& limits,
                    unsigned threads, const SaveSeams& seams);

}  // namespace varnu::assets
