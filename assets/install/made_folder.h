#pragma once

// Proves a folder an install has just made for its own use in a folder others may write (a
// staging folder, an area, a scratch folder) the one it made, before anything is written into it.
// Between making a folder by name and opening it, whoever else may write the folder holding it
// (another member of a group sharing a game folder) can put another folder, or a link, in its
// place; written into, that folder would hand them the install's record or staged files. So the
// folder is opened without following a link and looked at through its descriptor alone: it must
// be the folder whose identity its name showed a moment before (a swap between the two looks is
// caught by that alone), on the drive of the folder holding it, and hold nothing; and on a drive that keeps modes, belong to this process's
// user and allow nothing beyond the private mode it was made with (kPrivateFolderMode; a setgid
// folder passes its setgid bit on to the folders made in it). A drive that keeps no modes shows
// every file as the user it was mounted for: there whose a folder is tells nothing of who made it.
//
// A folder made inside one so proved (a bucket folder, the scratch folder in the target's staging
// folder) needs no proof of its own: on a drive that keeps modes nobody else may write in the
// install's private folder, and on one that keeps none, whoever may write there may write anything
// in it anyway. It is only opened without following a link.

#include <string>

#include "assets/install/file_identity.h"

namespace varnu::assets {

/// Opens the folder `name` that this process has just made with kPrivateFolderMode in the folder
/// open at `holderFd`, proved as above; `identities` tells which folder stands there (the
/// install's reader). The descriptor, or -1 with errno set: kNotTheMadeFolder (install_failure.h)
/// when what stands there is not proved the folder made.
int openMadeFolder(int holderFd, const std::string& name, const IdentityReader& identities);

}  // namespace varnu::assets
