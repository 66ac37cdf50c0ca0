#pragma once

// Whether the file systems an install writes to have room for it, asked before anything is
// written. Each staged file and each folder the install makes takes blocks and an inode on the
// file system it lands on, and a file it replaces keeps its own until the last move is done; so
// do the install's own staging folders, buckets, record and list, and, on a file system
// that charges a name as a file, the second name each file has for a moment as it goes in. On an
// overlay, each file it replaces may lie in a lower layer: the copy the overlay makes of it in
// the upper layer, before the file can be moved aside, takes room there too.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assets/install/install_journal.h"
#include "assets/install/overlay_copy_up.h"
#include "assets/zip_format.h"

namespace varnu::assets {

/// What a file system has left, as an ordinary user may use it.
struct FreeRoom {
    std::optional<uint64_t> bytes;  // nothing when it cannot be told, or the file system tells no size
    std::optional<uint64_t> files;  // files and folders that can still be made; nothing when the
                                    // file system sets no such count or it cannot be told
    uint64_t blockSize = 4096;      // the unit a file's bytes take room in
};

/// What is left on the file system holding `folder`.
using FreeRoomProbe = std::function<FreeRoom(const std::string& folder)>;

/// What the file system holding `folder` has left, as the system tells it.
FreeRoom freeRoomOf(const std::string& folder);

/// False, with `error`, when the files and folders `journal` puts on the file system of its area
/// `area`, with the copies up of the files it replaces on an overlay (`copies`), do not fit in
/// `free`:
///   "Not enough free space in " + folder + ": installing that pack takes " + size + ", and " +
///     size + " are free."
///   "Not enough free space in " + folder + ": installing that pack makes " + count + " files and
///     folders, and there is room for " + count + " more."
/// where folder is the area's host folder (the target for the target's own). `journal` is resolved;
/// `listBytes` is the size of the list the install keeps beside its record (installListText).
bool checkFreeRoom(const std::vector<ZipEntry>& entries, const InstallJournal& journal,
                   const std::vector<OverlayCopy>& copies, size_t area, uint64_t listBytes, const FreeRoom& free,
                   std::string& error);

}  // namespace varnu::assets
