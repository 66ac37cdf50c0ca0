#pragma once

// Brings a file that lies in a lower layer of an overlay up into its upper layer before an install
// reads the identity of the file a move replaces. An overlay copies a lower file up the first
// time it is changed, a rename included, and the copy is a new file of the upper file system: a
// new birth time (on some overlays also a new inode number and device). Read before that, the
// identity would not survive the move aside, and the install would take the file for another
// that took its place; read after, it holds.
//
// Of the calls that make an overlay copy a file up, opening it for writing changes neither its
// content nor its metadata and leaves no name anywhere; it takes write permission on the file.
// For a file its owner may not write (read-only), setting its own mode again does the same. Not
// used: chown to -1, -1, which clears set-id bits and file capabilities, and a second name, which
// needs a folder on the overlay that a cut-off install could leave it in.

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnu::assets {

/// A file that a move replaces on an overlay. It may lie in a lower layer, and then its copy up
/// takes room in the upper one: the room check counts that before anything is written, and the
/// files are copied up only once every member is staged whole (copyUpReplaced, install_plan.h), so
/// an install refused or failed before its moves leaves the lower layer showing. Whether it does
/// lie there cannot be told from above, so every one is counted.
struct OverlayCopy {
    size_t move = 0;     // the move's position in its journal
    uint64_t bytes = 0;  // the file's size (a regular file's; nothing else takes more than its inode)
};

/// Makes the overlay copy the regular file `name` in the folder open at `folderFd` up, should it
/// lie in a lower layer; nothing about the file changes. Where it cannot (a file of another user
/// that this one may not write, a program running from it, no room in the upper layer) nothing
/// happens: the rename of the move copies it up then, the install finds at the move that the file
/// changed, fails and puts everything back.
void copyUpForMove(int folderFd, const std::string& name);

}  // namespace varnu::assets
