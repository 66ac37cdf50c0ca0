#pragma once

// Brings a file that lies in a lower layer of an overlay up into its upper layer before an install
// reads the identity of the file a move replaces. An overlay copies a lower file up the first
// time it is changed, a rename included, and the copy is a new file of the upper file system: a
// new birth time (on some overlays also a new inode number and device). Read before that, the
// identity would not survive the move aside, and the install would take the file for another
// that took its place; read after, it holds.
//
// Of the calls that make an overlay copy a file up, opening it for writing changes neither its
// content nor its metadata (chown to -1, -1 clears set-id bits and file capabilities) and leaves
// no name anywhere (a second name needs a folder on the overlay that a cut-off install could
// leave it in); it takes write permission on the file, which the owner of a file the user
// installed has, as does root.

#include <string>

namespace varnu::assets {

/// Makes the overlay copy the regular file `name` in the folder open at `folderFd` up, should it
/// lie in a lower layer; nothing else stands changed. Where it cannot (no write permission on the
/// file, a program running from it, no room in the upper layer) nothing happens: the rename of the
/// move copies it up then, the install finds at the move that the file changed, fails and puts
/// everything back.
void copyUpForMove(int folderFd, const std::string& name);

}  // namespace varnu::assets
