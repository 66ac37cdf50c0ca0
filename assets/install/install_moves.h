#pragma once

// Puts an install's staged files into place, all or none. Every step is a rename or a second name
// made on one file system, relative to open folders, and how far each move got is read off the
// identities the record holds:
//   not begun             the staged file in its staging folder, the file it replaces (if any)
//                         at its path
//   replaced file aside   the staged file waiting, the replaced one as "<i>.old", nothing at
//                         its path
//   done                  the staged file at its path (its staging name perhaps still standing
//                         too: a file is moved in as a second name, the first removed after),
//                         the replaced one (if any) as "<i>.old"
// Nothing but the install's own files and the files it replaces is ever moved or removed, and
// only once their identities prove them so: anything else found at a path fails the install,
// which is then undone. An install that settles what another left looks at every move before it
// changes anything, and changes nothing when it can prove neither way out.

#include <string>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"

namespace varnu::assets {

enum class MovesEnded {
    Finished,  // every file in place and on the disk; the install's files removed
    Undone,    // a step failed; everything moved was put back, the install's files removed
    Stuck,     // neither could be done; the record and every file of the install kept
    Unproved,  // a settle could not prove a file to be the install's or not: nothing changed
};

/// Makes the folders of `journal` (phase Moving, and so recorded), parents first, then for each
/// move moves the file it replaces aside and gives its staged file its name at its path, side by
/// side on `threads` threads (see installThreads), and waits until all of it is on the disk. On a
/// failure `error` is "Cannot write " + path + ": " + the reason (the earliest move's, in the
/// pack's order), and the moves are undone (undoMoves). Every change of phase is recorded before
/// the work of the new phase begins.
MovesEnded completeMoves(InstallJournal& journal, InstallSite& site, unsigned threads, std::string& error);

/// Settles the moves of an earlier install that was cut off (phase Moving or Undoing): looks at
/// every move first, then finishes them when the phase is Moving and every one can be finished,
/// else undoes them when every one can be put back. Stuck, with nothing changed and `error` the
/// reason, when neither can be; Unproved, with `error` the place, when a look proves nothing.
MovesEnded settleMoves(InstallJournal& journal, InstallSite& site, std::string& error);

/// Records the phase Undoing (unless it is), then puts back what the moves of `journal` changed:
/// a staged file goes back only from its path, and a file moved aside only where nothing stands.
/// Undone once all is back (on the disk, the phase recorded, the install's files removed); Stuck
/// otherwise, with `error` naming the first place that could not be put back unless it already
/// holds a reason.
MovesEnded undoMoves(InstallJournal& journal, InstallSite& site, std::string& error);

/// Records `phase` in `journal` and on the disk; false, with `error`, when it could not be
/// written.
bool recordPhase(InstallJournal& journal, InstallPhase phase, InstallSite& site, std::string& error);

/// Waits until what the moves of `journal` marked in `changed` did (or what their undoing did) is
/// on the disk: each file system written to synced, or, for an install that syncs its files one by
/// one, each folder on those moves' paths and each bucket folder. False with "Cannot write " +
/// folder + ": " + the system's reason.
bool syncMoved(const InstallJournal& journal, InstallSite& site, const std::vector<bool>& changed, std::string& error);

}  // namespace varnu::assets
