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
// either way: exfat-fuse numbers one file apart for each name it is asked by. There the drive is
// asked only about the members it could have taken for one another. A member whose name no other
// member's in its folder folds alike with (driveFoldedName, the folder's path folded alike too)
// cannot have been: its move replaced nothing (a rename that refuses to, a second name, or a look and then
// a rename, one at a time with every move to a name of its shape: install_steps.h), so the name
// was free when its file went there, and no other member's move can take that name after. A
// folder the install made holds only what the install put there; in one it did not, whatever the
// drive took the name for was met by the plan's look at that name, and is the file the member
// replaces, set aside (proved by its identity) before the member moved in. So the drive is asked
// nothing about such a member. Members whose names do fold alike are told apart by their folder's
// listing, read once, one entry a file (no move makes a second name that stays): each member's
// name must stand there as an entry that no other member of that folder takes, the folder being
// the one the drive lists on the member's way (folders the pack names in two cases, which the
// drive takes for one, are one). A name the drive lists otherwise than it was given (a case, or
// dots and blanks at its end, it does not keep) takes the one entry that folds alike and that no
// other member takes; none, or two, and it is not proved.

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
