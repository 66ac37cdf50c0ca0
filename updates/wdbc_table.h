#pragma once

// A minimal reader of the game's WDBC data tables, for the two creature tables the model import
// reads. Layout (little-endian):
//   0   magic "WDBC"
//   4   record count u32       8  field count u32
//   12  record size u32 (bytes per record)        16 string block size u32
//   20  the records; field i of record r is the u32 at 20 + r * record size + 4 * i
//   20 + record count * record size: the string block; a string field holds a byte offset into
//       it, and the string ends at its first zero byte or at the block's end
//
// Every read is bounded by the bytes held: a field beyond the field count, or one that would
// pass the end of its record (a record size below 4 * field count), reads 0; a string offset
// outside the block reads as the empty string.

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

struct WDBCTable {
    std::vector<uint8_t> bytes;
    uint32_t recordCount = 0;
    uint32_t fieldCount = 0;
    uint32_t recordSize = 0;
    uint32_t stringBlockSize = 0;

    /// Reads the whole file at `path` into `bytes` (replacing what was there) and returns
    /// whether it is a WDBC table whose declared records and strings fit in it.
    bool load(const std::string& path);
    /// The same test on bytes already in memory, which it takes over.
    bool assign(std::vector<uint8_t> data);

    /// Field `field` of record `record`; 0 outside the table.
    uint32_t getUInt32(uint32_t record, uint32_t field) const;
    /// The string that field `field` of record `record` points to; empty for a field beyond the
    /// field count or an offset outside the string block.
    std::string getString(uint32_t record, uint32_t field) const;

    /// How many records a reader needs to look at: all of them, except in a table whose records
    /// have no bytes, where every record reads the same and one stands for all (such a header
    /// could declare four billion of them in twenty bytes).
    uint32_t distinctRecords() const;
};

}  // namespace varnu::assets
