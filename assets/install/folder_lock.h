#pragma once

// The lock an install takes on its target folder, and a save on the folder it packs, so that a
// save never packs files an install is half-way through replacing: flock on the folder itself,
// which the system drops when the process ends, however it ends, and which leaves nothing behind.
// Neither waits for the other: the window's worker cannot be stopped while it waits.

namespace varnu::assets {

enum class FolderLockResult {
    Taken,  // the caller holds it until it closes the descriptor
    Busy,   // an install or a save holds it
    Failed  // errno says why
};

/// Tries to take the install lock of the folder open at `fd`.
FolderLockResult tryLockFolder(int fd);

}  // namespace varnu::assets
