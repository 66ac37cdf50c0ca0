#pragma once

// A table being rebuilt from one of the tool's text forms (CSV or JSON), before it is handed to
// a DBCFile. Shared by the two text readers only.
//
// Records are rows of 4 * fields bytes, every cell first 0. The string block starts as one NUL
// byte, so offset 0 is the empty text; each non-empty text is appended with its own NUL, once per
// occurrence (equal texts are not shared), and its cell gets the offset where it begins.

#include <cstdint>
#include <string_view>
#include <vector>

namespace varnu {

struct DBCTextTable {
    explicit DBCTextTable(uint32_t fieldCount) : recordSize(4 * fieldCount) {}

    /// Stores a cell's 32 bits little-endian; the caller keeps record and field in range.
    void setCell(uint64_t record, uint32_t field, uint32_t value) {
        uint8_t* cell = records.data() + record * recordSize + uint64_t(field) * 4;
        cell[0] = static_cast<uint8_t>(value);
        cell[1] = static_cast<uint8_t>(value >> 8);
        cell[2] = static_cast<uint8_t>(value >> 16);
        cell[3] = static_cast<uint8_t>(value >> 24);
    }

    /// Appends a non-empty text and its NUL; returns the offset it begins at. The caller keeps
    /// the block within its limit (below 4 GiB) before it appends.
    uint32_t appendText(std::string_view text) {
        const auto offset = static_cast<uint32_t>(block.size());
        block.insert(block.end(), text.begin(), text.end());
        block.push_back('\0');
        return offset;
    }

    uint32_t recordSize;
    std::vector<uint8_t> records;
    std::vector<char> block = std::vector<char>(1, '\0');
};

}  // namespace varnu
