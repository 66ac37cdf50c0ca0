// The free room check: what an install takes on each file system it writes to, against what is
// left there.

#include "assets/install/install_room.h"

#include <algorithm>
#include <cstdio>

#include <sys/statvfs.h>

#include "assets/install/install_record.h"
#include "assets/install/install_steps.h"

namespace varnu::assets {

namespace {

/// Sums of sizes recorded in the pack saturate instead of wrapping round to a small one.
uint64_t addSaturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct RoomNeeded {
    uint64_t bytes = 0;
    uint64_t files = 0;
};

/// The room `size` bytes take in whole blocks.
uint64_t inBlocks(uint64_t size, uint64_t blockSize) {
    const uint64_t blocks = size / blockSize + (size % blockSize != 0);
    return std::min(blocks, UINT64_MAX / blockSize) * blockSize;
}

/// What the install's own files take on the file system of `area`: its staging folder and the
/// buckets there, and in the target's the record (twice while it is rewritten) and the list.
RoomNeeded stagingNeeds(const InstallJournal& journal, size_t area, uint64_t listBytes, uint64_t blockSize) {
    RoomNeeded needed;
    const uint64_t folders = 1 + bucketsIn(journal, area).size();
    needed.files = folders;
    needed.bytes = folders * blockSize;
    if (area != 0) return needed;
    needed.files += 3;
    needed.bytes += 2 * inBlocks(encodeInstallRecord(journal).size(), blockSize) + inBlocks(listBytes, blockSize);
    return needed;
}

RoomNeeded roomNeeded(const std::vector<ZipEntry>& entries, const InstallJournal& journal,
                      const std::vector<OverlayCopy>& copies, size_t area, uint64_t listBytes, uint64_t blockSize) {
    RoomNeeded needed = stagingNeeds(journal, area, listBytes, blockSize);
    uint64_t moves = 0;
    for (const InstallMove& move : journal.moves) {
        if (move.area != area) continue;
        needed.bytes = addSaturating(needed.bytes, inBlocks(entries[move.entry].size, blockSize));
        moves += 1;
    }
    // A copy up is a new file of the upper layer, which is the file system the overlay tells.
    for (const OverlayCopy& copy : copies) {
        if (journal.moves[copy.move].area != area) continue;
        needed.bytes = addSaturating(needed.bytes, inBlocks(copy.bytes, blockSize));
        needed.files += 1;
    }
    // A file goes into place as a second name before its staging name goes, and some file systems
    // (tmpfs) charge a name as a file: one a thread at a time.
    needed.files += moves + std::min<uint64_t>(kMaxInstallThreads, moves);
    const uint64_t folders = journal.areas[area].foldersMade;
    needed.files += folders;
    needed.bytes = addSaturating(needed.bytes, folders * blockSize);
    return needed;
}

std::string readableSize(uint64_t bytes) {
    char text[64];
    if (bytes >= (uint64_t(1) << 30)) std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(1 << 30));
    else if (bytes >= (uint64_t(1) << 20)) std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1 << 20));
    else std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    return text;
}

}  // namespace

FreeRoom freeRoomOf(const std::string& folder) {
    FreeRoom room;
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return room;
    if (fs.f_frsize > 0) room.blockSize = fs.f_frsize;
    // A file system that tells no size at all (ramfs; FAT through FUSE) is not full: its room is unknown.
    if (fs.f_blocks > 0) room.bytes = uint64_t(fs.f_bavail) * room.blockSize;
    // A file system that makes inodes as it needs them reports none at all.
    if (fs.f_files > 0) room.files = fs.f_favail;
    return room;
}

bool checkFreeRoom(const std::vector<ZipEntry>& entries, const InstallJournal& journal,
                   const std::vector<OverlayCopy>& copies, size_t area, uint64_t listBytes, const FreeRoom& free,
                   std::string& error) {
    const uint64_t blockSize = free.blockSize > 0 ? free.blockSize : 4096;
    const RoomNeeded needed = roomNeeded(entries, journal, copies, area, listBytes, blockSize);
    const std::string prefix = "Not enough free space in " + journal.areas[area].hostPath + ": installing that pack ";
    if (free.bytes && *free.bytes < needed.bytes) {
        error = prefix + "takes " + readableSize(needed.bytes) + ", and " + readableSize(*free.bytes) + " are free.";
        return false;
    }
    if (free.files && *free.files < needed.files) {
        error = prefix + "makes " + std::to_string(needed.files) + " files and folders, and there is room for " +
                std::to_string(*free.files) + " more.";
        return false;
    }
    return true;
}

}  // namespace varnu::assets
