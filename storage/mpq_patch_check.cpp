#include "storage/mpq_patch_check.h"

#include <cstring>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "storage/mpq_bsd0_check.h"
#include "storage/refuse.h"
#include "storage/storm_error.h"

namespace varnu {

namespace {

constexpr uint32_t kPatchHeaderBytes = 68;
constexpr uint32_t kXfrmHeaderBytes = 12;      // "XFRM", its size, its type
constexpr uint32_t kXfrmBlockAt = 56;          // where "XFRM" stands in the header
constexpr uint32_t kMd5BlockBytes = 40;
constexpr size_t kMd5AfterAt = 40;             // the MD5 of the file after the update
constexpr uint32_t kBsdiffHeaderBytes = 32;
constexpr uint32_t kPatchSignature = 0x48435450;  // "PTCH"
constexpr uint32_t kMd5Signature = 0x5F35444D;    // "MD5_"
constexpr uint32_t kXfrmSignature = 0x4D524658;   // "XFRM"
constexpr uint32_t kCopyTransform = 0x59504F43;   // "COPY"
constexpr uint32_t kBsd0Transform = 0x30445342;   // "BSD0"

// The patch information at the start of the member's stored data, checked; the patch's
// unpacked size in `dataSize`.
bool readPatchInformation(const PositionedFile& file, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                          uint32_t& dataSize, std::string* reason) {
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
    dataSize = loadU32LE(info + kMpqPatchDataSizeAt);
    if (dataSize < kPatchHeaderBytes) return refuse(reason, "its patch is smaller than a patch header");
    if (dataSize > kMaxPatchedFileBytes) return refuse(reason, "its patch claims more than 256 MiB");
    return true;
}

// The patch as StormLib reads it, without the patch information: where it lies and what it
// unpacks to, with the member's own packing.
MpqFileLayout patchDataLayout(const MpqFileLayout& member, uint32_t dataSize) {
    MpqFileLayout patch = member;
    patch.offset += kMpqPatchInfoBytes;
    patch.storedSize -= kMpqPatchInfoBytes;
    patch.fileSize = dataSize;
    patch.flags &= ~MPQ_FILE_PATCH_FILE;
    return patch;
}

bool readPatchBytes(void* file, void* into, uint32_t count, std::string* reason) {
    DWORD got = 0;
    if (!SFileReadFile(file, into, count, &got, nullptr) && got != count) {
        return refuse(reason, "its patch does not read: " + lastStormLibErrorText());
    }
    if (got != count) return refuse(reason, "its patch ends early");
    return true;
}

struct PatchHeader {
    uint32_t signature, patchSize, sizeBefore, sizeAfter;
    uint32_t md5Signature, md5BlockSize;
    uint32_t xfrmSignature, xfrmSize, transform;
};

PatchHeader parseHeader(const uint8_t* bytes) {
    PatchHeader header{};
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

// The sizes the header states, against each other, the patch's size and the member's.
bool checkHeader(const PatchHeader& header, uint32_t dataSize, uint32_t statedSize, std::string* reason) {
    if (header.signature != kPatchSignature || header.md5Signature != kMd5Signature ||
        header.xfrmSignature != kXfrmSignature || header.md5BlockSize != kMd5BlockBytes) {
        return refuse(reason, "its patch header is damaged");
    }
    if (header.sizeAfter != statedSize) {
        return refuse(reason, "its patch builds " + std::to_string(header.sizeAfter) + " bytes, not the " +
                                  std::to_string(statedSize) + " the archive states");
    }
    if (header.patchSize < kPatchHeaderBytes || header.patchSize > kMaxPatchedFileBytes) {
        return refuse(reason, "its patch header states a patch size of " + std::to_string(header.patchSize));
    }
    // The transform takes the rest of the patch.
    if (header.xfrmSize < kXfrmHeaderBytes || uint64_t(kXfrmBlockAt) + header.xfrmSize != dataSize) {
        return refuse(reason, "its transform does not end with its patch");
    }
    const uint32_t data = header.xfrmSize - kXfrmHeaderBytes;
    if (header.transform == kCopyTransform) {
        if (header.patchSize != dataSize || data != header.sizeAfter) {
            return refuse(reason, "its patch header's sizes do not agree");
        }
        return true;
    }
    if (header.transform == kBsd0Transform) {
        if (data > header.patchSize - kPatchHeaderBytes || header.patchSize - kPatchHeaderBytes < kBsdiffHeaderBytes) {
            return refuse(reason, "its patch header's sizes do not agree");
        }
        return true;
    }
    return refuse(reason, "its transform is neither COPY nor BSD0");
}

// Reads the BSD0 transform's data (the read stands right after the header) and checks it.
bool checkBsd0(void* file, const PatchHeader& header, std::string* reason) {
    const uint32_t data = header.xfrmSize - kXfrmHeaderBytes;
    const uint32_t unpacked = header.patchSize - kPatchHeaderBytes;
    std::vector<uint8_t> bytes(data);
    if (!readPatchBytes(file, bytes.data(), data, reason)) return false;
    if (data < unpacked) bytes = unpackBsd0Data(bytes.data(), bytes.size(), unpacked);
    return checkBsdiffStream(bytes, header.sizeAfter, reason);
}

}  // namespace

bool isIncrementalUpdate(uint32_t flags) { return (flags & MPQ_FILE_PATCH_FILE) != 0; }

bool checkOpenedMpqPatch(void* file, const PositionedFile& archiveFile, const MpqArchiveLayout& archive,
                         std::vector<uint8_t>& scratch, std::string* reason, MpqPatchFacts* facts) {
    MpqFileLayout member;
    if (!openedMpqFileLayout(file, member, reason)) return false;
    if (!isIncrementalUpdate(member.flags)) return refuse(reason, "it is not an incremental update");
    if (member.fileSize > kMaxPatchedFileBytes) return refuse(reason, "it builds a file of more than 256 MiB");
    uint32_t dataSize = 0;
    if (!readPatchInformation(archiveFile, archive, member, dataSize, reason)) return false;
    const MpqFileLayout patch = patchDataLayout(member, dataSize);
    if ((patch.flags & MPQ_FILE_COMPRESS_MASK) == 0) {
        if (dataSize > patch.storedSize) return refuse(reason, "its patch lies outside the member");
    } else if (!checkMpqFileData(archiveFile, archive, patch, scratch, reason)) {
        return false;
    }

    // Only now may StormLib read the patch: its information and its stored data are sound.
    uint8_t bytes[kPatchHeaderBytes];
    if (SFileSetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) return refuse(reason, lastStormLibErrorText());
    if (!readPatchBytes(file, bytes, sizeof bytes, reason)) return false;
    const PatchHeader header = parseHeader(bytes);
    if (!checkHeader(header, dataSize, member.fileSize, reason)) return false;
    if (header.transform == kBsd0Transform && !checkBsd0(file, header, reason)) return false;
    if (facts) {
        *facts = MpqPatchFacts{header.sizeBefore, header.sizeAfter, header.transform == kCopyTransform, {}};
        std::memcpy(facts->md5After.data(), bytes + kMd5AfterAt, facts->md5After.size());
    }
    return true;
}

}  // namespace varnu
