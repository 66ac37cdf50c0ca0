#pragma once

// Puts an install's staged files into place, all or none. Every step is a rename on one file
// system, and which steps are done can be read off the files themselves, so the same work
// serves an install that has just staged its files and one that was cut off during its moves:
//   move i not begun      <i>.new waiting, the old file (if any) at its path
//   old file moved aside  <i>.new and <i>.old waiting, nothing at its path
//   done                  no <i>.new; the new file at its path, the old one (if any) as <i>.old
// Files moved aside are removed only once every file is in place.

#include <cstdint>
#include <functional>
#include <string>

#include "assets/install_record.h"

namespace varnu::assets {

/// Called after each rename with the count so far.
using RenameWatcher = std::function<void(uint64_t renames)>;

enum class MovesEnded {
    Finished,  // every file in place; what was moved aside, the staging folders and the record removed
    Undone,    // a step failed; everything moved was put back and the folders made were removed
    Stuck,     // a step failed and not everything could be put back; staging folders and record kept
};

/// Makes the folders of `places` (parents first), then for each move in order moves whatever
/// stands at its path aside and its staged file in; a move whose staged file is gone was done
/// before (when nothing stands at its path either, the file moved aside is put back). On a
/// failure `error` is "Cannot write " + path + ": " + the system's reason, and the moves are
/// undone. `afterRename` (may be empty) sees every rename, undoing ones included.
MovesEnded completeMoves(const InstallPlaces& places, const RenameWatcher& afterRename, std::string& error);

/// Removes the staging folders of `places` with all they hold, the target's own (which holds
/// the record) last.
void removeStagingFolders(const InstallPlaces& places);

}  // namespace varnu::assets
