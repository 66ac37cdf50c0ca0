/*
 * Builds a table's cells and writes them as WDBC bytes, CSV text or JSON text. The setters only
 * store their values, and each output is computed from the stored rows when it is called.
 * buildStringBlock lays out the string block and each text's offset, and wdbc, wdbcOffset and
 * wdbcStringBlock all use it. stringColumns supplies the "strings=" list for csv. Every output
 * reads a missing cell as the integer 0 and ignores cells past the field count.
 */
#include "tests/support/dbc_builder.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

/// A JSON string literal: quote, backslash and control bytes escaped, other bytes as they are.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The byte is compared as unsigned so that 0x80 and above, which are negative in a
                // signed char, are not taken for control bytes.
                if (byte < 0x20) {
                    char escaped[8];
                    // Six characters plus the terminating NUL fit in the eight-byte buffer.
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

/// A float widened to double, always with a fraction or an exponent so JSON reads it as float.
std::string jsonFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    std::ostringstream out;
    // The float is widened to double and printed with 17 significant digits, so its exact value
    // comes through. For example 2.5f prints 2.5 and 0.1f prints 0.10000000149011612.
    out.precision(17);
    out << static_cast<double>(value);
    std::string text = out.str();
    // A whole value such as 3.0f prints as "3" and becomes "3.0" here.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// The float's bit pattern is copied unchanged, so WDBC stores it as is and CSV prints it as an
// integer.
DBCCell::DBCCell(float value) : kind(Kind::Float) { std::memcpy(&bits, &value, sizeof bits); }

DBCBuilder& DBCBuilder::fields(uint32_t count) {
    fields_ = count;
    return *this;
}

DBCBuilder& DBCBuilder::row(std::vector<DBCCell> cells) {
    rows_.push_back(std::move(cells));
    return *this;
}

DBCBuilder& DBCBuilder::recordSize(uint32_t bytes) {
    recordSize_ = bytes;
    return *this;
}

DBCBuilder& DBCBuilder::stringBlockSize(uint32_t bytes) {
    stringBlockSize_ = bytes;
    return *this;
}

DBCBuilder& DBCBuilder::trailing(std::vector<uint8_t> bytes) {
    trailing_ = std::move(bytes);
    return *this;
}

DBCBuilder::StringBlock DBCBuilder::buildStringBlock() const {
    StringBlock strings;
    // Offset 0 is this leading NUL, so a cell that reads offset 0 reads an empty text.
    strings.bytes.push_back(0);
    for (const auto& cells : rows_) {
        for (const DBCCell& cell : cells) {
            // Empty texts are not stored; offsetOf gives them 0, the leading NUL.
            if (cell.kind != DBCCell::Kind::Text || cell.text.empty()) continue;
            // A repeated text fails to insert and keeps its first offset. For example "Stormwind",
            // "Ironforge", "Stormwind" gives the block \0Stormwind\0Ironforge\0 with offsets 1 and
            // 11.
            if (!strings.offsets.emplace(cell.text, static_cast<uint32_t>(strings.bytes.size())).second) continue;
            strings.bytes.insert(strings.bytes.end(), cell.text.begin(), cell.text.end());
            strings.bytes.push_back(0);
        }
    }
    return strings;
}

std::vector<uint8_t> DBCBuilder::wdbcStringBlock() const { return buildStringBlock().bytes; }

uint32_t DBCBuilder::StringBlock::offsetOf(const std::string& text) const {
    const auto found = offsets.find(text);
    return found == offsets.end() ? 0 : found->second;
}

// The block is rebuilt on every call, so the offset always matches what wdbc would write.
uint32_t DBCBuilder::wdbcOffset(const std::string& text) const { return buildStringBlock().offsetOf(text); }

std::vector<uint8_t> DBCBuilder::wdbc() const {
    // The block is built once and each text cell looks its offset up there: a table of many
    // rows must not build the block again for every cell.
    const StringBlock strings = buildStringBlock();
    const std::vector<uint8_t>& block = strings.bytes;
    // The default is four bytes per field, so three fields give 12-byte records.
    const uint32_t size = recordSize_.value_or(4 * fields_);
    ByteWriter out;
    out.str("WDBC").u32(static_cast<uint32_t>(rows_.size())).u32(fields_).u32(size);
    // The stated size can differ from the block actually written, which makes headers that
    // disagree with their data.
    out.u32(stringBlockSize_.value_or(static_cast<uint32_t>(block.size())));
    for (const auto& cells : rows_) {
        ByteWriter record;
        for (uint32_t f = 0; f < fields_; ++f) {
            // A row shorter than the field count is padded with integer zeros.
            const DBCCell cell = f < cells.size() ? cells[f] : DBCCell(0);
            record.u32(cell.kind == DBCCell::Kind::Text ? strings.offsetOf(cell.text) : cell.bits);
        }
        std::vector<uint8_t> bytes = record.take();
        // Each record is cut or padded to the stated size. With three fields, a size of 8 keeps
        // two fields and a size of 16 adds four zero bytes.
        bytes.resize(size, 0);
        out.bytes(bytes);
    }
    out.bytes(block).bytes(trailing_);
    return out.take();
}

std::vector<bool> DBCBuilder::stringColumns() const {
    // A column counts as a string column when any row holds a text in it, even if other rows hold
    // numbers there.
    std::vector<bool> columns(fields_, false);
    for (const auto& cells : rows_) {
        for (size_t f = 0; f < cells.size() && f < fields_; ++f) {
            if (cells[f].kind == DBCCell::Kind::Text) columns[f] = true;
        }
    }
    return columns;
}

std::string DBCBuilder::csv() const {
    const std::vector<bool> columns = stringColumns();
    // For example, three fields with texts in field 1 give the first line "# fields=3 strings=1".
    std::string out = "# fields=" + std::to_string(fields_);
    std::string list;
    for (uint32_t f = 0; f < fields_; ++f) {
        if (columns[f]) list += (list.empty() ? "" : ",") + std::to_string(f);
    }
    if (!list.empty()) out += " strings=" + list;
    out += "\n";
    for (const auto& cells : rows_) {
        for (uint32_t f = 0; f < fields_; ++f) {
            if (f) out += ",";
            const DBCCell cell = f < cells.size() ? cells[f] : DBCCell(0);
            if (cell.kind != DBCCell::Kind::Text) {
                // Float cells are written as their bits in decimal, so 2.5f appears as 1075838976.
                out += std::to_string(cell.bits);
                continue;
            }
            out += "\"";
            // Quotes inside a text are doubled, so a"b is written as "a""b".
            for (const char c : cell.text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
            out += "\"";
        }
        out += "\n";
    }
    return out;
}

std::string DBCBuilder::json() const {
    std::string out = "{\n  \"fieldCount\": " + std::to_string(fields_) + ",\n";
    out += "  \"format\": \"varnu-dbc-json-1.0\",\n";
    out += "  \"recordCount\": " + std::to_string(rows_.size()) + ",\n";
    out += "  \"records\": [";
    for (size_t r = 0; r < rows_.size(); ++r) {
        out += r ? ",\n    [" : "\n    [";
        for (uint32_t f = 0; f < fields_; ++f) {
            const DBCCell cell = f < rows_[r].size() ? rows_[r][f] : DBCCell(0);
            out += f ? ",\n      " : "\n      ";
            switch (cell.kind) {
                case DBCCell::Kind::UInt: out += std::to_string(cell.bits); break;
                case DBCCell::Kind::Float: out += jsonFloat(cell.bits); break;
                case DBCCell::Kind::Text: out += jsonString(cell.text); break;
            }
        }
        // A table with no fields writes each record as [].
        out += fields_ ? "\n    ]" : "]";
    }
    // A table with no rows writes "records": [] on one line.
    out += rows_.empty() ? "],\n" : "\n  ],\n";
    out += "  \"source\": \"Test.dbc\"\n}\n";
    return out;
}

// Writes the four magic bytes followed by the four counts, 20 bytes in all.
std::vector<uint8_t> wdbcHeader(uint32_t recordCount, uint32_t fieldCount, uint32_t recordSize,
                                uint32_t stringBlockSize) {
    ByteWriter out;
    out.str("WDBC").u32(recordCount).u32(fieldCount).u32(recordSize).u32(stringBlockSize);
    return out.take();
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace varnu::test
