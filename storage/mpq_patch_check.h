#pragma once

// The patch an incremental update holds, and our checks of it before it is applied. A member
// whose block flags hold MPQ_FILE_PATCH_FILE is not a file: it holds a patch that turns the copy
// an earlier archive holds into the new file. Nothing a patch says about itself is trusted: every
// size is checked against the patch's own bytes and the size the block states.
//
// The member's stored data, all numbers little-endian:
//   the patch information, never packed or encrypted: u32 its own length (28), u32 flags,
//   u32 the patch's size once unpacked, 16 bytes MD5 of the unpacked patch;
//   then the patch, stored like any member's data (a sector table and packed sectors, or one
//   packed unit), its sectors counted from the patch's size.
// The patch begins with a 68-byte header:
//   "PTCH", u32 patch size (unpacked: for BSD0 the size of its unpacked transform), u32 size of
//   the file before, u32 size after; "MD5_", u32 40, 16 bytes MD5 before, 16 bytes MD5 after;
//   "XFRM", u32 12 + the transform's data, u32 its type: "COPY" (the data is the new file) or
//   "BSD0" (a bsdiff stream, run-length packed when its data is shorter than the patch size
//   less the header: mpq_bsd0_transform.h).
// The block table states the size of the file after the update.

#include <cstdint>
#include <string>
#include <vector>

#include "core/md5.h"
#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"
#include "storage/positioned_file.h"

namespace varnu {

/// The patch information's length, which it states itself, and where in it the patch's unpacked
/// size stands.
constexpr uint32_t kMpqPatchInfoBytes = 28;
constexpr uint32_t kMpqPatchDataSizeAt = 8;
/// The patch header's length: the transform's data follows it.
constexpr uint32_t kMpqPatchHeaderBytes = 68;

/// True when a member of these block flags is an incremental update rather than a whole file.
bool isIncrementalUpdate(uint32_t flags);

/// A chain of updates is applied with the file before and after each step in memory, and the
/// whole of each patch: a file or a patch larger than this is refused.
constexpr uint32_t kMaxPatchedFileBytes = 256u << 20;

/// Where the patch of the update `member` (of the archive `archive` in `file`) lies, from the
/// patch information at the start of its stored data: the member's layout moved past that
/// block, with the patch's unpacked size as its size and without the update flag, as our own
/// read of members takes it. False, with the reason in words in `*reason` when given, when the
/// patch information is damaged or lies outside the member.
bool locateMpqPatch(const PositionedFile& file, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                    MpqFileLayout& patch, std::string* reason = nullptr);

enum class MpqPatchTransform : uint8_t {
    Copy,  // the data after the header is the new file
    Bsd0,  // the data after the header is a bsdiff stream, maybe run-length packed
};

/// What a sound patch header says.
struct MpqPatchHeader {
    uint32_t sizeBefore = 0;
    uint32_t sizeAfter = 0;
    Md5Digest md5Before{};
    Md5Digest md5After{};
    MpqPatchTransform transform = MpqPatchTransform::Copy;
    uint32_t unpackedTransform = 0;  // the transform's data once unpacked: BSD0 packs it when shorter
};

/// Reads the header at the start of `patch` (the whole patch, unpacked) of an update whose block
/// states `statedSize`, and checks its sizes against each other, the patch's own length and the
/// stated size. False, with the reason in `*reason` when given, when they do not agree.
bool parseMpqPatchHeader(const std::vector<uint8_t>& patch, uint32_t statedSize, MpqPatchHeader& header,
                         std::string* reason = nullptr);

}  // namespace varnu
