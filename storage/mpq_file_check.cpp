#include "storage/mpq_file_check.h"

#include <algorithm>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "storage/mpq_crypt.h"
#include "storage/mpq_patch_check.h"
#include "storage/mpq_sector_unpack.h"
#include "storage/mpq_unpack_limit.h"
#include "storage/refuse.h"
#include "storage/storm_error.h"

namespace varnu {

namespace {

constexpr uint8_t kMethodBzip2 = MPQ_COMPRESSION_BZIP2;
constexpr uint8_t kMethodLzma = MPQ_COMPRESSION_LZMA;  // a value of its own, not a set of bits
// Files the game stores in one piece are small; larger ones are stored in sectors.
constexpr uint32_t kMaxSingleUnitBytes = 256u << 20;

// The member's stored bytes, read all at once when they are few, else piece by piece.
class StoredData {
public:
    StoredData(const PositionedFile& file, uint64_t start, uint32_t size, std::vector<uint8_t>& scratch)
        : file_(file), start_(start), size_(size), whole_(scratch) {
        if (size > kWholeStoredReadLimit) return;
        // The scratch only grows: filling it anew for every member would cost more than reading.
        if (whole_.size() < size) whole_.resize(size);
        wholeLoaded_ = file.readExact(start, size, whole_.data());
    }

