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
// Until the record says Finished, any failure, and any cut-off install the next one settles, is
// undone. Nothing but the install's own files and the files it replaces is ever moved or removed,
// and only once their identities prove them so: the undo takes a file off a path by moving it
// into the install's staging folder, and puts it back at once should it prove to be another
// program's; a file moved back never replaces anything.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"

namespace varnu::assets {

enum class MovesEnded {
    Finished,     // every file in place and on the disk, the phase recorded; the clean-up tried
    Undone,       // everything moved was put back and is on the disk; the clean-up tried
    Stuck,        // it could not all be put back; the record and every file of the install kept
    Unproved,     // a look could not prove a file to be the install's or not: nothing changed
    Unreachable,  // a place could not be reached (a disk away, a link re-pointed): nothing changed
    Unsettled,    // every file in place, and the record may say Finished or Moving: Finished could
                  // not be made sure of, nor Moving written again; nothing undone
};

/// Puts the staged folders of `journal` (phase Moving, and so recorded) in place, parents first,
/// then for each move moves the file it replaces aside and gives its staged file its name at its
/// path, side by side on `threads` threads (see installThreads), waits until all of it is on the
/// disk and records Finished. On a failure `error` is "Cannot write " + path + ": " + the reason (the
/// earliest move's, in the pack's order), and the moves are undone; when they cannot all be,
/// "; and undoing the install failed: " + the reason follows.
MovesEnded completeMoves(InstallJournal& journal, InstallSite& site, unsigned threads, std::string& error);

/// Settles the moves of an earlier install that was cut off while the record said Moving: looks
/// at every move first, then undoes them when every one can be put back. When not, nothing is
/// changed and `error` says why: the place a look could not prove (Unproved) or reach
/// (Unreachable), or the first move that cannot be put back (Stuck).
MovesEnded settleMoves(InstallJournal& journal, InstallSite& site, std::string& error);

/// Records `phase` in `journal` and on the disk; false, with `error`, when it could not be
/// written. `renamed` (may be null) tells then whether the new record had taken the old one's
/// name, so that the disk may hold either.
bool recordPhase(InstallJournal& journal, InstallPhase phase, InstallSite& site, std::string& error,
                 bool* renamed = nullptr);

}  // namespace varnu::assets
