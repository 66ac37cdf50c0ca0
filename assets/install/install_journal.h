#pragma once

// What an install is about to do, and how far it got: the plan it made before writing anything,
// and the record it keeps on the disk while it works, in one model. An install cut off at any
// point (the process killed, the machine stopped) is settled by the next install into the same
// target, which reads the record back and follows its phase:
//
//   Staged    files are being written into the staging folders; nothing of the target changed
//   Moving    every file is staged whole and on the disk; moves into place may have begun
//   Undoing   a move failed; what moved is being put back
//   Finished  every file is in place; what is left is clean-up
//   Undone    everything is as it was; what is left is clean-up
//
// Within Moving and Undoing, how far each move got is read off the identities (file_identity.h)
// the record holds, never off which names exist: the staged file is either in its staging folder
// or at its path, and the file it replaces either at its path or moved aside beside the staged
// one. Places are kept relative to the target and checked under the path rules when read back.
//
// Staging folders, one on each file system the install writes to (so putting a file in place is
// a rename): "<host>/.varnu-install", where the target's own (host "") holds the record. Move i
// waits in bucket i % kStagingBuckets of its area's staging folder, as "<i>.new"; the file it
// replaces is moved aside to "<i>.old" there. Buckets spread the staged files over a few folders,
// so that files staged side by side do not all wait for one folder.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/file_identity.h"
#include "assets/install/install_folder_checks.h"

namespace varnu::assets {

inline constexpr uint32_t kStagingBuckets = 16;

enum class InstallPhase : uint8_t { Staged = 1, Moving = 2, Undoing = 3, Finished = 4, Undone = 5 };

/// A file system the install writes to, and the staging folder it has there.
struct StagingArea {
    std::string host;  // the folder holding the staging folder, relative to the target; "" for the target
    std::string folder;  // the staging folder's path (once resolved)
    // Known to the plan only, not recorded:
    FileSystemId fileSystem;
    std::string hostPath;      // the host's path, for messages
    uint64_t foldersMade = 0;  // folders the install makes on this file system
};

/// One file put into place.
struct InstallMove {
    uint32_t area = 0;     // index into InstallJournal::areas
    std::string relative;  // its path relative to the target, "/"-joined
    std::string path;      // its path (once resolved)
    FileIdentity staged;   // the staged file, once it is whole
    FileIdentity aside;    // what the plan found at its path, which it replaces; None when nothing
    size_t entry = 0;      // known to the plan only: its member's position in the pack's directory
};

/// A folder the install makes, parents first.
struct MadeFolder {
    std::string relative;
    std::string path;  // once resolved
};

struct InstallJournal {
    InstallPhase phase = InstallPhase::Staged;
    std::vector<StagingArea> areas;  // the target's own first
    std::vector<MadeFolder> folders;
    std::vector<InstallMove> moves;  // directory order
};

/// The target's own staging folder, which holds the record.
std::string targetStagingFolder(const std::string& target);

/// Fills in every place of `journal` below `target`; false when one would not lie below it under
/// the path rules (installPathBelow), the first area is not the target's own, or a move names no
/// area.
bool resolveJournal(InstallJournal& journal, const std::string& target);
/// The same for the areas and folders alone, the moves' paths being known.
bool resolveFolders(InstallJournal& journal, const std::string& target);

/// The bucket folder move `i` waits in.
std::string bucketFolderOf(const InstallJournal& journal, size_t i);
/// Where move `i`'s file waits until it moves into place.
std::string stagedPathOf(const InstallJournal& journal, size_t i);
/// Where the file move `i` replaces waits until the install is finished.
std::string asidePathOf(const InstallJournal& journal, size_t i);

/// The bucket folders the moves use in `area`, in bucket order.
std::vector<std::string> bucketFoldersIn(const InstallJournal& journal, size_t area);

}  // namespace varnu::assets
