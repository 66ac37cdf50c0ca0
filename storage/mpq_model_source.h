#pragma once

// A model source over the MPQ archives of a game installation, such as the Cataclysm client that
// an update borrows models from.
//
// The archives are opened read-only: nothing is ever written into the user's installation, and
// the game's archives may not be writable by the user at all. A file is looked up from the
// highest-priority archive (the last in load order, a patch) down to the base archives; an
// entry of size 0 is passed over, so an empty stand-in in a patch does not hide the real file.
// The source may be read from several threads: it holds its own lock around every use of its
// archive handles.

#include <memory>
#include <string>

#include "storage/model_source.h"

namespace varnu::assets {

/// Opens every archive of `expansion` in `installDir` (the installation folder or its Data
/// folder, with the locale folder found by itself) that will open. Null when there are none
/// ("no MPQ archives found in <installDir>"), a folder on the way cannot be listed ("cannot read
/// the folder <folder>: <the system's reason>") or none would open ("none of the MPQ archives in
/// <installDir> would open"), with that text in `*error` when `error` is not null.
std::unique_ptr<ModelSource> openMpqModelSource(const std::string& installDir, const std::string& expansion,
                                                std::string* error);

}  // namespace varnu::assets
