#include "storage/mpq_file_unpack.h"

#include <algorithm>
#include <cstring>

#include <StormLib.h>

#include "storage/mpq_crypt.h"
#include "storage/storm_error.h"

namespace varnu {

namespace {

// The flags of a member this reader unpacks itself; any other (a patch, a deletion marker, one
// StormLib may learn later) leaves the member to StormLib.
constexpr uint32_t kKnownFlags = MPQ_FILE_IMPLODE | MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY |
                                 MPQ_FILE_SINGLE_UNIT | MPQ_FILE_SECTOR_CRC | MPQ_FILE_EXISTS;
constexpr uint16_t kFirstFormatWithNewerMethods = MPQ_FORMAT_VERSION_2;

// Unpacks `size` stored bytes of one sector (or a whole single-unit file) at `in` into exactly
// `expected` bytes at `out`. Bytes stored at least as long as they unpack were kept as they are.
bool unpackSector(const MpqArchiveLayout& archive, uint32_t flags, uint8_t* in, uint32_t size, uint8_t* out,
                  uint32_t expected) {
    if (size >= expected) {
        std::memcpy(out, in, expected);
        return true;
    }
    int outSize = static_cast<int>(expected);
    int result = 0;
    if ((flags & MPQ_FILE_COMPRESS) != 0) {
        // StormLib's own read picks the same of its two decompressions by the archive's version.
        result = archive.formatVersion >= kFirstFormatWithNewerMethods
                     ? SCompDecompress2(out, &outSize, in, static_cast<int>(size))
                     : SCompDecompress(out, &outSize, in, static_cast<int>(size));
    } else if ((flags & MPQ_FILE_IMPLODE) != 0) {
        result = SCompExplode(out, &outSize, in, static_cast<int>(size));
    }
    return result != 0 && outSize == static_cast<int>(expected);
}

// The sector's stored bytes, decrypted into `scratch` when the member is encrypted. StormLib's
// decompression only reads its input, so plain bytes are handed over where they lie.
uint8_t* sectorInput(const uint8_t* stored, uint32_t size, bool encrypted, uint32_t key,
                     std::vector<uint8_t>& scratch) {
    if (!encrypted) return const_cast<uint8_t*>(stored);
    if (scratch.size() < size) scratch.resize(size);
    std::memcpy(scratch.data(), stored, size);
    mpqDecrypt(scratch.data(), size / 4, key);
    return scratch.data();
}

}  // namespace

bool canUnpackMpqFile(const MpqArchiveLayout& archive, const MpqFileLayout& member, size_t pieceBytes) {
    if ((member.flags & ~kKnownFlags) != 0) return false;
    if ((member.flags & (MPQ_FILE_COMPRESS | MPQ_FILE_IMPLODE)) == 0 || member.fileSize == 0) return false;
    if ((member.flags & MPQ_FILE_SINGLE_UNIT) != 0) return member.fileSize <= pieceBytes;
    return archive.sectorSize != 0 && archive.sectorSize <= pieceBytes;
}

UnpackResult unpackMpqFile(const MpqArchiveLayout& archive, const CheckedMpqFile& checked,
                           std::vector<uint8_t>& piece, std::vector<uint8_t>& scratch, const UnpackedPieceSink& sink) {
    UnpackResult result;
    const MpqFileLayout& member = checked.layout;
    const uint8_t* stored = checked.stored;
    const bool encrypted = (member.flags & MPQ_FILE_ENCRYPTED) != 0;
    if ((member.flags & MPQ_FILE_SINGLE_UNIT) != 0) {
        uint8_t* in = sectorInput(stored, member.storedSize, encrypted, member.key, scratch);
        if (!unpackSector(archive, member.flags, in, member.storedSize, piece.data(), member.fileSize)) {
            result.reason = stormLibErrorText(ERROR_FILE_CORRUPT);
            return result;
        }
        result.sinkFailed = !sink(piece.data(), member.fileSize);
        result.unpacked = !result.sinkFailed;
        return result;
    }

    const uint32_t sectorSize = archive.sectorSize;
    const uint32_t sectors = static_cast<uint32_t>((uint64_t(member.fileSize) + sectorSize - 1) / sectorSize);
    const std::vector<uint32_t>& offsets = checked.sectorOffsets;
    if (offsets.size() <= sectors) {  // not a table the look has checked
        result.reason = stormLibErrorText(ERROR_FILE_CORRUPT);
        return result;
    }
    size_t filled = 0;
    for (uint32_t i = 0; i < sectors; ++i) {
        const uint32_t expected = std::min<uint32_t>(sectorSize, member.fileSize - i * sectorSize);
        if (piece.size() - filled < expected) {
            if (!sink(piece.data(), filled)) {
                result.sinkFailed = true;
                return result;
            }
            filled = 0;
        }
        const uint32_t size = offsets[i + 1] - offsets[i];
        uint8_t* in = sectorInput(stored + offsets[i], size, encrypted, member.key + i, scratch);
        if (!unpackSector(archive, member.flags, in, size, piece.data() + filled, expected)) {
            result.reason = stormLibErrorText(ERROR_FILE_CORRUPT);
            return result;
        }
        filled += expected;
    }
    if (filled > 0 && !sink(piece.data(), filled)) {
        result.sinkFailed = true;
        return result;
    }
    result.unpacked = true;
    return result;
}

}  // namespace varnu
