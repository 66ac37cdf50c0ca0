/*
 * Edits archives written by MpqBuilder in place, giving them the damage tests need. Most helpers
 * build a Tables from the file: it reads the v1 header fields, decrypts the hash and block tables
 * with their fixed keys and finds names by probing the hash table. The helpers change the plain
 * words, then write a whole table back, encrypted, at the same offset through patchBytes.
 * putTablesFirst instead rebuilds the whole file, and the writeArchive helpers first build an
 * archive with MpqBuilder and then damage it. Each helper reads the file anew, so helpers can
 * follow one another on the same path.
 */
#include "tests/support/mpq_edit.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

#include <zlib.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "storage/mpq_crypt.h"
#include "tests/support/byte_writer.h"
#include "tests/support/mpq_builder.h"

namespace varnu::test {

namespace {

// Each table entry is four little-endian 32-bit words, and the word constants below index within
// an entry: word w of entry i is at i * 4 + w.
constexpr uint32_t kHashEntryWords = 4;   // name check 1, name check 2, locale and platform, block index
constexpr uint32_t kBlockEntryWords = 4;  // offset, stored size, file size, flags
constexpr uint32_t kBlockOffsetWord = 0;
constexpr uint32_t kBlockStoredSizeWord = 1;
constexpr uint32_t kBlockFileSizeWord = 2;
constexpr uint32_t kBlockFlagsWord = 3;
constexpr uint32_t kHashBlockIndexWord = 3;
// Block-index markers. An empty entry ends a lookup's probe. A deleted one is passed over, since
// it is not below blockEntries, so entries probed after it can still match.
constexpr uint32_t kEmptyHashEntry = 0xFFFFFFFF;
constexpr uint32_t kDeletedHashEntry = 0xFFFFFFFE;
constexpr uint32_t kPlainFileFlags = 0x80000000;  // MPQ_FILE_EXISTS alone: stored as it is

// Encrypts in place with the cipher that readTable undoes through mpqDecrypt. The key steps on
// after every word and the seed takes in the plain word, so each word's ciphertext depends on all
// words before it: a table must be encrypted whole, from its first word.
void encryptWords(std::vector<uint32_t>& words, uint32_t key) {
    uint32_t seed = 0xEEEEEEEE;
    for (uint32_t& word : words) {
        seed += mpqCryptTable()[0x400 + (key & 0xFF)];
        const uint32_t plain = word;
        word = plain ^ (key + seed);
        key = ((~key << 21) + 0x11111111) | (key >> 11);
        seed = plain + seed + (seed << 5) + 3;
    }
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes)) throw std::runtime_error("cannot read " + path);
    return bytes;
}

// Any offset whose four bytes would run past the end throws instead of reading outside the vector;
// it is also used on decrypted table bytes, where the size always fits.
uint32_t u32At(const std::vector<uint8_t>& bytes, uint64_t offset) {
    if (offset + 4 > bytes.size()) throw std::runtime_error("MPQ header outside the file");
    return loadU32LE(bytes.data() + offset);
}

// One encrypted table of the archive, as plain words.
std::vector<uint32_t> readTable(const std::vector<uint8_t>& file, uint64_t offset, uint32_t entries,
                                uint32_t entryWords, const char* keyName) {
    // Sized in 64 bits: a lying entry count times 16 bytes can pass 2^32, and the check then
    // throws rather than wrapping.
    const uint64_t count = uint64_t(entries) * entryWords;
    if (offset + 4 * count > file.size()) throw std::runtime_error("MPQ table outside the file");
    std::vector<uint8_t> bytes(file.begin() + offset, file.begin() + offset + 4 * count);
    // The key is hashed from a fixed table name, not from anything in the archive, so one key
    // serves every archive.
    mpqDecrypt(bytes.data(), count, mpqHashString(keyName, MpqHashKind::TableKey));
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < words.size(); ++i) words[i] = u32At(bytes, 4 * i);
    return words;
}

