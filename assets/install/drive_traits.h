#pragma once

// What a drive (one mounted file system) does that an install must know before it writes there,
// learnt once per drive and kept in this one place, for the identities, the plan, the lock and the
// moves alike:
//
//   inodeMayChange        a file's inode number may change while it stands: through FUSE it is the
//                         program's id for the file, and the kernel's FAT and exFAT drivers make one
//                         up (iunique) each time they read the file in, so a file the kernel forgets
//                         comes back under another number
//   folderInodeMayChange  the same for folders; also on an overlay whose layers lie on two file
//                         systems, which numbers its folders afresh at each mount and eviction
//   renameRestamps        a rename gives the file a new modification time (fusefat)
//   caseBlind             names that differ only by case name one file (FAT, exFAT): asked of the
//                         drive itself, by looking up a name it holds in another case
//   windowsNames          a name may not hold " * : < > ? \ | nor a control character (FAT, exFAT)
//   largestFile           the largest file it holds, in bytes (FAT: 4 GiB less one)

#include <cstdint>
#include <limits>

namespace varnu::assets {

struct DriveTraits {
    bool inodeMayChange = false;
    bool folderInodeMayChange = false;
    bool renameRestamps = false;
    bool caseBlind = false;
    bool windowsNames = false;
    uint64_t largestFile = std::numeric_limits<uint64_t>::max();
};

/// The traits of the drive that holds the open folder `folderFd`, learnt at the first question
/// about that drive (its device and its mount's id) and kept for the process. Where the drive
/// cannot be told, the cautious answer: inode numbers that may change.
DriveTraits driveTraitsOf(int folderFd);

}  // namespace varnu::assets
