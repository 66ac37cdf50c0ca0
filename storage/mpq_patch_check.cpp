/*
 * Checks the patch an incremental-update member holds before anything applies it. locateMpqPatch
 * reads the 28-byte patch information at the member's stored start and returns the member's layout
 * moved past it, sized by the patch's unpacked size. Once the caller has read and unpacked the
 * patch through that layout, parseMpqPatchHeader reads its 68-byte header through rawHeader and
 * lets checkSizes compare every stated size with the others, the patch's length and the block's
 * size.
 */
#include "storage/mpq_patch_check.h"

#include <cstring>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "storage/mpq_bsd0_transform.h"
#include "storage/refuse.h"

namespace varnu {

namespace {

constexpr uint32_t kXfrmHeaderBytes = 12;      // "XFRM", its size, its type
// The four words of the "PTCH" block (16 bytes) and the 40-byte "MD5_" block come first: 16 + 40 =
// 56.
constexpr uint32_t kXfrmBlockAt = 56;          // where "XFRM" stands in the header
constexpr uint32_t kMd5BlockBytes = 40;
// The MD5 block's two words put the digest before at 16 + 8 = 24, and the one after follows 16
// bytes later, at 40.
constexpr size_t kMd5BeforeAt = 24;
constexpr size_t kMd5AfterAt = 40;
constexpr uint32_t kPatchSignature = 0x48435450;  // "PTCH"
constexpr uint32_t kMd5Signature = 0x5F35444D;    // "MD5_"
constexpr uint32_t kXfrmSignature = 0x4D524658;   // "XFRM"
constexpr uint32_t kCopyTransform = 0x59504F43;   // "COPY"
constexpr uint32_t kBsd0Transform = 0x30445342;   // "BSD0"

struct RawHeader {
    uint32_t signature, patchSize, sizeBefore, sizeAfter;
    uint32_t md5Signature, md5BlockSize;
    uint32_t xfrmSignature, xfrmSize, transform;
};

// Reads up to byte 68, the end of the "XFRM" block's three words, so the caller must hold at least
// kMpqPatchHeaderBytes.
RawHeader rawHeader(const uint8_t* bytes) {
    RawHeader header{};
    header.signature = loadU32LE(bytes);
    header.patchSize = loadU32LE(bytes + 4);
    header.sizeBefore = loadU32LE(bytes + 8);
    header.sizeAfter = loadU32LE(bytes + 12);
    header.md5Signature = loadU32LE(bytes + 16);
    header.md5BlockSize = loadU32LE(bytes + 20);
    header.xfrmSignature = loadU32LE(bytes + kXfrmBlockAt);
    header.xfrmSize = loadU32LE(bytes + kXfrmBlockAt + 4);
    header.transform = loadU32LE(bytes + kXfrmBlockAt + 8);
    return header;
}

// The sizes the header states, against each other, the patch's length and the member's.
bool checkSizes(const RawHeader& header, uint64_t patchBytes, uint32_t statedSize, std::string* reason) {
    // The signatures and the MD5 block's length are checked before any size, so sizes are only
    // compared from a header of the right shape.
    if (header.signature != kPatchSignature || header.md5Signature != kMd5Signature ||
        header.xfrmSignature != kXfrmSignature || header.md5BlockSize != kMd5BlockBytes) {
        return refuse(reason, "its patch header is damaged");
    }
    if (header.sizeAfter != statedSize) {
        return refuse(reason, "its patch builds " + std::to_string(header.sizeAfter) + " bytes, not the " +
                                  std::to_string(statedSize) + " the archive states");
    }
    if (header.patchSize < kMpqPatchHeaderBytes || header.patchSize > kMaxPatchedFileBytes) {
        return refuse(reason, "its patch header states a patch size of " + std::to_string(header.patchSize));
    }
    // The transform takes the rest of the patch.
    if (header.xfrmSize < kXfrmHeaderBytes || uint64_t(kXfrmBlockAt) + header.xfrmSize != patchBytes) {
        return refuse(reason, "its transform does not end with its patch");
    }
    // The transform's data follow its 12-byte header. For a 1068-byte COPY patch, xfrmSize is 1068
    // - 56 = 1012 and data is 1000, so patchSize must be 1068 and the size after 1000.
    const uint32_t data = header.xfrmSize - kXfrmHeaderBytes;
    const uint32_t unpacked = header.patchSize - kMpqPatchHeaderBytes;
    if (header.transform == kCopyTransform) {
        if (header.patchSize != patchBytes || data != header.sizeAfter) {
            return refuse(reason, "its patch header's sizes do not agree");
        }
        return true;
    }
    // BSD0 data may be shorter than the unpacked transform, but never longer, and the unpacked
    // transform must hold at least a bsdiff header.
    if (header.transform == kBsd0Transform) {
        if (data > unpacked || unpacked < kBsdiffHeaderBytes) {
            return refuse(reason, "its patch header's sizes do not agree");
        }
        return true;
    }
    return refuse(reason, "its transform is neither COPY nor BSD0");
}

}  // namespace

bool isIncrementalUpdate(uint32_t flags) { return (flags & MPQ_FILE_PATCH_FILE) != 0; }

bool locateMpqPatch(const PositionedFile& file, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                    MpqFileLayout& patch, std::string* reason) {
    // The second test keeps archive.start + member.offset from wrapping around in the read below.
    if (member.storedSize < kMpqPatchInfoBytes || archive.start > UINT64_MAX - member.offset) {
        return refuse(reason, "its patch information lies outside the member");
    }
    uint8_t info[kMpqPatchInfoBytes];
    if (!file.readExact(archive.start + member.offset, sizeof info, info)) {
        return refuse(reason, "its patch information lies outside the archive");
    }
    if (loadU32LE(info) != kMpqPatchInfoBytes) {
        return refuse(reason, "its patch information claims a length of " + std::to_string(loadU32LE(info)) +
                                  " bytes, not 28");
    }
    const uint32_t patchSize = loadU32LE(info + kMpqPatchDataSizeAt);
    if (patchSize < kMpqPatchHeaderBytes) return refuse(reason, "its patch is smaller than a patch header");
    if (patchSize > kMaxPatchedFileBytes) return refuse(reason, "its patch claims more than 256 MiB");
    // The patch keeps the member's flags and place but starts 28 bytes later; storedSize cannot
    // wrap, having been checked at 28 or more. Clearing the update flag lets the ordinary member
    // read take the patch as plain data.
    patch = member;
    patch.offset += kMpqPatchInfoBytes;
    patch.storedSize -= kMpqPatchInfoBytes;
    patch.fileSize = patchSize;
    patch.flags &= ~uint32_t(MPQ_FILE_PATCH_FILE);
    return true;
}

bool parseMpqPatchHeader(const std::vector<uint8_t>& patch, uint32_t statedSize, MpqPatchHeader& header,
                         std::string* reason) {
    if (patch.size() < kMpqPatchHeaderBytes) return refuse(reason, "its patch is smaller than a patch header");
    const RawHeader raw = rawHeader(patch.data());
    if (!checkSizes(raw, patch.size(), statedSize, reason)) return false;
    header.sizeBefore = raw.sizeBefore;
    header.sizeAfter = raw.sizeAfter;
    std::memcpy(header.md5Before.data(), patch.data() + kMd5BeforeAt, header.md5Before.size());
    std::memcpy(header.md5After.data(), patch.data() + kMd5AfterAt, header.md5After.size());
    // Only COPY or BSD0 get past checkSizes, so anything other than COPY here is BSD0.
    header.transform = raw.transform == kCopyTransform ? MpqPatchTransform::Copy : MpqPatchTransform::Bsd0;
    header.unpackedTransform = raw.patchSize - kMpqPatchHeaderBytes;
    return true;
}

}  // namespace varnu
