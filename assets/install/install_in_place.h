#pragma once

// The last look before an install records itself finished: every member stands at its path as a
// file of its own. A drive may take two names for one that the plan told apart (a letter its
// up-case table folds that the plan's fold does not know); a move would then find the other
// member's file there and fail, but whatever put one over the other, or let two paths meet in one
// folder, is found here, before the record can say Finished.
//
// Where the drive keeps a file's inode number while it stands, the identity at each path proves
// it: each staged file is a file of its own, so when every path holds its member's, none holds
// another's. Where the number may change (FUSE, FAT, exFAT: drive_traits.h) it proves nothing
// either way: exfat-fuse numbers one file apart for each name it is asked by. There a name that
// no other member's folds alike (driveFoldedName, its folder's path folded alike too) can lead the
// drive to no other member's file, whatever it stored or folded: a file it finds at that name is
// the member's own. Those of one folder are looked for among its names, read once and only as far
// as needed (a folder the install made holds only its members), and any not met as given looked
// up; a lone one is looked up. Names that do fold alike are told apart by the folder's listing,
// one entry a file (no move makes a second name that stays): each member's name must stand there
// as an entry that no other member of that folder takes, the folder being the one the drive lists
// on the member's way (folders the pack names in two cases, which the drive takes for one, are
// one). A name the drive lists otherwise than it was given (a case, or dots and blanks at its end,
// it does not keep) takes the one entry that folds alike and that no other member takes; none, or
// two, and it is not proved.

#include <string>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"

namespace varnu::assets {

/// Proves that every member of `journal`, all moved in, stands at its path as a file of its own,
/// looking on up to `threads` threads. False, with `error`, at the first member in the pack's
/// order that does not: "Cannot write " + path + ": " + kNotOwnFile, or the system's reason where
/// a look failed.
bool proveEachInPlace(InstallJournal& journal, const InstallSite& site, unsigned threads, std::string& error);

/// Why a member is not proved in place.
inline constexpr const char* kNotOwnFile =
    "once moved in, it did not stand there as a file of its own: that drive may take its name and another "
    "member's for one";

}  // namespace varnu::assets
