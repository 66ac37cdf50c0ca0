#include "openformats/dbc_to_csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "formats/dbc/dbc_file.h"

namespace varnu::tools {

namespace {

// Strings that differ only past this many bytes count as one text for the column rule.
constexpr size_t kComparedStringBytes = 256;

bool isTextByte(uint8_t byte) { return byte == 9 || byte == 10 || byte == 13 || byte >= 32; }

/// Which offsets of a string block begin a string that a CSV cell may hold: offset 0 and every
/// offset after a zero byte, when the bytes up to the next zero byte are all text bytes and that
/// zero byte lies inside the block. Each run between zero bytes is scanned once.
std::vector<bool> usableStringStarts(const uint8_t* block, size_t size) {
    std::vector<bool> usable(size, false);
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        bool printable = true;
        for (; end < size && block[end] != 0; ++end) {
            if (!isTextByte(block[end])) printable = false;
        }
        if (end < size && printable) usable[start] = true;
        start = end + 1;
    }
    return usable;
}

/// The string columns of `table`, ascending. The block is taken from the file's own bytes, where
/// the header says it lies.
std::vector<uint32_t> findStringColumns(const DBCFile& table, const std::vector<uint8_t>& bytes) {
    const uint64_t blockOffset = DBCFile::kHeaderSize + uint64_t(table.recordCount) * table.recordSize;
    ByteReader block;
    if (table.stringBlockSize == 0 || !ByteReader(bytes).slice(blockOffset, table.stringBlockSize, block)) return {};
    const std::vector<bool> usable = usableStringStarts(block.data(), block.size());

    std::vector<uint32_t> columns;
    for (uint32_t column = 1; column < table.fieldCount; ++column) {
        bool sawReference = false;
        bool refused = false;
        std::set<std::string> texts;
        for (uint32_t record = 0; record < table.recordCount && !refused; ++record) {
            const uint32_t value = table.getUInt32(record, column);
            if (value == 0) continue;
            if (value >= block.size() || !usable[value]) {
                refused = true;
                continue;
            }
            sawReference = true;
            // Two texts settle the count; the rest of the column is still tested.
            const auto* text = reinterpret_cast<const char*>(block.data() + value);
            const size_t length = std::strlen(text);
            if (length > 0 && texts.size() < 2) texts.emplace(text, std::min(length, kComparedStringBytes));
        }
        if (!refused && sawReference && texts.size() >= 2) columns.push_back(column);
    }
    return columns;
}

void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string csvText(const DBCFile& table, const std::vector<uint32_t>& stringColumns) {
    std::string out = "# fields=" + std::to_string(table.fieldCount);
    for (size_t i = 0; i < stringColumns.size(); ++i) {
        out += i == 0 ? " strings=" : ",";
        out += std::to_string(stringColumns[i]);
    }
    out += '\n';
    std::vector<bool> isString(table.fieldCount, false);
    for (const uint32_t column : stringColumns) isString[column] = true;
    for (uint32_t record = 0; record < table.recordCount; ++record) {
        for (uint32_t field = 0; field < table.fieldCount; ++field) {
            if (field > 0) out += ',';
            if (isString[field]) {
                appendQuoted(out, table.getString(record, field));
            } else {
                out += std::to_string(table.getUInt32(record, field));
            }
        }
        out += '\n';
    }
    return out;
}

bool fail(const std::string& what, const std::string& path) {
    std::cerr << what << path << "\n";
    return false;
}

}  // namespace

bool convertDBCToCSV(const std::string& dbcPath, const std::string& csvPath) {
    const std::vector<uint8_t> bytes = readFileBytes(dbcPath);
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "WDBC", 4) != 0) {
        return fail("  DBC missing or not WDBC: ", dbcPath);
    }
    DBCFile table;
    if (!table.load(bytes) || !table.loaded) return fail("  Failed to parse DBC: ", dbcPath);

    const std::string text = csvText(table, findStringColumns(table, bytes));

    const std::filesystem::path folder = std::filesystem::path(csvPath).parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::cerr << "  Failed to create dir: " << folder.string() << " (" << error.message() << ")\n";
            return false;
        }
    }
    // A write that fails after the open is a failure too: the file only appears when whole.
    if (!writeFileAtomically(csvPath, text)) return fail("  Failed to write: ", csvPath);
    return true;
}

}  // namespace varnu::tools
