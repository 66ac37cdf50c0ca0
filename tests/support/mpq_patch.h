#pragma once

// The incremental updates of update archives, for fixtures: the patch that turns one file into
// another, and the stored data of a member that holds it (see storage/mpq_patch_check.h for the
// layout). MpqBuilder::addUpdate writes such members; tests that need a patch that lies build
// it here and change it before handing it to MpqBuilder::addRawUpdate.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnu::test {

/// How a patch turns the earlier file into the new one.
enum class MpqPatchKind {
    Copy,  // "COPY": the patch holds the new file
    Bsd0,  // "BSD0": a bsdiff stream against the earlier file, packed where packing pays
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

/// The stored data of an update member holding `patch`: the 28-byte patch information, then the
/// patch packed with zlib, in 4 KiB sectors with their table or, when `singleUnit`, in one piece.
std::vector<uint8_t> mpqUpdateMemberData(const std::vector<uint8_t>& patch, bool singleUnit);

/// Overwrites a little-endian u32 at `offset` of `bytes`.
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace varnu::test
