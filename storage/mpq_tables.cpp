/*
 * Reads an archive's hash and block tables, decrypting each with a key hashed from a fixed name,
 * and joins the optional high offset words to the block entries. On a failed read both tables are
 * left empty, so every later search finds nothing. A name is looked up by probing the hash table
 * from the slot its hash picks; leadOf sorts each entry into a usable file or the reason it is not
 * one, and findName, lostFile and reachableFiles build on it. memberStartIsSafe separately checks
 * a member's patch information and sector table before its data are read.
 */
#include "storage/mpq_tables.h"

#include <string>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "storage/mpq_crypt.h"
#include "storage/mpq_file_check.h"
#include "storage/mpq_patch_check.h"
#include "storage/refuse.h"

namespace varnu {

namespace {

constexpr uint64_t kEntryBytes = 16;
constexpr uint64_t kHiBlockEntryBytes = 2;
constexpr uint32_t kFreeSlot = 0xFFFFFFFF;
constexpr uint32_t kDeletedSlot = 0xFFFFFFFE;
constexpr uint32_t kBlockIndexMask = 0x0FFFFFFF;
constexpr uint32_t kMaxFileSize = 0x7FFFFFFF;

// Reads `entries` table entries at `at` and decrypts them with the key of `keyName`; false when
// they are not all there.
bool readTable(const PositionedFile& file, uint64_t at, uint32_t entries, const char* keyName,
               std::vector<uint8_t>& bytes) {
    // entries is widened by the 64-bit kEntryBytes, so the product cannot overflow; rangeFits
    // checks that the whole table lies in the file before room is made for it.
    const uint64_t size = entries * kEntryBytes;
    if (!rangeFits(at, size, 1, file.size())) return false;
    bytes.resize(size);
    if (!file.readExact(at, size, bytes.data())) return false;
    mpqDecrypt(bytes.data(), size / 4, mpqHashString(keyName, MpqHashKind::TableKey));
    return true;
}

}  // namespace

bool MpqTables::read(const PositionedFile& file, const MpqArchiveLayout& layout) {
    const MpqTablePlaces& places = layout.tables;
    hashes_.clear();
    blocks_.clear();
    // The tables were cleared just above, so a failure from here on leaves none.
    if (!places.govern) return false;
    std::vector<uint8_t> bytes;
    if (!readTable(file, places.hashAt, places.hashEntries, "(hash table)", bytes)) return false;
    std::vector<HashEntry> hashes(places.hashEntries);
    for (size_t i = 0; i < hashes.size(); ++i) {
        const uint8_t* entry = bytes.data() + i * kEntryBytes;
        // Only the first, second and fourth words are kept; the third is skipped.
        hashes[i] = {loadU32LE(entry), loadU32LE(entry + 4), loadU32LE(entry + 12)};
    }
    if (!readTable(file, places.blockAt, places.blockEntries, "(block table)", bytes)) return false;
    std::vector<MpqBlockEntry> blocks(places.blockEntries);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const uint8_t* entry = bytes.data() + i * kEntryBytes;
        blocks[i] = {loadU32LE(entry), loadU32LE(entry + 4), loadU32LE(entry + 8), loadU32LE(entry + 12)};
    }
    // The high table holds one 16-bit word per block, which becomes bits 32 to 47 of its offset: a
    // high word of 1 over an offset of 0x10 gives 0x100000010. The size check is there because
    // file.read may give fewer bytes than asked.
    if (places.hiBlockAt != 0) {
        if (!file.read(places.hiBlockAt, places.blockEntries * kHiBlockEntryBytes, bytes) ||
            bytes.size() != places.blockEntries * kHiBlockEntryBytes) {
            return false;
        }
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i].offset |= uint64_t(loadU16LE(bytes.data() + 2 * i)) << 32;
    }
    // The members change only here, after every read has succeeded.
    hashes_ = std::move(hashes);
    blocks_ = std::move(blocks);
    // Block offsets count from the archive's start, so this is how many bytes run from that start
    // to the file's end.
    dataRoom_ = file.size() - layout.start;
    return true;
}

