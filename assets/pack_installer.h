#pragma once

// Installs a pack (format in pack_format.h) into a folder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "assets/pack_result.h"
#include "core/callbacks.h"

namespace varnu::assets {

/// Bytes free for new files in `folder`; nothing when that cannot be told.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& folder)>;

/// What the file system holding `folder` has free for an ordinary user.
std::optional<uint64_t> freeSpaceOf(const std::string& folder);

/// Writes every asset member of the pack at `packPath` below `targetFolder` (see
/// packInstallPath), all or nothing: every member's path and the folders it needs are checked
/// first (planPackInstall), then the free space against the members' total, then every member is
/// inflated and checked (exact size, CRC-32) into the staging folder inside the target, and only
/// when all are whole are they moved into place. Any failure or a stop before the moves leaves
/// the target as it was; the staging folder, and one an earlier killed install left, is removed.
/// `stop` is read before each entry; `progress` (may be empty) gets (entries examined, entries)
/// every 64 entries and (n, n) at the end, on the calling thread. Errors: "Cannot open that file.",
/// the reader's and the plan's messages, "Not enough free space in " + target + ...,
/// "Stopped.", "Cannot write " + path, "Ran out of room writing " + path, "There were no asset
/// files in that zip.".
PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop);

/// The same, with the free space told by `freeSpace` instead of the file system.
PackResult installPack(const std::string& packPath, const std::string& targetFolder,
                       const ProgressCallback& progress, const std::atomic<bool>& stop,
                       const FreeSpaceProbe& freeSpace);

}  // namespace varnu::assets