    /// `count` bytes at `offset` of the stored data into `bytes`; false when they are not there.
    bool read(uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes) const {
        if (!rangeFits(offset, count, 1, size_)) return false;
        if (wholeLoaded_) {
            bytes.assign(whole_.begin() + static_cast<std::ptrdiff_t>(offset),
                         whole_.begin() + static_cast<std::ptrdiff_t>(offset + count));
            return true;
        }
        return file_.read(start_ + offset, count, bytes) && bytes.size() == count;
    }

private:
    const PositionedFile& file_;
    uint64_t start_;
    uint32_t size_;
    std::vector<uint8_t>& whole_;
    bool wholeLoaded_ = false;
};

// Checks one packed sector (or a file in one piece) of `stored` bytes at `offset` that unpacks
// to `unpacked` bytes, the room StormLib makes for it before unpacking: what its bytes after the
// method byte can give must reach that.
bool checkSector(const StoredData& data, uint64_t offset, uint32_t stored, uint32_t unpacked, bool encrypted,
                 uint32_t key, std::vector<uint8_t>& bytes, std::string* reason) {
    if (!data.read(offset, std::min<uint32_t>(stored, 4), bytes)) return refuse(reason, "its data lies outside the archive");
    if (encrypted && bytes.size() == 4) mpqDecrypt(bytes.data(), 1, key);
    const uint8_t method = bytes.empty() ? 0 : bytes[0];
    if (method == kMethodLzma) return refuse(reason, "an LZMA sector, which StormLib cannot unpack");
    if ((method & kMethodBzip2) == 0) {
        return packedCanUnpackTo(method, stored > 0 ? stored - 1 : 0, stored, unpacked, reason);
    }
    if (!data.read(offset, stored, bytes)) return refuse(reason, "its data lies outside the archive");
    if (encrypted) mpqDecrypt(bytes.data(), bytes.size() / 4, key);
    // StormLib gives the stream exactly `unpacked` bytes of room and calls again until it ends or
    // fails; a stream that fills that room first is never told to fail, however damaged. The count
    // gives it the same room.
    return canUnpackTo(MPQ_FILE_COMPRESS, bytes.data(), stored, unpacked, reason);
}

// The checks of a packed member's stored data, described above.
bool checkStoredData(const StoredData& data, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                     std::string* reason) {
    const bool encrypted = (member.flags & MPQ_FILE_ENCRYPTED) != 0;
    const bool methodByte = (member.flags & MPQ_FILE_COMPRESS) != 0;  // imploded files have none
    std::vector<uint8_t> bytes;

    if ((member.flags & MPQ_FILE_SINGLE_UNIT) != 0) {
        if (member.storedSize >= member.fileSize) return true;
        if (!methodByte) {
            return packedCanUnpackTo(kImplodedMethods, member.storedSize, member.storedSize, member.fileSize, reason);
        }
        return checkSector(data, 0, member.storedSize, member.fileSize, encrypted, member.key, bytes, reason);
    }

    const uint64_t tableWords = mpqSectorTableWords(archive, member);
    if (!data.read(0, tableWords * 4, bytes)) return refuse(reason, "its sector table lies outside the archive");
    std::vector<uint32_t> offsets;
    if (!decodeMpqSectorTable(bytes.data(), archive, member, offsets)) return refuse(reason, "its sector table is damaged");
    if (!methodByte) return true;
    const uint32_t sectorSize = archive.sectorSize;
    const uint64_t sectors = mpqSectorCount(archive, member);
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint32_t stored = offsets[i + 1] - offsets[i];
        const uint32_t unpacked = static_cast<uint32_t>(std::min<uint64_t>(sectorSize, member.fileSize - i * sectorSize));
        if (stored >= unpacked) continue;  // kept as it was: no method byte
        if (!checkSector(data, offsets[i], stored, unpacked, encrypted, member.key + static_cast<uint32_t>(i), bytes,
                         reason)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool singleUnitFitsItsSize(uint32_t flags, uint32_t storedSize, uint32_t fileSize) {
    if ((flags & MPQ_FILE_SINGLE_UNIT) == 0 || (flags & MPQ_FILE_PATCH_FILE) != 0) return true;
    return storedSize <= fileSize;
}

bool checkMpqFileLayout(const MpqArchiveLayout& archive, const MpqFileLayout& member, std::string* reason) {
    if (archive.start > UINT64_MAX - member.offset) return refuse(reason, "its data lies outside the archive");
    // A file stored in one piece is read into a buffer of its stated size, made before a byte of
    // it is read.
    if ((member.flags & MPQ_FILE_SINGLE_UNIT) != 0 && member.fileSize > kMaxSingleUnitBytes) {
        return refuse(reason, "a file in one piece that claims more than 256 MiB");
    }
    if (!singleUnitFitsItsSize(member.flags, member.storedSize, member.fileSize)) {
        return refuse(reason, "a file in one piece that stores more than its size");
    }
    // Kept as it is, its content is its stored bytes: a size beyond them is not in the archive,
    // and a read that made room for it first would be sized from the claim alone.
    if ((member.flags & MPQ_FILE_COMPRESS_MASK) == 0 && member.storedSize < member.fileSize) {
        return refuse(reason, "its stored data is shorter than its size");
    }
    return true;
}

uint64_t mpqSectorCount(const MpqArchiveLayout& archive, const MpqFileLayout& member) {
    return (uint64_t(member.fileSize) + archive.sectorSize - 1) / archive.sectorSize;
}

uint64_t mpqSectorTableWords(const MpqArchiveLayout& archive, const MpqFileLayout& member) {
    return mpqSectorCount(archive, member) + 1 + ((member.flags & MPQ_FILE_SECTOR_CRC) != 0 ? 1 : 0);
}

bool decodeMpqSectorTable(uint8_t* bytes, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                          std::vector<uint32_t>& offsets) {
    const uint64_t words = mpqSectorTableWords(archive, member);
    if ((member.flags & MPQ_FILE_ENCRYPTED) != 0) mpqDecrypt(bytes, words, member.key - 1);
    offsets.resize(words);
    for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = loadU32LE(bytes + 4 * i);
    if (offsets[0] != words * 4) return false;
    const uint64_t sectors = mpqSectorCount(archive, member);
    for (uint64_t i = 0; i < sectors; ++i) {
        if (offsets[i + 1] < offsets[i] || offsets[i + 1] > member.storedSize) return false;
    }
    return true;
}

bool checkMpqFileData(const PositionedFile& file, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                      std::vector<uint8_t>& scratch, std::string* reason) {
    if (isIncrementalUpdate(member.flags)) return refuse(reason, "an incremental update, not a whole file");
    if (!checkMpqFileLayout(archive, member, reason)) return false;
    if ((member.flags & MPQ_FILE_COMPRESS_MASK) == 0 || member.fileSize == 0) return true;
    const StoredData data(file, archive.start + member.offset, member.storedSize, scratch);
    return checkStoredData(data, archive, member, reason);
}

bool openedMpqFileLayout(void* file, MpqFileLayout& layout, std::string* reason) {
    ULONGLONG offset = 0;
    DWORD stored = 0, size = 0, flags = 0, key = 0;
    const bool known = SFileGetFileInfo(file, SFileInfoByteOffset, &offset, sizeof offset, nullptr) &&
                       SFileGetFileInfo(file, SFileInfoCompressedSize, &stored, sizeof stored, nullptr) &&
                       SFileGetFileInfo(file, SFileInfoFileSize, &size, sizeof size, nullptr) &&
                       SFileGetFileInfo(file, SFileInfoFlags, &flags, sizeof flags, nullptr) &&
                       SFileGetFileInfo(file, SFileInfoEncryptionKey, &key, sizeof key, nullptr);
    if (!known) {
        if (reason) *reason = lastStormLibErrorText();
        return false;
    }
    layout = MpqFileLayout{offset, stored, size == SFILE_INVALID_SIZE ? 0 : size, flags, key};
    return true;
}

bool checkOpenedMpqFile(void* file, const PositionedFile& archiveFile, const MpqArchiveLayout& archive,
                        std::vector<uint8_t>& scratch, std::string* reason) {
    MpqFileLayout layout;
    return openedMpqFileLayout(file, layout, reason) && checkMpqFileData(archiveFile, archive, layout, scratch, reason);
}

}  // namespace varnu
