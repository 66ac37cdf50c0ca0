#pragma once

// Our own look at an MPQ archive before StormLib opens it. StormLib trusts an archive's header
// and tables more than a damaged or hostile file deserves: a sector size that comes out as 0
// divides by zero, a hash table whose size is not a power of two can make a look-up go round
// for ever, and tables that lie past the end of the file are read anyway. So the header and the
// table positions are checked here first, and such an archive is refused with the reason.
//
// Where the header is: at the start of the file or at a later multiple of 512 bytes, found as
// StormLib finds it (mpq_header_search.h). Every offset the archive holds counts from there, the
// archive's start. An archive whose header is at 0 is opened with MPQ_OPEN_NO_HEADER_SEARCH, so
// StormLib looks nowhere else.
// The header (all numbers little-endian, offsets from the header's own position):
//   0 signature  4 header size  8 archive size  12 format version (u16: 0 for v1 .. 3 for v4)
//   14 sector-size shift (u16): a sector is 512 << shift bytes
//   16 hash table offset  20 block table offset  24 hash table entries  28 block table entries
//   v2 (44 bytes): 32 hi-block table offset (u64)  40 hash table offset bits 32..47 (u16)
//                  42 block table offset bits 32..47 (u16)
//   v3 (68 bytes): 44 archive size (u64)  52 BET table offset (u64)  60 HET table offset (u64)
//   v4 (208 bytes): 68 hash table size (u64)  76 block table size (u64)  84 hi-block table size
//                  92 HET table size  100 BET table size (all u64; sizes as stored, maybe packed)
// Hash and block table entries are 16 bytes, hi-block entries 2.

#include <cstdint>
#include <string>

namespace varnu {

/// Where an admitted archive's hash and block tables lie, for our own reading of them
/// (mpq_tables.h). They lie inside the file; `govern` says whether StormLib finds the archive's
/// files through them: they are stored whole, not packed, and no HET table stands over them.
struct MpqTablePlaces {
    uint64_t hashAt = 0;     // from the file's start
    uint32_t hashEntries = 0;
    uint64_t blockAt = 0;    // from the file's start
    uint32_t blockEntries = 0;
    uint64_t hiBlockAt = 0;  // from the file's start; 0 for none
    bool govern = false;
};

/// What the check learnt of an archive it admitted, for later looks into its members.
struct MpqArchiveLayout {
    uint64_t start = 0;           // the header's offset in the file: every offset the archive holds counts from it
    uint16_t formatVersion = 0;   // 0 for version 1 .. 3 for version 4 (an unknown one reads as 0)
    uint32_t sectorSize = 0;      // bytes a sector holds once read
    MpqTablePlaces tables;
    uint64_t betAt = 0;           // the BET table's offset from the archive's start; 0 for none
    uint64_t betStored = 0;       // the size the header stores for it; 0 when it stores none
};

/// Reads the header and table positions of the archive at `path` and returns true when
/// StormLib may open it; false, with the reason in words in `*reason` when given ("the hash table
/// lies outside the file"), when the file cannot be read or breaks one of the checks above.
/// What it learnt goes to `*layout` when the archive is admitted and `layout` is given.
bool checkMpqArchive(const std::string& path, std::string* reason = nullptr, MpqArchiveLayout* layout = nullptr);

/// Opens the archive at `path` read-only through StormLib, after checkMpqArchive, with the
/// StormLib flags `extraFlags` added (MPQ_OPEN_NO_LISTFILE, ...). The StormLib handle, or null
/// with the reason in `*reason` when given.
void* openCheckedMpqArchive(const std::string& path, unsigned extraFlags, std::string* reason = nullptr,
                            MpqArchiveLayout* layout = nullptr);

}  // namespace varnu
