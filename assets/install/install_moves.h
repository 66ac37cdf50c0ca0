#pragma once

// Puts an install's staged folders and files into place, all or none. Every step is a rename or a
// second name made on one file system, relative to open folders, and how far each move got is
// read off the identities the record holds:
//   not begun             the staged file in its staging folder, the file it replaces (if any)
//                         at its path
//   replaced file aside   the staged file waiting, the replaced one as "<i>.old", nothing at
//                         its path
//   done                  the staged file at its path (its staging name perhaps still standing
//                         too while the record says Moving: a file is moved in as a second name,
//                         the first removed after, and a move is done only once it is), the
//                         replaced one (if any) as "<i>.old"
// The folders the moves need are put in place first, each renamed out of its bucket, never over
// anything. Until the record says Finished, any failure, and any cut-off install the next one
// settles, is undone; a Finished record is believed unless the buckets contradict it: a staged
// file's name still standing there alone (a move that never happened), or a "<i>.old" that is not
// the file moved aside. What stands at the paths then is the user's since, and stays. Nothing
// but the install's own files and folders and the files it replaces is ever moved or removed,
// and only once their identities prove them so: the undo takes a file off a path by moving it
// into the install's staging folder, and puts it back at once should it prove to be another
// program's; a file moved back never replaces anything, and only a "<i>.old" that is the file the
// record says was moved aside is put back.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"
#include "assets/install/moves_progress.h"

namespace varnu::assets {

enum class MovesEnded {
    Finished,      // every file in place and on the disk, the phase recorded; the clean-up tried
    Undone,        // everything moved was put back and is on the disk; the clean-up tried
    Stuck,         // it could not all be put back; the record and every file of the install kept
    Unproved,      // a look could not prove a file to be the install's or not: nothing changed
    Unreachable,   // a place could not be reached (a disk away, a link re-pointed): nothing changed
    Unsettled,     // every file in place, and the record may say Finished or Moving: Finished could
                   // not be made sure of, nor Moving written again; nothing undone
    Contradicted,  // the disk is not as the record says (a file moved aside is another, or a move
                   // a Finished record calls done is not): nothing changed
};

/// Puts the staged folders of `journal` (phase Moving, and so recorded) in place, parents first,
/// then for each move moves the file it replaces aside and gives its staged file its name at its
/// path, side by side on `threads` threads (see installThreads), waits until all of it is on the
/// disk, proves each member at its path a file of its own (proveEachInPlace) and records Finished. On a failure `error` is "Cannot write " + path + ": " + the reason
/// (the earliest move's, in the pack's order), and the moves are undone; when they cannot all be,
/// "; and undoing the install failed: " + the reason follows. Stuck or Unsettled, the record is
/// marked failed (at best). `progress` hears how the moves go and, once Finished, the clean-up
/// (MovesReporter).
MovesEnded completeMoves(InstallJournal& journal, InstallSite& site, unsigned threads, std::string& error,
                         const MovesProgress& progress = {});

/// Settles the moves of an earlier install that was cut off while the record said Moving: looks
/// at every move first, then undoes them when every one can be put back. When not, nothing is
/// changed and `error` says why: the place a look could not prove (Unproved), reach
/// (Unreachable) or found moved aside as another file (Contradicted), or the first move that
/// cannot be put back (Stuck).
MovesEnded settleMoves(InstallJournal& journal, InstallSite& site, std::string& error);

/// Settles an earlier install whose record says Finished: looks at every move whose staging area
/// and bucket stand, and only when each one is done (its staged file's name gone from its bucket,
/// or only a second name of the file at its path; a file moved aside there the one it replaced)
/// finishes the clean-up (Finished). When not, nothing is changed, and `place` is the path of the
/// first move that is not done (Contradicted), or that a look could not reach (Unreachable) or
/// prove (Unproved).
MovesEnded settleFinished(InstallJournal& journal, InstallSite& site, std::string& place);

/// Records `phase` in `journal` and on the disk; false, with `error`, when it could not be
/// written, or the record may not go from its phase to `phase` (phaseMayFollow): then nothing is
/// written. `renamed` (may be null) tells whether the new record had taken the old one's name,
/// so that the disk may hold either: the phase of `journal` is then `phase`, else what it was.
bool recordPhase(InstallJournal& journal, InstallPhase phase, InstallSite& site, std::string& error,
                 bool* renamed = nullptr);

}  // namespace varnu::assets
