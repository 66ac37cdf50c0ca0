#pragma once

// Which members of a pack install, and where: the one judgement of a pack that the inspection and
// the install share, of all its directory shows and of its description, so that the window never
// calls a pack fine that the install would refuse without reading its asset data, nor the other
// way round.

#include <cstddef>
#include <istream>
#include <string>
#include <unordered_set>
#include <vector>

#include "assets/zip_format.h"

namespace varnu::assets {

inline constexpr const char* kUntrustedPackPath =
    "That pack contains a path outside the folder it would be installed into, and was not trusted: ";
inline constexpr const char* kFileFolderClash =
    "A file and a folder would have the same name, so nothing was installed: ";

/// An asset member of a pack: its position among the pack's entries and where it installs.
struct PackMember {
    size_t entry = 0;
    std::string relative;  // relative to the target, "/"-joined (packRelativePath)
};

/// What the judgement takes from a pack.
struct JudgedPack {
    std::vector<PackMember> members;  // the asset members (see isAssetMember), in directory order
    std::string name;                 // the description's pack name, as printableName shows it; else ""
};

/// Adds to `folders` every folder the "/"-joined relative path `relative` lies in, below the
/// target, stopping at the first one there already (whose own folders are then there too).
void addFoldersOf(const std::string& relative, std::unordered_set<std::string>& folders);

/// Judges the pack read through `pack`, whose directory gave `entries` (readZipDirectory, which
/// has refused encrypted members, other disks, names holding a NUL or marked as UTF-8 falsely),
/// for an install into `target`. False at the first reason no install takes it, with `error`:
///   a name the path rules refuse (packRelativePath: a root, an empty, "." or ".." part, a
///     staging folder's name, ...), kUntrustedPackPath + name;
///   a member of a method the reader does not read, or whose recorded sizes no such data has,
///     the reader's message (checkZipRecord);
///   two members that install at one path, `packPath` + " names " + path + " twice.";
///   a member that installs where another needs a folder, kFileFolderClash + path;
///   a description (packDescriptionName) that does not read, the reader's message: a damaged
///     pack, whatever its other members say. One that claims more than kMaxPackDescriptionBytes
///     is passed over unread.
/// Paths are the member's below `target` as typed (relative when `target` is empty), shown as
/// printableName shows them. Nothing but descriptions is read, and `judged` is left as it was on
/// failure.
bool judgePack(std::istream& pack, const std::vector<ZipEntry>& entries, const std::string& packPath,
               const std::string& target, JudgedPack& judged, std::string& error);

}  // namespace varnu::assets
