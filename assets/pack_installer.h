#pragma once

// Installs a pack (format in pack_format.h) into a folder.

#include <atomic>
#include <string>

#include "assets/pack_result.h"
#include "core/callbacks.h"

namespace varnu::assets {

/// Writes every asset member of the pack at `packPath` below `targetFolder` (see
/// packInstallPath). Before the first file is written, every asset member's name must pass the
/// path rules and its data must lie inside the pack with a method the reader knows; otherwise the
/// target is left untouched. Each file is written under a temporary name and renamed, and must
/// inflate to its recorded CRC-32, so no half-written or damaged file ever stands at a final path.
/// `stop` is read before each entry; `progress` (may be empty) gets (entries examined, entries)
/// every 64 entries and (n, n) at the end, on the calling thread. Errors: "Cannot open that file.",
/// the reader's messages, "That pack contains a path outside the folder it would be installed
/// into, and was not trusted: " + name, "Stopped.", "Cannot write " + path, "Ran out of room
/// writing " + path, "There were no asset files in that zip.".
PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop);

}  // namespace varnu::assets
