#pragma once

// What installing a pack will write, worked out and checked before anything is written: where
// each asset member goes, that each one can go there, which file systems the install writes to
// and which folders it makes. An install is all or nothing, so every reason it could stop
// half-way that can be seen in advance is looked for here.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/install_folder_checks.h"
#include "assets/zip_format.h"

namespace varnu::assets {

/// One asset member and the path it installs at.
struct PlannedMember {
    size_t entry = 0;        // position in the directory
    std::string path;        // below the target
    std::string relative;    // the same relative to the target, "/"-joined
    size_t fileSystem = 0;   // where it lands: an index into InstallPlan::fileSystems
};

/// A file system the install writes to. Every file it puts there waits, until all are whole, in
/// a staging folder on the same file system, so that putting it in place is a rename.
struct PlannedFileSystem {
    FileSystemId id;
    std::string folder;        // where its staging folder goes: the target for the target's own,
                               // else the first folder there that a member lands in
    std::string relative;      // that folder relative to the target; "" for the target
    uint64_t foldersMade = 0;  // folders the install makes on it
};

struct InstallPlan {
    std::vector<PlannedMember> members;          // directory order
    std::vector<PlannedFileSystem> fileSystems;  // the target's own first
    std::vector<std::string> folders;            // folders made below the target, relative to it, parents first
};

/// The asset members of `entries` (see isAssetMember) in directory order, with their install
/// paths below `target`, their file systems (links followed) and the folders they need. False at
/// the first reason not to install, with `error`:
///   a name the path rules refuse (packInstallPath),
///     "That pack contains a path outside the folder it would be installed into, and was not
///     trusted: " + name;
///   a member of a method the reader does not read, the reader's message (checkZipMethod);
///   a file that would stand where a folder stands or is needed (in the target or in the pack),
///     "A file and a folder would have the same name, so nothing was installed: " + path;
///   a file whose folder cannot be written or made, or whose path or a name on it is longer than
///     its file system takes, "Cannot write " + install path + ": " + the system's reason.
/// `entries` are those readZipDirectory gave, so every member's header and place are checked.
bool planPackInstall(const std::vector<ZipEntry>& entries, const std::string& target, InstallPlan& plan,
                     std::string& error);

}  // namespace varnu::assets
