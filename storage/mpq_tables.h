#pragma once

// Our own reading of an archive's hash and block tables, to see what StormLib will find through
// them before it lists the archive. A member's name leads to it through the hash table; the block
// table says where its data lies. A damaged hash table can lead to none of the files the block
// table holds: StormLib then opens the archive and lists nothing, as if it were empty.
//
// Both tables are encrypted with fixed keys (the table hash of "(hash table)" and of
// "(block table)"); their entries, 16 bytes each, little-endian:
//   hash entry:  0 name check 1   4 name check 2   8 locale (u16)  10 platform (u16)
//                12 block index (0xFFFFFFFF: free, ends a search; 0xFFFFFFFE: deleted; StormLib
//                   drops the top four bits of any other)
//   block entry: 0 data offset (from the archive's start)  4 stored size  8 file size  12 flags
// From format version 2 on, a hi-block table adds the high 16 bits of each data offset.
// A name is looked up from the slot its table-index hash picks, slot by slot, until a free one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/mpq_archive_check.h"
#include "storage/positioned_file.h"

namespace varnu {

/// One block-table entry, with its offset made whole.
struct MpqBlockEntry {
    uint64_t offset = 0;  // of its data, from the archive's start
    uint32_t storedSize = 0;
    uint32_t fileSize = 0;
    uint32_t flags = 0;   // MPQ_FILE_* bits
};

/// A file the tables hold under a name that StormLib does not take (see MpqTables::lostFile).
struct MpqLostFile {
    std::string reason;  // why, in words
    uint32_t flags = 0;  // of its block: MPQ_FILE_* bits
};

class MpqTables {
public:
    /// Reads the tables of an archive checkMpqArchive admitted, as `layout` gives them. False when
    /// StormLib does not find the archive's files through them (MpqTablePlaces::govern) or they
    /// cannot be read.
    bool read(const PositionedFile& file, const MpqArchiveLayout& layout);

    /// The files the block table holds: entries marked as existing. Deleted ones do not count.
    uint32_t heldFiles() const;
    /// The indices of the held files that some hash entry leads to and StormLib takes (below
    /// 2 GiB, their data starting inside the file), in block order.
    std::vector<uint32_t> reachableFiles() const;
    /// Adds to `blocks` every held file the hash table finds under `name` (one per locale); false
    /// when it finds none.
    bool findName(const std::string& name, std::vector<uint32_t>& blocks) const;
    /// For a name findName does not find: the file a hash entry of that name holds all the same,
    /// which StormLib does not take, and why: the entry leads past the block table, or its block
    /// states 2 GiB or more, or its data start past the end of the archive file (a file cut
    /// short). Nullopt when no hash entry of that name leads to a held block, or one leads to a
    /// file StormLib takes.
    std::optional<MpqLostFile> lostFile(const std::string& name) const;

    /// Entries of the block table, held or not, and one of them.
    size_t blockCount() const { return blocks_.size(); }
    const MpqBlockEntry& block(uint32_t index) const { return blocks_[index]; }

private:
    struct HashEntry {
        uint32_t check1 = 0;
        uint32_t check2 = 0;
        uint32_t block = 0;
    };
    // What a hash entry leads to, as StormLib takes it.
    enum class Lead : uint8_t { Nothing, File, PastBlockTable, TooLarge, PastFileEnd };
    Lead leadOf(const HashEntry& entry) const;
    bool leadsToFile(const HashEntry& entry) const { return leadOf(entry) == Lead::File; }
    // Calls `visit` with each entry of the hash table's search for `name`, until it returns false.
    template <typename Visit>
    void searchName(const std::string& name, Visit&& visit) const;

    std::vector<HashEntry> hashes_;
    std::vector<MpqBlockEntry> blocks_;
    uint64_t dataRoom_ = 0;  // bytes of the file from the archive's start on
};

/// True when StormLib can read the start of member `block`, as it does to guess the kind of a
/// member no listfile names, without reading past its buffers; false, with the reason in
/// `*reason` when given, otherwise:
///   - a member stored in one piece must store no more than its size (singleUnitFitsItsSize);
///   - a patch file (MPQ_FILE_PATCH_FILE) begins with its patch information (28 bytes: its
///     length, flags, the size of the patch data, an MD5); StormLib reads as many bytes as that
///     length says into room for 28, so the length must be 28 and the stored bytes hold it;
///   - a packed member in sectors begins (after any patch information) with its sector table,
///     and a table whose first offset is not its own length makes StormLib read it again, at
///     that length, into a buffer sized for the other; with sector checksums, the checksums
///     (between its last two offsets) must take no more than a word a sector, all StormLib
///     makes room for. An encrypted table is not looked at: StormLib works its key out from
///     that very offset.
/// Otherwise members that are empty or stored in one piece, and data outside the file (which
/// StormLib fails to read), pass.
bool memberStartIsSafe(const PositionedFile& file, const MpqArchiveLayout& layout, const MpqBlockEntry& block,
                       std::string* reason = nullptr);

}  // namespace varnu
