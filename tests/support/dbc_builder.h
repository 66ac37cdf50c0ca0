#pragma once

// Builds a data table and writes it in each of its three forms: the game's WDBC bytes, and the
// tool's CSV and JSON texts laid out as its writers lay them out.
//
//   DBCBuilder().fields(3).row({1, "Stormwind", 2.5f}).row({2, "Ironforge", 0})
//
// Text cells go into the WDBC string block (after its leading NUL, each distinct text once), are
// quoted in CSV (every column holding a text is listed after "strings=") and are JSON strings.
// Float cells are stored as their bits; CSV writes those bits in decimal, JSON the float's value.
// Rows shorter than the field count are padded with 0, longer ones cut.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnu::test {

struct DBCCell {
    enum class Kind { UInt, Float, Text };

    DBCCell(uint32_t value) : kind(Kind::UInt), bits(value) {}
    DBCCell(int value) : kind(Kind::UInt), bits(static_cast<uint32_t>(value)) {}
    DBCCell(float value);
    DBCCell(double value) : DBCCell(static_cast<float>(value)) {}
    DBCCell(const char* value) : kind(Kind::Text), text(value) {}
    DBCCell(std::string value) : kind(Kind::Text), text(std::move(value)) {}

    Kind kind;
    uint32_t bits = 0;
    std::string text;
};

class DBCBuilder {
public:
    DBCBuilder& fields(uint32_t count);
    DBCBuilder& row(std::vector<DBCCell> cells);
    /// WDBC only: the header's record size (records are cut or padded to it); default 4 * fields.
    DBCBuilder& recordSize(uint32_t bytes);
    /// WDBC only: the header's string block size; the block written stays as built.
    DBCBuilder& stringBlockSize(uint32_t bytes);
    /// WDBC only: bytes written after the string block.
    DBCBuilder& trailing(std::vector<uint8_t> bytes);

    std::vector<uint8_t> wdbc() const;
    std::string csv() const;
    std::string json() const;

    /// The offset `text` takes in the WDBC string block (texts in the order first met).
    uint32_t wdbcOffset(const std::string& text) const;
    /// The WDBC string block as built: a NUL, then each distinct text with its NUL.
    std::vector<uint8_t> wdbcStringBlock() const;

private:
    /// The WDBC string block and where each distinct text lies in it.
    struct StringBlock {
        std::vector<uint8_t> bytes;
        std::map<std::string, uint32_t> offsets;
        /// 0 for the empty text and for a text the table does not hold.
        uint32_t offsetOf(const std::string& text) const;
    };

    StringBlock buildStringBlock() const;
    std::vector<bool> stringColumns() const;

    uint32_t fields_ = 0;
    std::vector<std::vector<DBCCell>> rows_;
    std::optional<uint32_t> recordSize_;
    std::optional<uint32_t> stringBlockSize_;
    std::vector<uint8_t> trailing_;
};

/// The 20-byte WDBC header alone, for header-limit cases.
std::vector<uint8_t> wdbcHeader(uint32_t recordCount, uint32_t fieldCount, uint32_t recordSize,
                                uint32_t stringBlockSize);

/// A text's bytes as a buffer for DBCFile::load.
std::vector<uint8_t> bytesOf(const std::string& text);

}  // namespace varnu::test