// `words` is taken by value because encryptWords scrambles it, leaving the caller's plain copy
// usable for further edits.
void writeTable(const std::string& path, uint64_t offset, std::vector<uint32_t> words, const char* keyName) {
    encryptWords(words, mpqHashString(keyName, MpqHashKind::TableKey));
    ByteWriter bytes;
    for (uint32_t word : words) bytes.u32(word);
    patchBytes(path, offset, bytes.data());
}

// The archive's two tables as plain words, with where they lie.
struct Tables {
    uint64_t hashOffset = 0;
    uint64_t blockOffset = 0;
    uint32_t blockEntries = 0;
    std::vector<uint32_t> hashes;
    std::vector<uint32_t> blocks;

    // Only v1 header fields are read, so both offsets are 32-bit values counted from the file's
    // start; an offset or count reaching past the file makes readTable throw.
    explicit Tables(const std::string& path) {
        const std::vector<uint8_t> file = readAll(path);
        const uint32_t hashEntries = u32At(file, mpq_header::kHashTableEntries);
        blockEntries = u32At(file, mpq_header::kBlockTableEntries);
        hashOffset = u32At(file, mpq_header::kHashTableOffset);
        blockOffset = u32At(file, mpq_header::kBlockTableOffset);
        hashes = readTable(file, hashOffset, hashEntries, kHashEntryWords, "(hash table)");
        blocks = readTable(file, blockOffset, blockEntries, kBlockEntryWords, "(block table)");
    }

    /// The first word of the hash entry of `name`; nullopt when there is none.
    std::optional<size_t> findHashEntry(const std::string& name) const {
        // Probes from the name's table-index hash masked to the entry count, which assumes a power
        // of two, wrapping round until an empty entry or a full lap. Example: 16 entries and an
        // index hash ending in 0x3E start at 14, then 15, 0, 1. Locale and platform are not
        // compared: the first entry with both name checks and a block below blockEntries wins.
        const size_t entries = hashes.size() / kHashEntryWords;
        const uint32_t check1 = mpqHashString(name, MpqHashKind::NameCheck1);
        const uint32_t check2 = mpqHashString(name, MpqHashKind::NameCheck2);
        // An empty table has no start; the loop then never runs and nullopt comes back.
        const size_t start = entries == 0 ? 0 : mpqHashString(name, MpqHashKind::TableIndex) & (entries - 1);
        for (size_t step = 0; step < entries; ++step) {
            const size_t at = ((start + step) & (entries - 1)) * kHashEntryWords;
            const uint32_t block = hashes[at + kHashBlockIndexWord];
            if (block == kEmptyHashEntry) break;
            if (hashes[at] == check1 && hashes[at + 1] == check2 && block < blockEntries) return at;
        }
        return std::nullopt;
    }

    /// The first word of the hash entry of `name`; throws when there is none.
    size_t hashEntryOf(const std::string& name, const std::string& path) const {
        if (const std::optional<size_t> at = findHashEntry(name)) return *at;
        throw std::runtime_error("no file " + name + " in " + path);
    }

    /// The block entry of `name`; throws when there is none.
    uint32_t* blockOf(const std::string& name, const std::string& path) {
        // The index is safe because findHashEntry accepts only blocks below blockEntries. The
        // pointer aims into this copy of `blocks`, so changes through it reach the file only
        // through writeBlocks.
        return &blocks[uint64_t(hashes[hashEntryOf(name, path) + kHashBlockIndexWord]) * kBlockEntryWords];
    }

    void writeBlocks(const std::string& path) const { writeTable(path, blockOffset, blocks, "(block table)"); }
};

}  // namespace

// Opening for both input and output keeps the file's other bytes; the file must already exist, or
// the open fails and this throws.
void patchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) throw std::runtime_error("cannot change " + path);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot change " + path);
}

