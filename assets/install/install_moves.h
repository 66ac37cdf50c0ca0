#pragma once

// Puts an install's staged files into place, all or none. Every step is a rename or a second name
// made on one file system, and how far each move got is read off the identities the record holds:
//   not begun             the staged file in its staging folder, the file it replaces (if any)
//                         at its path
//   replaced file aside   the staged file waiting, the replaced one as "<i>.old", nothing at
//                         its path
//   done                  the staged file at its path (its staging name perhaps still standing
//                         too: a file is moved in as a second name, the first removed after),
//                         the replaced one (if any) as "<i>.old"
// So the same work serves an install that has just staged its files and one that was cut off
// during its moves, and nothing but the install's own files and the files it replaces is ever
// moved: anything else found at a path fails the install, which is then undone.

#include <string>

#include "assets/install/install_journal.h"
#include "assets/install/install_steps.h"

namespace varnu::assets {

enum class MovesEnded {
    Finished,  // every file in place; the install's files removed
    Undone,    // a step failed; everything moved was put back, the install's files removed
    Stuck,     // a step failed and not everything could be put back; the record (phase Undoing)
               // and all the install's files kept for the next install
};

/// Makes the folders of `journal` (phase Moving, and so recorded), parents first, then for each
/// move moves the file it replaces aside and gives its staged file its name at its path.
/// `settling`: the moves of an earlier install that was cut off, some of which may be done, each
/// looked at first, one after the other; otherwise none is done, and they run side by side on
/// `threads` threads (see installThreads). On a failure `error` is "Cannot write " + path + ": " +
/// the reason (the earliest move's, in the pack's order), and the moves are undone (undoMoves).
/// Every change of phase is recorded before the work of the new phase begins.
MovesEnded completeMoves(InstallJournal& journal, InstallSteps& steps, bool settling, unsigned threads,
                         std::string& error);

/// Records the phase Undoing (unless it is), then puts back what the moves of `journal` changed,
/// last move first: a staged file goes back only from its path, and a file moved aside only
/// where nothing stands. Undone once all is back (the phase recorded, the install's files
/// removed); Stuck otherwise, with `error` naming the first place that could not be put back
/// unless it already holds a reason.
MovesEnded undoMoves(InstallJournal& journal, InstallSteps& steps, std::string& error);

/// Records `phase` in `journal` and on the disk; false, with `error`, when it could not be
/// written. Only the phase Moving must be on the disk before its work begins (a record still
/// Staged is settled by removing the staged files); past it, the identities tell the next install
/// how far the moves got whatever the phase says, so the work goes on.
bool recordPhase(InstallJournal& journal, InstallPhase phase, InstallSteps& steps, std::string& error);

}  // namespace varnu::assets
