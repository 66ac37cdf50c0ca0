#pragma once

// The staging areas an install keeps its files in until they are all whole and in place, one on
// each file system it writes to (see install_journal.h): how an area is named, made, opened again
// by the install that settles a cut-off one, proved to be the install's own, and cleared away.
//
// An area is proved the install's own by where it is found: the target's own holds the record
// itself, and every other one has a random name that the record keeps. What lies in its buckets
// under the install's names is the install's, so it is cleared without any identity proof (a
// file system that gives no stamps cannot prove one across runs).
//
// Every area past the target's own has a marker beside the record, "area.<k>", an empty file made
// (and on the disk) before anything is put in the area and removed once nothing is left in it
// but the area's own empty folder: an area whose marker stands must be reached by the next install,
// while one without may be gone. Made and removed without writing the record again, markers leave
// a clean-up nothing to write on a full disk.

#include <string>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"

namespace varnu::assets {

/// A new, random name for a staging folder on another file system than the target's.
std::string newAreaFolderName();
/// A new, random token for such a staging folder.
std::string newAreaToken();

/// Makes the staging folder of each area of `journal` (resolved, phase Staged) and opens it, with
/// the folder holding it, in `site`: the target's own first, with the record and `list`
/// (installListText) written in it, then the others, each marked, then the bucket folders the
/// moves wait in. False with "Cannot write " + folder + ": " + the reason, and what it made
/// removed again.
bool makeStagingAreas(InstallJournal& journal, InstallSite& site, const std::string& list, std::string& error);

/// Opens again, in `site`, the staging areas of a cut-off install's `journal` read back from its
/// record, the target's own being open at `own`. Every marked area must be reached, through links
/// that still lead where they did (one that cannot be proved either way is followed: the area's
/// name proves it, and then the link too); an area without a marker may be gone. False, with
/// `unreachable` the folder it could not reach (its disk away, or a link on the way now leading
/// elsewhere), when one cannot be.
bool openStagingAreas(InstallJournal& journal, InstallSite& site, UniqueFd own, std::string& unreachable);

/// Removes from the buckets of the open areas what the phase of `journal` no longer needs: the
/// staged files ("<i>.new") and the folders still waiting there ("<k>.dir", while empty) once it
/// is Staged, Finished or Undone, and the files moved aside ("<i>.old") once it is Finished; a
/// staged file the undo took off its path ("<i>.out") only when proved to be it.
void clearBuckets(const InstallJournal& journal, InstallSite& site);

/// Removes the staging areas once their buckets are cleared: each other area's buckets, its
/// marker and its folder, then the target's own, the record last. False when something stays
/// (anything else found in them stays, and so do they and the record).
bool removeStagingAreas(InstallJournal& journal, InstallSite& site);

/// The paths of every staging folder of `journal`, joined for a message ("A", "A and B", ...).
std::string stagingFoldersText(const InstallJournal& journal);

}  // namespace varnu::assets
