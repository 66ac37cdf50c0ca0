#pragma once

// Saves a finished output folder as a pack (format in pack_format.h).

#include <atomic>
#include <string>

#include "assets/pack_result.h"
#include "assets/zip_format.h"
#include "core/callbacks.h"

namespace varnu::assets {

/// Writes every regular file below `sourceFolder` (links to files followed, links to folders not
/// entered) into a new pack at `packPath`, behind the description naming `packName`. Members are
/// named "Data/" + the file's canonical path relative to the canonical source folder; a file whose
/// canonical path lies outside the source folder is left out. The pack is written under a
/// temporary name and renamed when whole, so a failed or stopped save leaves an earlier pack of
/// that name as it was. Fails with "there is nothing at " + source, "could not read " + a path
/// (a file or folder the walk cannot read), "could not write " + pack path (open, write or close),
/// "could not compress " + member name, or "stopped" (`stop` is read before each file).
/// `progress` (may be empty) gets (files done, files in all) after the 1st, 201st, 401st, ...
/// and the last file, on the calling thread. `limits` lowers the ZIP64 thresholds for tests.
PackResult savePack(const std::string& sourceFolder, const std::string& packPath, const std::string& packName,
                    const ProgressCallback& progress, const std::atomic<bool>& stop,
                    const ZipLimits& limits = ZipLimits{});

}  // namespace varnu::assets
