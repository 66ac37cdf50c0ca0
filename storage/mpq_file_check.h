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
//   - a file stored in one piece that claims gigabytes: StormLib makes a buffer of the size it
//     claims before reading it;
//   - a file stored in one piece that stores more than it claims: StormLib reads all it stores
//     into that buffer.
// checkMpqFileData finds these before StormLib is asked for the data. It reads the table, the
// method byte of each packed sector and the whole of each bzip2 sector (which it unpacks into a
// small buffer, counting): for files packed with zlib, as the game's are, one read of the table
// and one of a few bytes per sector.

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

/// What the look leaves for the read that follows it.
struct CheckedMpqFile {
    MpqFileLayout layout;
    /// The member's whole stored data (layout.storedSize bytes, in the scratch given) when the look
    /// read it whole; null otherwise. Valid until the scratch is used again.
    const uint8_t* stored = nullptr;
    /// The table of a sectored packed member as the look read it (decrypted, in order, inside the
    /// stored data): the offsets of its sectors, then the end of the last. Empty otherwise.
    std::vector<uint32_t> sectorOffsets;
};

/// False for a member stored in one piece that stores more bytes than its size: StormLib reads all
/// it stores into a buffer of its size. Members in sectors, and patch files (whose size is that
/// of the file they make), pass.
bool singleUnitFitsItsSize(uint32_t flags, uint32_t storedSize, uint32_t fileSize);

/// True when StormLib may read the member; false, with the reason in words in `*reason` when
/// given, when its stored data has one of the forms above or cannot be read. `scratch` is reused
/// between calls. `*checked`, when given, gets what the look read after a true return (its
/// `layout` is the caller's).
bool checkMpqFileData(const PositionedFile& file, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                      std::vector<uint8_t>& scratch, std::string* reason = nullptr,
                      CheckedMpqFile* checked = nullptr);

/// checkMpqFileData for a member StormLib has opened (`file`, a StormLib file handle of an
/// archive opened from `archiveFile`), with its layout as StormLib reports it (in `*checked`
/// when given, with its stored data when read whole). False, with the reason, also when StormLib
/// cannot say where the member lies.
bool checkOpenedMpqFile(void* file, const PositionedFile& archiveFile, const MpqArchiveLayout& archive,
                        std::vector<uint8_t>& scratch, std::string* reason = nullptr,
                        CheckedMpqFile* checked = nullptr);

}  // namespace varnu
