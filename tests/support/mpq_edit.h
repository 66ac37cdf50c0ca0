#pragma once

// Damages an MPQ archive that MpqBuilder wrote, the way broken or hostile archives are damaged,
// for tests of code that must survive them:
//
//   const std::string path = MpqBuilder().add("a.bin", bytes, MpqCompression::None).write(dir / "x.mpq");
//   claimFileSize(path, "a.bin", 0x7FFFFFFF);   // the block table now lies about the size
//
// The v1 header (32 bytes, little-endian, at offset 0):
//   0 "MPQ\x1A"  4 header size  8 archive size  12 format version (u16)  14 sector-size shift (u16)
//   16 hash table offset  20 block table offset  24 hash table entries  28 block table entries
// The hash and block tables are encrypted with the archive's own cipher; the helpers here decrypt,
// change and encrypt them again.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/mpq_builder.h"

namespace varnu::test {

/// Byte offsets of the v1 header fields.
namespace mpq_header {
constexpr uint64_t kHeaderSize = 4;
constexpr uint64_t kArchiveSize = 8;
constexpr uint64_t kFormatVersion = 12;
constexpr uint64_t kSectorShift = 14;
constexpr uint64_t kHashTableOffset = 16;
constexpr uint64_t kBlockTableOffset = 20;
constexpr uint64_t kHashTableEntries = 24;
constexpr uint64_t kBlockTableEntries = 28;
}  // namespace mpq_header

/// Overwrites `bytes` at `offset` of the file. Throws std::runtime_error when the file cannot be
/// changed.
void patchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
/// Overwrites a little-endian 16- or 32-bit value.
void patchU16(const std::string& path, uint64_t offset, uint16_t value);
void patchU32(const std::string& path, uint64_t offset, uint32_t value);

/// A member's block table entry: where its data lies (from the archive's start), the bytes it
/// takes there, the bytes it claims once read, and its MPQ_FILE_* flags.
struct MpqBlock {
    uint32_t offset = 0;
    uint32_t storedSize = 0;
    uint32_t fileSize = 0;
    uint32_t flags = 0;
};

/// The block table entry of the member `name`. Throws std::runtime_error when the archive holds
/// no such name.
MpqBlock mpqBlockOf(const std::string& path, const std::string& name);
/// Replaces the block table entry of the member `name`.
void setMpqBlock(const std::string& path, const std::string& name, const MpqBlock& block);

/// Makes the block table claim `size` bytes for the file `name` (its data stays as it was).
/// Throws std::runtime_error when the archive holds no such name.
void claimFileSize(const std::string& path, const std::string& name, uint32_t size);

/// Cuts the archive's "(attributes)" (written by MpqBuilder::attributeRecords, which stores it
/// plain) to records for its first `records` blocks, as some archive tools write it: each array
/// as long as the records kept, the file times stamped as real archives stamp them.
void keepAttributeRecords(const std::string& path, uint32_t records);

/// Flips one byte of the first place where `needle` occurs in the archive file: for a file stored
/// without compression that changes its content and nothing else. Throws when it does not occur.
void flipByteOf(const std::string& path, const std::string& needle);

/// Overwrites the start of the compressed data of the archive's first file, a zlib-compressed
/// file of `size` bytes in 4 KiB sectors (MpqBuilder's default) added first: reading it then
/// fails, while the archive's tables and its other files stay intact.
void damageFirstFile(const std::string& path, uint32_t size);

/// The sector offset table that begins the stored data of `name`, a packed, unencrypted file in
/// MpqBuilder's 4 KiB sectors: the start of each sector within the stored data, then the end of
/// the last.
std::vector<uint32_t> sectorOffsetsOf(const std::string& path, const std::string& name);

/// Flips every bit of the byte `at` bytes into the stored data of the member `name`.
void flipStoredByte(const std::string& path, const std::string& name, uint32_t at);

/// Lays a format 1 archive out anew with its hash and block tables right after its header, then
/// the data of the files `first` names (those it holds), then the other files' data in the order
/// it lay in; every block's offset follows its data. Throws std::runtime_error for an archive of
/// another format or with a file whose key is bound to where its data lies (MPQ_FILE_FIX_KEY).
void putTablesFirst(const std::string& path, const std::vector<std::string>& first);

/// Ends the first sector of the archive's first file `cut` bytes early, in its sector table: for
/// a packed file in sectors added first, without encryption (its data right after the header).
/// The sector's stream is then cut short; a bzip2 one keeps StormLib waiting for its end for
/// ever. Throws when the sector is not longer than `cut`.
void cutFirstSector(const std::string& path, uint32_t cut);

/// Sets the flags of every block-table entry to `flags` (0: every file deleted).
void setBlockFlags(const std::string& path, uint32_t flags);

/// Marks the hash-table entry of `name` as deleted: the archive no longer finds the file, while
/// its block-table entry and its data stay. Throws when the archive holds no such name.
void forgetName(const std::string& path, const std::string& name);

/// Makes the hash-table entry of `name` lead to block `block` (past the block table, say).
/// Throws when the archive holds no such name.
void pointNameAtBlock(const std::string& path, const std::string& name, uint32_t block);

/// Overwrites the archive's hash table, as it is stored, with zero bytes: StormLib then finds
/// none of the files through it. The table must not be packed (any archive MpqBuilder writes).
void zeroHashTable(const std::string& path);

/// Replaces the BET table of a version 4 archive written by MpqBuilder: `body` is what follows
/// its 12-byte start (signature, version, size of `body`), encrypted as the format wants and,
/// with `packMethod` not 0, packed first: a byte naming the method, then `body` through zlib
/// (for any method; a name other than zlib's thus lies). The header gets the table's new size.
void replaceBetTable(const std::string& path, const std::vector<uint8_t>& body, uint8_t packMethod = 0);

/// Writes an archive at `path` of `members` small text files named "Claims\\<n>.txt" (n from 1),
/// each stored in one piece and packed with `compression`, and returns `path`.
std::string writeArchiveInPieces(const std::string& path, int members,
                                 MpqCompression compression = MpqCompression::Zlib);

/// writeArchiveInPieces, and then the block table claims `claimed` bytes for each member while
/// their stored data stays as it was: what a reader that sizes its buffer from the stated size
/// makes room for, and the bytes cannot give. 16 members of 256 MiB make an archive of a few KB.
std::string writeArchiveOfClaims(const std::string& path, int members, uint32_t claimed,
                                 MpqCompression compression = MpqCompression::Zlib);

/// Writes an archive at `path` whose listing keeps StormLib busy for ever, and returns `path`: its
/// one member, which no listfile names, is packed with bzip2 and its stream cut short, and
/// StormLib reads the member to guess its kind.
std::string writeArchiveListingHangsOn(const std::string& path);

}  // namespace varnu::test
