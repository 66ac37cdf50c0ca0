#pragma once

// The incremental updates of update archives, for fixtures: the patch that turns one file into
// another, and the stored data of a member that holds it (see storage/mpq_patch_check.h for the
// layout). MpqBuilder::addUpdate writes such members; tests that need a patch that lies build
// it here and change it before handing it to MpqBuilder::addRawUpdate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/md5.h"

namespace varnu::test {

/// How a patch turns the earlier file into the new one.
enum class MpqPatchKind {
    Copy,          // "COPY": the patch holds the new file
    Bsd0,          // "BSD0": a bsdiff stream against the earlier file, packed where packing pays
    Bsd0Unpacked,  // "BSD0", never packed
};

/// The 68-byte patch header's fields, by their byte offset.
namespace mpq_patch_header {
constexpr size_t kPatchSize = 4;
constexpr size_t kSizeBefore = 8;
constexpr size_t kSizeAfter = 12;
constexpr size_t kMd5BlockSize = 20;
constexpr size_t kXfrmSize = 60;
constexpr size_t kTransform = 64;
}  // namespace mpq_patch_header

/// The patch ("PTCH" header and transform) from `before` to `after`.
std::vector<uint8_t> mpqPatch(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                              MpqPatchKind kind);

/// One bsdiff control record as stored: bytes added from the diff block, bytes copied from the
/// extra block, and the move of the old position (bit 31 set: backwards by the low 31 bits).
struct BsdiffRecord {
    uint32_t add = 0;
    uint32_t extra = 0;
    uint32_t move = 0;
};

/// A bsdiff stream made of its parts as given, lies and all: the header states `newSize` and the
/// block sizes given, or, where none is, the sizes of `records` and `diff` as they are.
struct BsdiffParts {
    std::vector<BsdiffRecord> records;
    std::vector<uint8_t> diff;
    std::vector<uint8_t> extra;
    uint64_t newSize = 0;
    std::optional<uint64_t> controlBytes;
    std::optional<uint64_t> diffBytes;
};
std::vector<uint8_t> bsdiffStream(const BsdiffParts& parts);

/// The run-length packing of a BSD0 transform: zero runs as one code, everything else literally.
std::vector<uint8_t> packBsd0(const std::vector<uint8_t>& stream);

/// A BSD0 patch that carries `stream` (packed with packBsd0 when `packed`) as the update from
/// `before` to a file of `sizeAfter` bytes whose MD5 is `md5After`.
std::vector<uint8_t> mpqBsd0Patch(const std::vector<uint8_t>& before, uint32_t sizeAfter,
                                  const varnu::Md5Digest& md5After, const std::vector<uint8_t>& stream, bool packed);

/// A sound BSD0 patch from `before` to `after`, run-length packed, whose control block is padded
/// with `padding` zero bytes after the one record that builds the file: a patch of a few hundred
/// KB whose transform unpacks to `padding` bytes more. Nothing reads the padding.
std::vector<uint8_t> mpqPaddedBsd0Patch(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                        uint32_t padding);

/// A BSD0 patch of `before`, as a hostile update archive can hold one, whose first control record
/// moves the old position 4096 bytes before the start of the file, and whose second would then
/// add `newSize` bytes from there.
std::vector<uint8_t> mpqPatchMovingBack(const std::vector<uint8_t>& before, uint32_t newSize);

/// The stored data of an update member holding `patch`: the 28-byte patch information, then the
/// patch packed with zlib, in 4 KiB sectors with their table or, when `singleUnit`, in one piece.
std::vector<uint8_t> mpqUpdateMemberData(const std::vector<uint8_t>& patch, bool singleUnit);

/// The size after that the header of `patch` states.
uint32_t mpqPatchSizeAfter(const std::vector<uint8_t>& patch);

/// Overwrites a little-endian u32 at `offset` of `bytes`.
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace varnu::test
