#pragma once

// Which members of a pack install, and where: the one judgement of a pack's member list that
// the inspection and the install share, so that the window never calls a pack fine that the
// install would refuse without reading its data.

#include <cstddef>
#include <string>
#include <vector>

#include "assets/zip_format.h"

namespace varnu::assets {

inline constexpr const char* kUntrustedPackPath =
    "That pack contains a path outside the folder it would be installed into, and was not trusted: ";

/// An asset member of a pack: its position among the pack's entries and where it installs.
struct PackMember {
    size_t entry = 0;
    std::string relative;  // relative to the target, "/"-joined (packRelativePath)
};

/// The asset members of `entries` (see isAssetMember) in directory order, into `members`. False
/// at the first reason no install takes the pack, with `error`:
///   a name the path rules refuse (packRelativePath: a root, an empty, "." or ".." part, a
///     staging folder's name, ...), kUntrustedPackPath + name;
///   a member of a method the reader does not read, the reader's message (checkZipMethod);
///   two members that install at one path, `packPath` + " names " + path + " twice.", the path
///     below `target` as typed (relative when `target` is empty).
/// `entries` are those readZipDirectory gave, which has refused encrypted members, other disks
/// and names holding a NUL already. Nothing is read from the pack.
bool packMembers(const std::vector<ZipEntry>& entries, const std::string& packPath, const std::string& target,
                 std::vector<PackMember>& members, std::string& error);

}  // namespace varnu::assets
