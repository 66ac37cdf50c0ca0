#pragma once

// What an install into a target does first: settle whatever an earlier install into the same
// target left when it was cut off (see install_record.h).

#include <string>

#include "assets/install_moves.h"

namespace varnu::assets {

/// Settles what an earlier install into `target` that was cut off left. Cut off while it staged
/// its files (or before it wrote its record): its staging folders are removed, nothing else
/// changed. Cut off while it moved files into place: the moves are finished, or undone when
/// that fails, and `notice` says which:
///   "An earlier install into " + target + " had been cut off; it has now been finished."
///   "An earlier install into " + target + " had been cut off; it has now been undone."
/// False, with `error`, and nothing removed, when the record cannot be read:
///   "An earlier install into " + target + " was cut off, and what it left in " + staging folder
///     + " cannot be read, so nothing was installed."
/// or when its moves could be neither finished nor undone:
///   "An earlier install into " + target + " was cut off, and could be neither finished nor
///     undone: " + the failure.
bool settleEarlierInstall(const std::string& target, const RenameWatcher& afterRename, std::string& notice,
                          std::string& error);

}  // namespace varnu::assets
