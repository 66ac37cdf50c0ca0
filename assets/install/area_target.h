#pragma once

// What an area on another disk says of the install it belongs to, for a save that meets it: the
// file "target" in the area (staging_area.h), written once its token is whole. Only for messages:
// no install reads it.
//
// Layout, little-endian, as this build writes it:
//   u8        0 (no path begins with a NUL byte: a file of an earlier build is the path alone)
//   identity  of the target folder, as a record of version 4 keeps one: u64 inode, u8 type
//             (FileType), u8 stamp kind (IdentityStamp), u64 stamp, u32 stamp fraction
//   u32 n     then n bytes: the target's path, at least one and at most kMaxRecordText
// and nothing after it. The identity proves the folder now at the path the very one the install
// ran in, where its record would be: a folder put there since (the target renamed and another
// made in its place, its disk away and the mount point bare) is not. A file cut short (a power
// cut before its blocks reached the disk) is none: its path may be cut short too.

#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/file_identity.h"
#include "assets/install/install_record.h"

namespace varnu::assets {

/// The most bytes an area's target file holds: the layout above about the longest path.
inline constexpr uint64_t kMostAreaTargetBytes = 1 + 22 + 4 + kMaxRecordText;

/// What an area's target file says.
struct AreaTarget {
    std::string path;       // the target's path; "" when the file names none
    FileIdentity folder;    // the target folder; type None when the file does not tell it
};

/// The bytes of an area's target file for the target at `path`, whose folder is `folder`.
std::vector<uint8_t> encodeAreaTarget(const std::string& path, const FileIdentity& folder);

/// What the bytes of an area's target file say: the layout above, or a path alone as an earlier
/// build wrote it. False, with `target` untouched, when they are neither (empty, cut short, a
/// path too long, an identity that is not a folder's).
bool decodeAreaTarget(const std::vector<uint8_t>& bytes, AreaTarget& target);

}  // namespace varnu::assets
