#pragma once

// Our own look at an incremental update before StormLib reads it. A member whose block flags
// hold MPQ_FILE_PATCH_FILE is not a file: it holds a patch that turns the copy an earlier archive
// holds into the new file. StormLib trusts everything the patch says about itself: a
// patch-information block that claims another length is read again with that length into a
// buffer of 28 bytes, a patch header whose sizes lie makes it copy past its buffers or assert
// (which ends the process), and a "BSD0" transform is followed without bounds
// (mpq_bsd0_check.h). checkOpenedMpqPatch finds these before StormLib is asked for the patch.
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
//   "BSD0" (a bsdiff stream, maybe packed).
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

/// True when a member of these block flags is an incremental update rather than a whole file.
bool isIncrementalUpdate(uint32_t flags);

/// StormLib applies a chain of updates with the file before and after each step in memory, and
/// the whole of each patch: a file or a patch larger than this is refused.
constexpr uint32_t kMaxPatchedFileBytes = 256u << 20;

/// What the look found in a sound update's patch header.
struct MpqPatchFacts {
    uint32_t sizeBefore = 0;
    uint32_t sizeAfter = 0;
    bool copy = false;      // a "COPY" transform: the patch's data after its header is the new file
    Md5Digest md5After{};   // of the file the update makes
};

/// True when the incremental update StormLib has opened as `file` (a member of an archive opened
/// from `archiveFile`, read on its own, not through a patch chain) may be handed to StormLib:
/// its patch information, its stored patch data (checkMpqFileData) and its patch header are
/// sound, and so is its transform. The patch is read through StormLib only once its information
/// and stored data have passed. False, with the reason in words in `*reason` when given,
/// otherwise, and for a member that is not an update. `scratch` is reused between calls.
bool checkOpenedMpqPatch(void* file, const PositionedFile& archiveFile, const MpqArchiveLayout& archive,
                         std::vector<uint8_t>& scratch, std::string* reason = nullptr,
                         MpqPatchFacts* facts = nullptr);

}  // namespace varnu
