#pragma once

// Our own look at one archive member's stored data before StormLib reads it. A file stored in
// sectors begins with a table of their offsets, and every packed sector with a byte naming the
// methods it was packed with. StormLib mishandles some damaged forms of these, which a hostile or
// broken archive can hold for any member:
//   - a table whose first offset is not the table's own length: StormLib then reads the table
//     again with that length into a buffer sized for the other, past its end;
//   - a sector marked as LZMA: StormLib as packaged cannot unpack one, and where it takes an
//     archive for version 1 its older decompression asserts that it never meets one, which ends
//     the process;
//   - a bzip2 sector that unpacks to more than its sector, or ends before its stream does:
//     StormLib waits for the end of the stream for ever;
//   - a file stored in one piece that claims gigabytes, or more than its stored bytes can unpack
//     to (mpq_unpack_limit.h): StormLib makes a buffer of the size it claims before reading it;
//   - a file stored in one piece that stores more than it claims: StormLib reads all it stores
//     into that buffer;
//   - a file stored as it is, not packed, that claims more than it stores: StormLib makes room
//     for the claim (the whole file, when it reads an archive's "(listfile)").
// checkMpqFileData finds these before StormLib is asked for the data of a member that our own
// read (mpq_file_unpack.h) leaves to it. It reads the table, the method byte of each packed
// sector and the whole of each bzip2 sector (which it unpacks into a small buffer, counting); a
// sector, like a file in one piece, must be able to unpack to its size.
// The checks of the layout and of the sector table are our own read's too.
// An incremental update (mpq_patch_check.h) is no file at all: read on its own it gives its patch,
// and its patch information is more that StormLib mishandles, so the look refuses it; our own
// code reads its patch and applies it (mpq_updated_file.h).

#include <cstdint>
#include <string>
#include <vector>

#include "storage/mpq_archive_check.h"
#include "storage/positioned_file.h"

namespace varnu {

/// Where and how one member's data lies, as StormLib reports it for the opened file.
struct MpqFileLayout {
    uint64_t offset = 0;      // of its data, from the archive's start
    uint32_t storedSize = 0;  // bytes it takes in the archive
    uint32_t fileSize = 0;    // bytes once read
    uint32_t flags = 0;       // MPQ_FILE_* bits
    uint32_t key = 0;         // what its data is encrypted with, when MPQ_FILE_ENCRYPTED is set
};

/// A packed member of at most this many stored bytes is read whole for the look; a larger one
/// piece by piece.
constexpr uint32_t kWholeStoredReadLimit = 1 << 20;

/// False for a member stored in one piece that stores more bytes than its size: StormLib reads all
/// it stores into a buffer of its size. Members in sectors, and patch files (whose size is that
/// of the file they make), pass.
bool singleUnitFitsItsSize(uint32_t flags, uint32_t storedSize, uint32_t fileSize);

/// True when StormLib may read the member; false, with the reason in words in `*reason` when
/// given, when its stored data has one of the forms above or cannot be read. `scratch` is reused
/// between calls.
bool checkMpqFileData(const PositionedFile& file, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                      std::vector<uint8_t>& scratch, std::string* reason = nullptr);

/// Where and how the member StormLib has opened as `file` lies, as StormLib reports it; false,
/// with StormLib's reason in `*reason` when given, when it cannot say.
bool openedMpqFileLayout(void* file, MpqFileLayout& layout, std::string* reason = nullptr);

/// checkMpqFileData for a member StormLib has opened (`file`, a StormLib file handle of an
/// archive opened from `archiveFile`). False, with the reason, also when StormLib cannot say
/// where the member lies.
bool checkOpenedMpqFile(void* file, const PositionedFile& archiveFile, const MpqArchiveLayout& archive,
                        std::vector<uint8_t>& scratch, std::string* reason = nullptr);

/// The checks of a member's layout alone, before any of its data is read: its data must start
/// where a 64-bit offset reaches; a file stored in one piece may claim at most 256 MiB, as
/// whoever reads it needs room for all of it at once, and may store no more than that; and a
/// file that is not packed must store all it claims. False, with the reason, otherwise.
bool checkMpqFileLayout(const MpqArchiveLayout& archive, const MpqFileLayout& member, std::string* reason);

/// The number of sectors a member stored in sectors takes: its size in the archive's sectors, the
/// last one maybe shorter.
uint64_t mpqSectorCount(const MpqArchiveLayout& archive, const MpqFileLayout& member);

/// The number of 32-bit words in the sector table of a member stored in sectors and packed: the
/// offset of each sector, the end of the last, and one more when it has sector CRCs.
uint64_t mpqSectorTableWords(const MpqArchiveLayout& archive, const MpqFileLayout& member);

/// Decodes a member's sector table from its stored bytes (mpqSectorTableWords of them at
/// `bytes`, decrypted in place when the member is encrypted) into `offsets`. False when it is
/// not a table to trust: it must begin with its own length, and every sector must end at or
/// after its start and within the member's stored data.
bool decodeMpqSectorTable(uint8_t* bytes, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                          std::vector<uint32_t>& offsets);

}  // namespace varnu