MpqTables::Lead MpqTables::leadOf(const HashEntry& entry) const {
    // StormLib reads a block index without its top four bits (some tools set them), and takes
    // only files below 2 GiB whose data starts inside the archive file.
    if (entry.block == kFreeSlot || entry.block == kDeletedSlot) return Lead::Nothing;
    // A block field of 0x1000002A, for instance, gives index 42.
    const uint32_t index = entry.block & kBlockIndexMask;
    if (index >= blocks_.size()) return Lead::PastBlockTable;
    const MpqBlockEntry& block = blocks_[index];
    if ((block.flags & MPQ_FILE_EXISTS) == 0) return Lead::Nothing;
    if (block.fileSize > kMaxFileSize) return Lead::TooLarge;
    if (block.offset >= dataRoom_) return Lead::PastFileEnd;
    return Lead::File;
}

// Counts every block marked as existing, whether or not any hash entry reaches it.
uint32_t MpqTables::heldFiles() const {
    uint32_t held = 0;
    for (const MpqBlockEntry& block : blocks_) {
        if ((block.flags & MPQ_FILE_EXISTS) != 0) ++held;
    }
    return held;
}

std::vector<uint32_t> MpqTables::reachableFiles() const {
    // Several hash entries may reach one block; the flags list each index once, in ascending
    // order.
    std::vector<bool> reached(blocks_.size(), false);
    for (const HashEntry& entry : hashes_) {
        if (leadsToFile(entry)) reached[entry.block & kBlockIndexMask] = true;
    }
    std::vector<uint32_t> files;
    for (uint32_t i = 0; i < reached.size(); ++i) {
        if (reached[i]) files.push_back(i);
    }
    return files;
}

template <typename Visit>
void MpqTables::searchName(const std::string& name, Visit&& visit) const {
    if (hashes_.empty()) return;
    // The entry count is a power of two (checkMpqArchive); a full table ends after one round.
    const size_t mask = hashes_.size() - 1;
    const MpqNameHashes hashes = mpqNameHashes(name);
    // With 16 entries the mask is 15, so a table index of 0x1234 starts at slot 4, then runs 5 to
    // 15 and 0 to 3.
    size_t slot = hashes.tableIndex & mask;
    for (size_t tried = 0; tried < hashes_.size(); ++tried, slot = (slot + 1) & mask) {
        const HashEntry& entry = hashes_[slot];
        // A free slot ends the chain; a deleted one does not, so names placed beyond it are still
        // found.
        if (entry.block == kFreeSlot) break;
        if (entry.check1 == hashes.check1 && entry.check2 == hashes.check2 && !visit(entry)) break;
    }
}

// Appends to blocks without clearing it, in probe order; true only when at least one index was
// added.
bool MpqTables::findName(const std::string& name, std::vector<uint32_t>& blocks) const {
    bool found = false;
    searchName(name, [this, &blocks, &found](const HashEntry& entry) {
        if (!leadsToFile(entry)) return true;
        blocks.push_back(entry.block & kBlockIndexMask);
        found = true;
        return true;
    });
    return found;
}

std::optional<MpqLostFile> MpqTables::lostFile(const std::string& name) const {
    std::optional<MpqLostFile> lost;
    bool taken = false;
    searchName(name, [this, &lost, &taken](const HashEntry& entry) {
        const Lead lead = leadOf(entry);
        // Any entry of the name that leads to a file ends the search: the name is then not lost.
        taken = lead == Lead::File;
        if (taken) return false;
        // Only the first unusable entry gives the reason; missing or deleted ones are passed over.
        if (lost || lead == Lead::Nothing) return true;
        const uint32_t index = entry.block & kBlockIndexMask;
        if (lead == Lead::PastBlockTable) {
            lost = MpqLostFile{"its hash entry leads past the block table", 0};
        } else if (lead == Lead::TooLarge) {
            lost = MpqLostFile{"it states a size of " + std::to_string(blocks_[index].fileSize) +
                                   " bytes, 2 GiB or more",
                               blocks_[index].flags};
        } else {
            lost = MpqLostFile{"its data lie past the end of the file", blocks_[index].flags};
        }
        return true;
    });
    // taken holds the last visited entry's answer, true only when the search stopped on a usable
    // file.
    if (taken) return std::nullopt;
    return lost;
}

