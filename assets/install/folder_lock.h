#pragma once

// Locks over a tree of folders, so that an install never writes a folder while another install
// writes it or a save packs it. Whoever writes a folder (an install: its target, and each folder
// a link below the target leads to) or packs one (a save) holds an exclusive lock on that folder
// and a shared one on every folder above it. Two of them thus meet whenever one's folder is, or
// lies inside, the other's, and never when their folders lie side by side.
//
// A save's walk holds, besides, each folder it reads shared while it reads it and the folders
// inside it: every install holds its target exclusively, so the walk meets any install running
// below its source even where the install could not lock a folder between the two (one it may
// pass through but not read, such as another user's of mode 0711). An install that starts below
// once the walk has passed is the save's to find afterwards (pack_saver.h).
//
// The locks are flocks on the folders themselves: the system drops them when the process ends,
// however it ends, and they leave nothing behind. The folders above are found through the real
// parent chain, ".." of an open folder until a folder is its own parent, never from the text of a
// path, so that a rename or a link on the way cannot lead the walk elsewhere. Nobody waits for a
// lock: the window's worker cannot be stopped while it waits, so a lock held elsewhere refuses.

#include <cstdint>
#include <string>
#include <vector>

#include "core/unique_fd.h"

namespace varnu::assets {

enum class FolderLockResult {
    Taken,  // the caller holds it until it closes the descriptor
    Busy,   // an install or a save holds it
    Failed  // errno says why
};

/// Tries to take the exclusive lock of the folder open at `fd` (of its open description).
FolderLockResult tryLockFolder(int fd);

/// Tries to take a shared lock of the folder open at `fd` for reading (of its open description),
/// held until that description closes: for a save's walk, each folder it reads. Taken also where
/// the file system takes no lock, which then holds nobody else's either; Busy when an install
/// into the folder (or a save of it) holds it.
FolderLockResult tryLockFolderShared(int fd);

/// The folders above the folder open at `fd`, nearest first, up to the one that is its own parent,
/// open for looking only (O_PATH). The walk ends early at a folder it cannot go up from.
std::vector<UniqueFd> openFoldersAbove(int fd);

/// The path the open folder `fd` has now, as the system tells it; empty when it cannot be told.
std::string openFolderPath(int fd);

/// Where a tree lock met someone else's.
enum class BusyAt {
    Folder,  // the folder itself: an install into it or a save of it is running
    Inside,  // a folder inside it: an install into that folder or a save of it is running
    Above,   // a folder above it (BusyFolder::path): an install into it or a save of it is running
};

struct BusyFolder {
    BusyAt at = BusyAt::Folder;
    std::string path;  // the folder above, for Above
};

/// The locks of one install or one save over the folders it writes or packs, held until it goes.
class FolderTreeLocks {
public:
    /// Locks the folder open at `fd` exclusively, through an open description of its own, and
    /// every folder above it shared. `name` names the folder in busy() when the system cannot
    /// tell a folder's path. A folder above that cannot be opened for reading, or whose file
    /// system takes no lock, is passed over. A folder these locks hold already is not locked
    /// through a second description, whose lock would meet the first: above, it stays as it is
    /// held; held shared itself (it lies above a folder held), it is made exclusive. Busy, with
    /// busy() saying where, when any of them is held elsewhere; Failed, with errno set, when the
    /// folder itself cannot be reopened or locked. The locks a call took are let go again when it
    /// does not return Taken.
    FolderLockResult lock(int fd, const std::string& name);

    /// Locks the folder open at `fd` and every folder above it shared, the same way: for a writer
    /// about to make a folder in it, which lies below all of them. Busy says Above, naming the
    /// first one held exclusively elsewhere (`fd`'s folder included).
    FolderLockResult lockShared(int fd, const std::string& name);

    /// Where the last lock() or lockShared() that returned Busy met another lock.
    const BusyFolder& busy() const { return busy_; }

    /// Lets go of every lock.
    void clear() { held_.clear(); }

private:
    struct Held {
        uint64_t device = 0;
        uint64_t inode = 0;
        UniqueFd fd;  // open for reading, a description of its own
        bool exclusive = false;
    };

    Held* find(int fd);
    FolderLockResult lockFolder(int folder, size_t& converted);
    FolderLockResult lockAbove(int folder, const std::string& name);
    /// lockAbove for each of `above` (the first named `name` when the system cannot tell); then,
    /// when that did not take them all, lets go of the locks taken since `before` and makes
    /// `converted` shared again.
    FolderLockResult lockAllAbove(FolderLockResult result, const std::vector<UniqueFd>& above, std::string name,
                                  size_t before, size_t converted);

    std::vector<Held> held_;
    BusyFolder busy_;
};

}  // namespace varnu::assets
