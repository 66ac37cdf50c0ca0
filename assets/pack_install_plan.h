#pragma once

// What installing a pack will write, worked out and checked before anything is written: where
// each asset member goes, and that each one can go there. An install is all or nothing, so every
// reason it could stop half-way that can be seen in advance is looked for here.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/pack_paths.h"
#include "assets/zip_format.h"

namespace varnu::assets {

/// One asset member and the path it installs at.
struct PlannedMember {
    size_t entry = 0;  // position in the directory
    std::string path;
};

/// The asset members of `entries` (see isAssetMember) in directory order, with their install
/// paths below `target`. False at the first reason not to install, with `error`:
///   a name the path rules refuse (packInstallPath) or one inside the staging folder,
///     "That pack contains a path outside the folder it would be installed into, and was not
///     trusted: " + name;
///   a member of a method the reader does not read, the reader's message (checkZipMethod);
///   a file that would stand where a folder stands or is needed (in the target or in the pack),
///     "A file and a folder would have the same name, so nothing was installed: " + path;
///   a file whose folder cannot be written or made, "Cannot write " + install path.
/// `entries` are those readZipDirectory gave, so every member's header and place are checked.
bool planPackInstall(const std::vector<ZipEntry>& entries, const std::string& target,
                     std::vector<PlannedMember>& plan, std::string& error);

/// The disk space the files of `plan` take: their recorded sizes, each rounded up to whole
/// blocks of the common 4 KiB.
uint64_t installSpaceNeeded(const std::vector<ZipEntry>& entries, const std::vector<PlannedMember>& plan);

}  // namespace varnu::assets