// Low byte first, as every MPQ field is stored.
void patchU16(const std::string& path, uint64_t offset, uint16_t value) {
    patchBytes(path, offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

void patchU32(const std::string& path, uint64_t offset, uint32_t value) {
    patchBytes(path, offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

// Rebuilt from disk on each call, so it sees edits made by earlier helpers.
MpqBlock mpqBlockOf(const std::string& path, const std::string& name) {
    Tables tables(path);
    const uint32_t* entry = tables.blockOf(name, path);
    return MpqBlock{entry[kBlockOffsetWord], entry[kBlockStoredSizeWord], entry[kBlockFileSizeWord],
                    entry[kBlockFlagsWord]};
}

// Only the block table is written back; the hash table and the data stay, so a changed offset or
// size makes the entry disagree with the bytes that lie there.
void setMpqBlock(const std::string& path, const std::string& name, const MpqBlock& block) {
    Tables tables(path);
    uint32_t* entry = tables.blockOf(name, path);
    entry[kBlockOffsetWord] = block.offset;
    entry[kBlockStoredSizeWord] = block.storedSize;
    entry[kBlockFileSizeWord] = block.fileSize;
    entry[kBlockFlagsWord] = block.flags;
    tables.writeBlocks(path);
}

// Reads the tables twice, through mpqBlockOf and setMpqBlock; afterwards only the file-size word
// differs.
void claimFileSize(const std::string& path, const std::string& name, uint32_t size) {
    MpqBlock block = mpqBlockOf(path, name);
    block.fileSize = size;
    setMpqBlock(path, name, block);
}

void setBlockFlags(const std::string& path, uint32_t flags) {
    Tables tables(path);
    // Starts at entry 0's flags word and steps by whole entries, so each entry's fourth word is
    // set and no other.
    for (size_t at = kBlockFlagsWord; at < tables.blocks.size(); at += kBlockEntryWords) tables.blocks[at] = flags;
    tables.writeBlocks(path);
}

// With the deleted marker as its block index the entry is passed over by lookups, which then reach
// the entries probed after it.
void forgetName(const std::string& path, const std::string& name) { pointNameAtBlock(path, name, kDeletedHashEntry); }

void pointNameAtBlock(const std::string& path, const std::string& name, uint32_t block) {
    Tables tables(path);
    // The name checks stay, so only the block index changes; a block at or past blockEntries
    // leaves the name unfindable through findHashEntry afterwards.
    tables.hashes[tables.hashEntryOf(name, path) + kHashBlockIndexWord] = block;
    writeTable(path, tables.hashOffset, tables.hashes, "(hash table)");
}

void keepAttributeRecords(const std::string& path, uint32_t records) {
    constexpr uint64_t kAttributesHeaderBytes = 8;  // version, flags
    constexpr uint32_t kFileTimeFlag = 0x2;
    // The arrays in the order they follow each other: CRC-32s, file times, MD5s.
    constexpr std::pair<uint32_t, uint64_t> kArrays[] = {{0x1, 4}, {kFileTimeFlag, 8}, {0x4, 16}};
    // StormLib writes times of 0, which read as "no CRC" where they are misread; real archives
    // stamp their files.
    constexpr uint8_t kFileTime[] = {0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01};
    const std::vector<uint8_t> file = readAll(path);
    Tables tables(path);
    uint32_t* entry = tables.blockOf("(attributes)", path);
    const uint64_t offset = entry[kBlockOffsetWord];
    const uint64_t all = tables.blockEntries;
    // Only unpacked data can be cut in place, as the arrays are sliced by byte offset.
    if (entry[kBlockFlagsWord] != kPlainFileFlags) throw std::runtime_error("(attributes) not stored plain: " + path);
    if (records > all || offset + entry[kBlockFileSizeWord] > file.size()) {
        throw std::runtime_error("(attributes) too short: " + path);
    }
    // The flags word after the version says which arrays follow.
    const uint32_t flags = u32At(file, offset + 4);
    std::vector<uint8_t> kept(file.begin() + offset, file.begin() + offset + kAttributesHeaderBytes);
    uint64_t array = offset + kAttributesHeaderBytes;
    // Each present array holds `all` records in the source; the first `records` are copied, file
    // times replaced by kFileTime, and the cursor then skips the whole array. Example: 5 blocks, 2
    // kept, CRC and time flags give 8 + 2×4 + 2×8 = 32 bytes, read from arrays at offset+8 and
    // offset+28.
    for (const auto& [flag, recordBytes] : kArrays) {
        if ((flags & flag) == 0) continue;
        for (uint64_t record = 0; record < records; ++record) {
            const auto at = file.begin() + array + record * recordBytes;
            if (flag == kFileTimeFlag) {
                kept.insert(kept.end(), std::begin(kFileTime), std::end(kFileTime));
            } else {
                kept.insert(kept.end(), at, at + recordBytes);
            }
        }
        array += all * recordBytes;
    }
    // The shorter data overwrites the start of the old; the bytes after it stay in the file, but
    // the sizes set next make readers stop before them.
    patchBytes(path, offset, kept);
    entry[kBlockStoredSizeWord] = entry[kBlockFileSizeWord] = static_cast<uint32_t>(kept.size());
    tables.writeBlocks(path);
}

void putTablesFirst(const std::string& path, const std::vector<std::string>& first) {
    constexpr uint32_t kHeaderBytes = 32;
    constexpr uint32_t kFixKey = 0x00020000;  // MPQ_FILE_FIX_KEY
    const std::vector<uint8_t> file = readAll(path);
    // The rebuild copies just 32 header bytes, so any larger header throws.
    if (u32At(file, mpq_header::kHeaderSize) != kHeaderBytes) throw std::runtime_error("not format 1: " + path);
    Tables tables(path);
    const uint32_t hashBytes = static_cast<uint32_t>(tables.hashes.size() * 4);
    const uint32_t blockBytes = static_cast<uint32_t>(tables.blocks.size() * 4);
    // The block table needs no such check: it is re-encrypted from the words read, not copied.
    if (tables.hashOffset + hashBytes > file.size()) throw std::runtime_error("hash table outside " + path);

    // The blocks in their new order: those of `first`, then the others where their data lay.
    std::vector<uint32_t> order;
    // Keeps a block named twice, or by two names, from being laid out twice.
    std::vector<bool> placed(tables.blockEntries, false);
    for (const std::string& name : first) {
        const std::optional<size_t> entry = tables.findHashEntry(name);
        if (!entry) continue;
        const uint32_t block = tables.hashes[*entry + kHashBlockIndexWord];
        if (!placed[block]) order.push_back(block);
        placed[block] = true;
    }
    std::vector<uint32_t> rest;
    for (uint32_t block = 0; block < tables.blockEntries; ++block) {
        if (!placed[block]) rest.push_back(block);
    }
    // Ordered by old offset, so the other files' data keeps its order; equal offsets keep block
    // order.
    std::stable_sort(rest.begin(), rest.end(), [&tables](uint32_t a, uint32_t b) {
        return tables.blocks[a * kBlockEntryWords + kBlockOffsetWord] < tables.blocks[b * kBlockEntryWords + kBlockOffsetWord];
    });
    order.insert(order.end(), rest.begin(), rest.end());

    ByteWriter data;
    // Data starts after header and both tables. Example: 16 hash entries and 4 blocks give 32 +
    // 256 + 64 = 352.
    uint32_t at = kHeaderBytes + hashBytes + blockBytes;
    for (const uint32_t block : order) {
        uint32_t* entry = &tables.blocks[uint64_t(block) * kBlockEntryWords];
        const uint64_t from = entry[kBlockOffsetWord];
        const uint32_t stored = entry[kBlockStoredSizeWord];
        // A key derived from the data's position would no longer decrypt once the data moves, so
        // such a file throws rather than being moved.
        if ((entry[kBlockFlagsWord] & kFixKey) != 0) throw std::runtime_error("a key bound to its place in " + path);
        if (from + stored > file.size()) throw std::runtime_error("a file's data outside " + path);
        data.bytes(file.data() + from, stored);
        entry[kBlockOffsetWord] = at;
        at += stored;
    }
    std::vector<uint32_t> blocks = tables.blocks;
    encryptWords(blocks, mpqHashString("(block table)", MpqHashKind::TableKey));

    ByteWriter archive;
    // The hash table is copied still encrypted, as its key does not depend on where it lies. Bytes
    // between or after the blocks' data are not carried over.
    archive.bytes(file.data(), kHeaderBytes).bytes(file.data() + tables.hashOffset, hashBytes);
    for (const uint32_t word : blocks) archive.u32(word);
    archive.bytes(data.data());
    // The header is at the file's start here, so the archive size is the whole new file's size.
    archive.patchU32(mpq_header::kArchiveSize, static_cast<uint32_t>(archive.size()));
    archive.patchU32(mpq_header::kHashTableOffset, kHeaderBytes);
    archive.patchU32(mpq_header::kBlockTableOffset, kHeaderBytes + hashBytes);
    if (!writeFileBytes(path, archive.data().data(), archive.size())) throw std::runtime_error("cannot write " + path);
}

void cutFirstSector(const std::string& path, uint32_t cut) {
    constexpr uint64_t kHeaderBytes = 32;
    const std::vector<uint8_t> file = readAll(path);
    // With the first file's data right after the header, these are its first two sector offsets;
    // lowering the second shortens sector 0. Example: offsets 12 and 900 with cut 16 become 12 and
    // 884.
    const uint32_t start = u32At(file, kHeaderBytes);
    const uint32_t end = u32At(file, kHeaderBytes + 4);
    // Also refuses a reversed or too short sector, so at least one byte remains.
    if (end < start || end - start <= cut) throw std::runtime_error("the first sector is too short to cut");
    patchU32(path, kHeaderBytes + 4, end - cut);
}

void zeroHashTable(const std::string& path) {
    const std::vector<uint8_t> file = readAll(path);
    const uint32_t entries = u32At(file, mpq_header::kHashTableEntries);
    // Entry count times 16 bytes; the block table and all data stay untouched.
    const std::vector<uint8_t> zeros(uint64_t(entries) * kHashEntryWords * 4, 0);
    patchBytes(path, u32At(file, mpq_header::kHashTableOffset), zeros);
}

void replaceBetTable(const std::string& path, const std::vector<uint8_t>& body, uint8_t packMethod) {
    // Positions in the version 4 header where the BET table's offset is read and its 64-bit size
    // written.
    constexpr uint64_t kBetOffsetAt = 52;
    constexpr uint64_t kBetSizeAt = 100;
    constexpr uint32_t kBetSignature = 0x1A544542;  // "BET\x1A"
    const std::vector<uint8_t> file = readAll(path);
    const uint64_t at = u32At(file, kBetOffsetAt);
    std::vector<uint8_t> stored = body;
    // Packing puts the method byte first and zlib output after it; compress2 sets packedSize to
    // the real length, and the resize trims the bound's slack.
    if (packMethod != 0) {
        uLongf packedSize = compressBound(body.size());
        stored.assign(1 + packedSize, packMethod);
        if (compress2(stored.data() + 1, &packedSize, body.data(), body.size(), Z_BEST_COMPRESSION) != Z_OK) {
            throw std::runtime_error("cannot pack a BET table");
        }
        stored.resize(1 + packedSize);
    }
    // Only whole words are encrypted, with the block table's key; a trailing 1 to 3 bytes keeps
    // its plain value.
    std::vector<uint32_t> words(stored.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = loadU32LE(stored.data() + 4 * i);
    encryptWords(words, mpqHashString("(block table)", MpqHashKind::TableKey));
    for (size_t i = 0; i < words.size(); ++i) {
        for (int b = 0; b < 4; ++b) stored[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
    ByteWriter table;
    // The 12-byte start stays unencrypted and states the unpacked body's size, while the header's
    // size counts the start too. Example: a 100-byte body packed to 40 bytes is stored as 41, and
    // the size written is 53.
    table.u32(kBetSignature).u32(1).u32(static_cast<uint32_t>(body.size())).bytes(stored);
    // Written at the old table's offset, over whatever follows it when the new table is longer.
    patchBytes(path, at, table.data());
    const uint64_t size = table.size();
    patchU32(path, kBetSizeAt, static_cast<uint32_t>(size));
    patchU32(path, kBetSizeAt + 4, static_cast<uint32_t>(size >> 32));
}

namespace {

std::string claimsMemberName(int member) { return "Claims\\" + std::to_string(member) + ".txt"; }

}  // namespace

std::string writeArchiveInPieces(const std::string& path, int members, MpqCompression compression) {
    std::string text;
    // Lines are added until the text reaches 2000 bytes; each member then appends its number, so
    // no two contents are equal.
    for (int line = 0; text.size() < 2000; ++line) text += "line " + std::to_string(line) + " of a file in one piece\n";
    MpqBuilder builder;
    for (int member = 1; member <= members; ++member) {
        std::string content = text + std::to_string(member);
        // Example: 2011 bytes grow to 2012; 2012 stays.
        content.resize(content.size() + content.size() % 2, '\n');  // ADPCM packs whole 16-bit samples
        builder.add(claimsMemberName(member), content, compression, MpqLayout::SingleUnit);
    }
    return builder.write(path);
}

std::string writeArchiveOfClaims(const std::string& path, int members, uint32_t claimed, MpqCompression compression) {
    writeArchiveInPieces(path, members, compression);
    // Each member's block is rewritten in turn after the whole archive exists, each call reading
    // the file anew.
    for (int member = 1; member <= members; ++member) claimFileSize(path, claimsMemberName(member), claimed);
    return path;
}

std::string writeArchiveListingHangsOn(const std::string& path) {
    constexpr uint32_t kCut = 16;
    std::string text;
    // About 3000 bytes fit one 4 KiB sector, so that sector holds the whole member and the cut
    // ends its only stream early.
    for (int line = 0; text.size() < 3000; ++line) text += "line " + std::to_string(line) + " of a hidden file\n";
    MpqBuilder().add("Hidden\\Bzip2.txt", text, MpqCompression::Bzip2).withoutListfile().write(path);
    cutFirstSector(path, kCut);
    return path;
}

void damageFirstFile(const std::string& path, uint32_t size) {
    constexpr uint64_t kHeaderBytes = 32;
    constexpr uint64_t kSectorBytes = 4096;
    // The file's data begins with its sector offset table: one word per sector and one more.
    const uint64_t sectorTable = 4 * ((size + kSectorBytes - 1) / kSectorBytes + 1);
    patchBytes(path, kHeaderBytes + sectorTable, std::vector<uint8_t>(64, 0xA5));
}

void flipByteOf(const std::string& path, const std::string& needle) {
    const std::vector<uint8_t> file = readAll(path);
    const auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
    // std::search finds an empty needle at the start, so that case must throw on its own test.
    if (at == file.end() || needle.empty()) throw std::runtime_error("no such bytes in " + path);
    const uint64_t offset = static_cast<uint64_t>(at - file.begin());
    patchBytes(path, offset, {static_cast<uint8_t>(*at ^ 0xFF)});
}

std::vector<uint32_t> sectorOffsetsOf(const std::string& path, const std::string& name) {
    constexpr uint32_t kSectorBytes = 4096;
    const MpqBlock block = mpqBlockOf(path, name);
    const std::vector<uint8_t> file = readAll(path);
    // One offset per 4 KiB sector plus the end: fileSize 8193 gives 3 sectors and 4 offsets. Each
    // read goes through u32At, so a block pointing past the file throws.
    std::vector<uint32_t> offsets((block.fileSize + kSectorBytes - 1) / kSectorBytes + 1);
    for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = u32At(file, uint64_t(block.offset) + 4 * i);
    return offsets;
}

void flipStoredByte(const std::string& path, const std::string& name, uint32_t at) {
    // `at` counts from the block's stored start, so in a file in sectors it can land in the sector
    // table as well as in data.
    const uint64_t offset = uint64_t(mpqBlockOf(path, name).offset) + at;
    const std::vector<uint8_t> file = readAll(path);
    if (offset >= file.size()) throw std::runtime_error("no such byte in " + path);
    patchBytes(path, offset, {static_cast<uint8_t>(file[offset] ^ 0xFF)});
}

}  // namespace varnu::test
