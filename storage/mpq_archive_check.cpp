#include "storage/mpq_archive_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "storage/mpq_bet_check.h"
#include "storage/mpq_header_search.h"
#include "storage/positioned_file.h"
#include "storage/refuse.h"
#include "storage/storm_error.h"

namespace varnu {

namespace {

// Header sizes of format versions 1 to 4; a version StormLib does not know is read as version 1.
constexpr uint64_t kHeaderBytes[] = {32, 44, 68, 208};
constexpr uint16_t kLastFormatVersion = 3;
// 512 << shift bytes a sector. The game's archives use 3 (4 KiB); below 1 StormLib refuses the
// archive itself, and from 23 on the size no longer fits in 32 bits, comes out as 0 and StormLib
// divides by it. 12 (2 MiB sectors, which StormLib buffers per open file) leaves room for any
// archive tool's choice while keeping a worker's buffers at a few MiB.
constexpr uint16_t kMinSectorShift = 1;
constexpr uint16_t kMaxSectorShift = 12;
constexpr uint32_t kSectorUnit = 512;
constexpr uint64_t kTableEntryBytes = 16;       // hash and block table entries
constexpr uint64_t kHiBlockEntryBytes = 2;      // the high 16 bits of a file's offset
constexpr uint64_t kExtendedTableHeaderBytes = 12;  // HET and BET tables: signature, version, size

// True when `bytes` bytes at `offset` from the archive's start lie inside the file.
bool tableFits(uint64_t archiveStart, uint64_t offset, uint64_t bytes, uint64_t fileSize) {
    if (offset > fileSize - archiveStart) return false;
    return rangeFits(archiveStart + offset, bytes, 1, fileSize);
}

// A packed HET or BET table states its unpacked size in its own header, and StormLib allocates
// that much before unpacking; damaged archives have claimed gigabytes. Real tables take a few
// MiB (tens of bytes a file), so this leaves room for any archive a game could ship.
constexpr uint32_t kMaxUnpackedExtendedTable = 256u << 20;
constexpr uint64_t kExtendedTableSizeAt = 8;  // after the signature and the version

// True when the HET or BET table at `offset` from the archive's start claims no more than
// kMaxUnpackedExtendedTable unpacked. Its header lies in the file (checked before).
bool extendedTableClaimFits(const PositionedFile& file, uint64_t archiveStart, uint64_t offset) {
    std::vector<uint8_t> bytes;
    if (!file.read(archiveStart + offset, kExtendedTableHeaderBytes, bytes)) return false;
    ByteReader table(bytes);
    uint32_t unpacked = 0;
    return table.seek(kExtendedTableSizeAt) && table.readU32(unpacked) && unpacked <= kMaxUnpackedExtendedTable;
}

// The size a version 4 header stores for the BET table; 0 for none (earlier versions).
uint64_t storedBetSize(ByteReader header, uint16_t version) {
    constexpr uint64_t kBetSizeAt = 100;
    uint64_t size = 0;
    if (version >= 3 && header.seek(kBetSizeAt)) header.readU64(size);
    return size;
}

// Where a classic table lies, what its entries take, and what the header stores for it.
struct ClassicTable {
    uint64_t at;
    uint64_t bytes;
    uint64_t stored;
};

// StormLib reads a hash or block table stored in more bytes than its entries take whole, into
// room for its entries. A version 4 header stores each table's size. Earlier headers store none:
// StormLib takes a hash table that lies before the block table to reach it (version 2 on), and
// from version 3 on the block table to reach the hi-block table when there is one, else the
// archive's end (its stored size, or the file's end when that is 0); where that lies before the
// table, the table reaches the file's end. `room` is the file's size from the archive's start on.
bool classicTablesTakeTheirRoom(ByteReader header, uint16_t version, uint64_t room, const ClassicTable& hash,
                                const ClassicTable& block, uint64_t hiBlockAt, std::string* reason) {
    constexpr uint16_t kVersion2 = 1;
    constexpr uint16_t kVersion3 = 2;
    constexpr uint64_t kArchiveSize64At = 44;
    if (version < kVersion2) return true;
    if (version == kVersion2) {
        if (block.at > hash.at && block.at - hash.at > hash.bytes) {
            return refuse(reason, "the hash table reaches past its entries");
        }
        return true;
    }
    uint64_t hashReach = hash.stored;
    uint64_t blockReach = block.stored;
    if (version == kVersion3) {
        uint64_t archiveEnd = 0;
        if (header.seek(kArchiveSize64At)) header.readU64(archiveEnd);
        if (archiveEnd == 0) archiveEnd = room;
        const auto reach = [room](uint64_t from, uint64_t to) {
            if (to > from) return to - from;
            return room > from ? room - from : 0;
        };
        hashReach = reach(hash.at, block.at);
        blockReach = reach(block.at, hiBlockAt != 0 ? hiBlockAt : archiveEnd);
    }
    if (hashReach > hash.bytes) return refuse(reason, "the hash table reaches past its entries");
    if (blockReach > block.bytes) return refuse(reason, "the block table reaches past its entries");
    return true;
}

bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

bool checkMpqArchive(const std::string& path, std::string* reason, MpqArchiveLayout* layout) {
    const PositionedFile file(path);
    if (!file.isOpen()) return refuse(reason, file.error());
    MpqHeaderPlace place;
    if (!findMpqHeader(file, place, reason)) return false;
    const uint64_t start = place.headerAt;
    std::vector<uint8_t> bytes;
    if (!file.read(start, kHeaderBytes[kLastFormatVersion], bytes)) return refuse(reason, std::strerror(errno));
    ByteReader header(bytes);

    uint16_t version = 0;
    uint16_t shift = 0;
    uint32_t hashOffset = 0, blockOffset = 0, hashEntries = 0, blockEntries = 0;
    if (!header.seek(12) || !header.readU16(version) || !header.readU16(shift) || !header.readU32(hashOffset) ||
        !header.readU32(blockOffset) || !header.readU32(hashEntries) || !header.readU32(blockEntries)) {
        return refuse(reason, "the MPQ header is cut short");
    }
    if (version > kLastFormatVersion || place.versionOne) version = 0;
    if (bytes.size() < kHeaderBytes[version]) return refuse(reason, "the MPQ header is cut short");
    if (shift < kMinSectorShift || shift > kMaxSectorShift) {
        return refuse(reason, "a sector-size shift of " + std::to_string(shift) + ", outside the " +
                                  std::to_string(kMinSectorShift) + " to " + std::to_string(kMaxSectorShift) +
                                  " real archives use");
    }
    if (hashEntries != 0 && !isPowerOfTwo(hashEntries)) {
        return refuse(reason, "a hash table of " + std::to_string(hashEntries) + " entries, not a power of two");
    }

    uint64_t hashAt = hashOffset, blockAt = blockOffset, hiBlockAt = 0;
    if (version >= 1) {
        uint16_t hashHigh = 0, blockHigh = 0;
        header.seek(32);
        header.readU64(hiBlockAt);
        header.readU16(hashHigh);
        header.readU16(blockHigh);
        hashAt |= uint64_t(hashHigh) << 32;
        blockAt |= uint64_t(blockHigh) << 32;
    }
    // What each table takes in the file: its entries, or from version 4 on the size stored for
    // it, which may be packed.
    const uint64_t hashBytes = hashEntries * kTableEntryBytes;
    const uint64_t blockBytes = blockEntries * kTableEntryBytes;
    uint64_t hashStored = hashBytes, blockStored = blockBytes, hiBlockStored = blockEntries * kHiBlockEntryBytes;
    uint64_t betAt = 0, hetAt = 0, hetStored = kExtendedTableHeaderBytes, betStored = kExtendedTableHeaderBytes;
    if (version >= 2) {
        header.seek(52);
        header.readU64(betAt);
        header.readU64(hetAt);
    }
    if (version >= 3) {
        header.seek(68);
        for (uint64_t* stored : {&hashStored, &blockStored, &hiBlockStored, &hetStored, &betStored}) {
            uint64_t value = 0;
            header.readU64(value);
            if (value != 0) *stored = value;
        }
    }
    // Packed or not, a table's entries must fit the file: that bounds what StormLib allocates
    // for them by the size of the file.
    const uint64_t size = file.size();
    if (hashBytes > size || !tableFits(start, hashAt, hashStored, size)) {
        return refuse(reason, "the hash table lies outside the file");
    }
    if (blockBytes > size || !tableFits(start, blockAt, blockStored, size)) {
        return refuse(reason, "the block table lies outside the file");
    }
    if (hiBlockAt != 0 && !tableFits(start, hiBlockAt, hiBlockStored, size)) {
        return refuse(reason, "the hi-block table lies outside the file");
    }
    if (hetAt != 0 && !tableFits(start, hetAt, hetStored, size)) return refuse(reason, "the HET table lies outside the file");
    if (betAt != 0 && !tableFits(start, betAt, betStored, size)) return refuse(reason, "the BET table lies outside the file");
    if (hetAt != 0 && !extendedTableClaimFits(file, start, hetAt)) {
        return refuse(reason, "the HET table claims more than 256 MiB unpacked");
    }
    if (betAt != 0 && !extendedTableClaimFits(file, start, betAt)) {
        return refuse(reason, "the BET table claims more than 256 MiB unpacked");
    }
    const uint64_t betStoredSize = storedBetSize(header, version);
    if (betAt != 0 && !betTableCountsFit(file, start, betAt, betStoredSize, reason)) return false;
    if (!classicTablesTakeTheirRoom(header, version, size - start, {hashAt, hashBytes, hashStored},
                                    {blockAt, blockBytes, blockStored}, hiBlockAt, reason)) {
        return false;
    }
    if (layout) {
        const bool whole = hashStored == hashBytes && blockStored == blockBytes &&
                           (hiBlockAt == 0 || hiBlockStored == blockEntries * kHiBlockEntryBytes);
        const MpqTablePlaces tables{start + hashAt, hashEntries, start + blockAt, blockEntries,
                                    hiBlockAt ? start + hiBlockAt : 0, whole && hetAt == 0};
        *layout = MpqArchiveLayout{start, version, kSectorUnit << shift, tables, betAt, betStoredSize};
    }
    return true;
}

void* openCheckedMpqArchive(const std::string& path, unsigned extraFlags, std::string* reason,
                            MpqArchiveLayout* layout) {
    MpqArchiveLayout checked;
    if (!checkMpqArchive(path, reason, &checked)) return nullptr;
    // StormLib's own search takes the path ours took (mpq_header_search.h); where the header is at
    // the start of the file, it is not let search at all.
    HANDLE handle = nullptr;
    const DWORD search = checked.start == 0 ? MPQ_OPEN_NO_HEADER_SEARCH : 0;
    const DWORD flags = MPQ_OPEN_READ_ONLY | search | extraFlags;
    if (!SFileOpenArchive(path.c_str(), 0, flags, &handle) || handle == nullptr) {
        if (reason) *reason = lastStormLibErrorText();
        return nullptr;
    }
    // Our looks into members count their offsets from the header we checked: it must be StormLib's.
    ULONGLONG opened = 0;
    if (!SFileGetFileInfo(handle, SFileMpqHeaderOffset, &opened, sizeof opened, nullptr) || opened != checked.start) {
        SFileCloseArchive(handle);
        if (reason) *reason = "StormLib took another MPQ header than the one checked";
        return nullptr;
    }
    if (layout) *layout = checked;
    return handle;
}

}  // namespace varnu
