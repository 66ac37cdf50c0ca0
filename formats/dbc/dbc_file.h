#pragma once

// DBCFile: one of the game's data tables in memory - a fixed number of records, each a row of
// 32-bit little-endian fields, and a block of NUL-terminated texts that text fields point into
// by byte offset. `load` takes the whole file and accepts three forms of a table:
//
//   - the game's WDBC form (below);
//   - the tool's CSV form, a buffer whose first byte is '#' (dbc_csv_form.cpp);
//   - the tool's JSON form, a buffer whose first byte after leading blanks is '{'
//     (dbc_json_form.cpp).
//
// Whatever the form, the same getters read the result. Nothing here throws on bad input: a
// refused table logs why and `load` returns false.
//
// WDBC layout, integers little-endian:
//
//   offset  size                        field
//   0       4                           magic "WDBC"
//   4       4                           recordCount
//   8       4                           fieldCount
//   12      4                           recordSize (bytes per record)
//   16      4                           stringBlockSize
//   20      recordCount * recordSize    the records, one after another
//   ...     stringBlockSize             the string block
//
// Bytes after the string block are ignored. A recordSize other than 4 * fieldCount is accepted
// with a warning; cells that lie beyond their record's end then read as 0.
//
// A failed load leaves `loaded` as it was and may leave the counts of the refused header in the
// object; every getter checks its reads against the bytes actually stored, so such a table can
// still be read safely (it keeps the records and texts of the last successful load).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnu {

class DBCFile {
public:
    // Header limits of the WDBC form, far above any table the game ships; they keep a damaged
    // header from promising gigabytes. The limit itself is accepted.
    static constexpr uint32_t kMaxRecordCount = 10000000;
    static constexpr uint32_t kMaxFieldCount = 1024;
    static constexpr uint32_t kMaxRecordSize = 4096;
    static constexpr uint32_t kMaxStringBlockSize = 0x10000000;  // 256 MiB
    static constexpr uint32_t kHeaderSize = 20;
    /// What findRecordById returns for an id that no record holds.
    static constexpr uint32_t kNoRecord = 0xFFFFFFFF;

    /// True when a table was read; the object then holds it. False, with a log line saying why,
    /// when the buffer holds no table it accepts (a JSON table whose width cannot be told from
    /// its "fieldCount" or its first record is refused without one).
    bool load(const std::vector<uint8_t>& bytes);

    /// The record's first byte, or null when not loaded or `index` is not a stored record.
    const uint8_t* getRecord(uint32_t index) const;

    /// The 32 bits of a cell as unsigned, signed or float; 0 when not loaded, out of range or
    /// not wholly inside its record.
    uint32_t getUInt32(uint32_t record, uint32_t field) const;
    int32_t getInt32(uint32_t record, uint32_t field) const;
    float getFloat(uint32_t record, uint32_t field) const;

    /// The text whose string-block offset the cell holds (a cell out of range holds 0): the
    /// bytes up to the first NUL or the end of the block; empty when the offset lies outside.
    std::string getString(uint32_t record, uint32_t field) const;
    std::string_view getStringView(uint32_t record, uint32_t field) const;
    /// The text at a string-block offset. Views stay valid until the next load or destruction.
    std::string getStringAt(uint32_t offset) const;
    std::string_view getStringViewAt(uint32_t offset) const;

    /// The index of the last record whose field 0 equals `id`, or kNoRecord. Builds the id
    /// cache on first use, so it is the one getter that writes.
    uint32_t findRecordById(uint32_t id);

    bool loaded = false;
    uint32_t recordCount = 0;
    uint32_t fieldCount = 0;
    uint32_t recordSize = 0;
    uint32_t stringBlockSize = 0;
    std::vector<uint8_t> records;  // recordCount * recordSize bytes
    std::vector<char> stringBlock;  // stringBlockSize bytes
    std::unordered_map<uint32_t, uint32_t> idCache;  // record id (field 0) to record index
    bool idCacheBuilt = false;

private:
    void buildIdCache();
    bool loadBinary(const std::vector<uint8_t>& bytes);
    bool loadCSV(const std::vector<uint8_t>& bytes);
    bool loadJSON(const std::vector<uint8_t>& bytes);
    /// Installs a table read from a text form: recordSize is 4 * fields.
    void commitTextTable(uint32_t fields, uint32_t count, std::vector<uint8_t> recordBytes,
                         std::vector<char> block);
};

}  // namespace varnu