bool memberStartIsSafe(const PositionedFile& file, const MpqArchiveLayout& layout, const MpqBlockEntry& block,
                       std::string* reason) {
    if (!singleUnitFitsItsSize(block.flags, block.storedSize, block.fileSize)) {
        return refuse(reason, "a piece that stores more than its size");
    }
    // Nothing is read for an empty member, an offset whose sum with the start would wrap, or a
    // layout without a sector size; these pass.
    if (block.fileSize == 0 || layout.start > UINT64_MAX - block.offset || layout.sectorSize == 0) return true;
    uint64_t at = layout.start + block.offset;
    uint32_t dataSize = block.fileSize;
    // Twelve bytes: the length word up to and including the unpacked patch size at offset 8.
    uint8_t word[kMpqPatchDataSizeAt + 4];  // the patch information up to the patch's size
    if (isIncrementalUpdate(block.flags)) {
        // A member whose first bytes cannot be read is not refused by this check.
        if (!file.readExact(at, sizeof word, word)) return true;
        const uint32_t length = loadU32LE(word);
        // Its own length is always 28; StormLib reads a longer one past its room, and on a
        // shorter one it has been seen to unpack past the stored bytes.
        if (length != kMpqPatchInfoBytes || block.storedSize < kMpqPatchInfoBytes) {
            return refuse(reason, "damaged patch information");
        }
        // The sector table then starts after the 28-byte information, its sectors counted from the
        // patch's unpacked size.
        at += length;
        dataSize = loadU32LE(word + kMpqPatchDataSizeAt);
    }
    // Only a packed, sectored, unencrypted member has a table this check can read plainly; every
    // other member passes.
    if ((block.flags & MPQ_FILE_COMPRESS_MASK) == 0 || (block.flags & MPQ_FILE_SINGLE_UNIT) != 0 ||
        (block.flags & MPQ_FILE_ENCRYPTED) != 0 || dataSize == 0) {
        return true;
    }
    const MpqFileLayout sectored{0, 0, dataSize, block.flags, 0};  // the data the table is of
    const uint64_t sectors = mpqSectorCount(layout, sectored);
    const bool checksums = (block.flags & MPQ_FILE_SECTOR_CRC) != 0;
    const uint64_t tableBytes = mpqSectorTableWords(layout, sectored) * 4;
    // Without checksums only the first offset is read.
    std::vector<uint8_t> table(checksums ? tableBytes : 4);
    if (!file.readExact(at, table.size(), table.data())) return true;
    // The first offset must equal the table's length in bytes, since the first sector begins right
    // after it: a five-word table begins with 20.
    if (loadU32LE(table.data()) != tableBytes) return refuse(reason, "a damaged sector table");
    // The sector checksums lie between the last two offsets; StormLib reads all that lies there
    // into room for one word a sector.
    if (checksums) {
        // With three sectors the checksum area runs from offset word 3 to word 4 and may be at
        // most 12 bytes long; testing end < start first keeps the subtraction from wrapping.
        const uint32_t start = loadU32LE(table.data() + 4 * sectors);
        const uint32_t end = loadU32LE(table.data() + 4 * (sectors + 1));
        if (end < start || end - start > 4 * sectors) return refuse(reason, "damaged sector checksums");
    }
    return true;
}

}  // namespace varnu
