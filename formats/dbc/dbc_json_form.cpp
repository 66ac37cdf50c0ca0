// The tool's JSON form of a data table ("varnu-dbc-json-1.0"), as read back by DBCFile::load.
//
//   {"fieldCount": 3, "format": "varnu-dbc-json-1.0", "recordCount": 1,
//    "records": [[1, "Stormwind", 2.5]], "source": "Area.dbc"}
//
// Only "records" (an array of records, each an array of cells) and the optional "fieldCount" are
// read; without a field count the first record gives it. A cell is stored as: a string, its
// offset in the rebuilt string block; an integer in 0..2^32-1, itself; a floating value, its
// single-precision bits; anything else, 0.
//
// Limits, checked before anything is sized from them: 1024 fields, 5,000,000 records and 256 MiB
// of records; a string counts only when it is 1 to 4096 bytes long and the block stays within
// 64 MiB (otherwise its cell is 0).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "core/log_line.h"
#include "formats/dbc/dbc_file.h"
#include "formats/dbc/dbc_text_table.h"

namespace varnu {

namespace {

using Json = nlohmann::json;

constexpr uint32_t kMaxJSONRecordCount = 5000000;
constexpr uint64_t kMaxJSONRecordBytes = 0x10000000;  // 256 MiB
constexpr size_t kMaxJSONStringLength = 4096;
constexpr uint64_t kMaxJSONStringBlock = 0x4000000;  // 64 MiB

/// A number's low 32 bits; floating values are truncated toward zero first, and one that no
/// 64-bit integer holds reads as 0xFFFFFFFF, so that it fails the field-count limit.
uint32_t lowBits(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<uint32_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<uint32_t>(value.get<int64_t>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    const double number = std::trunc(value.get<double>());
    if (!(number > -9.2e18 && number < 9.2e18)) return 0xFFFFFFFF;
    return static_cast<uint32_t>(static_cast<int64_t>(number));
}

/// The "fieldCount" member: 0 when absent. A value that is no number or boolean raises the
/// library's type error, which the caller reports as a parse error.
uint32_t declaredFieldCount(const Json& root) {
    const auto found = root.find("fieldCount");
    if (found == root.end()) return 0;
    if (!found->is_number() && !found->is_boolean()) return found->get<uint32_t>();
    return lowBits(*found);
}

uint32_t fieldCountOf(const Json& firstRecord) {
    if (firstRecord.is_array() || firstRecord.is_object()) {
        return static_cast<uint32_t>(std::min<size_t>(firstRecord.size(), UINT32_MAX));
    }
    if (firstRecord.is_string() || firstRecord.is_number() || firstRecord.is_boolean()) return 1;
    return 0;
}

/// The single-precision bits of a double, or 0 when rounding to float overflows (or it is NaN).
uint32_t floatBits(double value) {
    // Values at or above FLT_MAX plus half its last unit round to infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (!(std::fabs(value) < kOverflow)) return 0;
    const float single = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    return bits;
}

uint32_t cellValue(const Json& cell, DBCTextTable& table) {
    switch (cell.type()) {
        case Json::value_t::string: {
            const std::string& text = cell.get_ref<const std::string&>();
            if (text.empty() || text.size() > kMaxJSONStringLength) return 0;
            if (table.block.size() + text.size() > kMaxJSONStringBlock) return 0;
            return table.appendText(text);
        }
        case Json::value_t::number_unsigned: {
            const uint64_t value = cell.get<uint64_t>();
            return value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
        }
        case Json::value_t::number_integer: {
            const int64_t value = cell.get<int64_t>();
            return value >= 0 && value <= int64_t(UINT32_MAX) ? static_cast<uint32_t>(value) : 0;
        }
        case Json::value_t::number_float:
            return floatBits(cell.get<double>());
        default:
            return 0;
    }
}

}  // namespace

bool DBCFile::loadJSON(const std::vector<uint8_t>& bytes) {
    try {
        const Json root = Json::parse(bytes.begin(), bytes.end());
        const auto recordsAt = root.is_object() ? root.find("records") : root.end();
        if (!root.is_object() || recordsAt == root.end() || !recordsAt->is_array()) {
            logLine(LogLevel::Error, "JSON DBC: missing 'records' array");
            return false;
        }
        const Json& rows = *recordsAt;
        if (rows.empty()) {
            logLine(LogLevel::Warn, "JSON DBC: empty records array");
            return false;
        }

        fieldCount = declaredFieldCount(root);
        if (fieldCount == 0) fieldCount = fieldCountOf(rows.front());
        if (fieldCount == 0) return false;
        if (fieldCount > kMaxFieldCount) {
            logLine(LogLevel::Error, "JSON DBC: fieldCount ", fieldCount, " too large");
            return false;
        }

        recordSize = 4 * fieldCount;
        recordCount = static_cast<uint32_t>(std::min<size_t>(rows.size(), UINT32_MAX));
        if (recordCount > kMaxJSONRecordCount || uint64_t(recordSize) * recordCount > kMaxJSONRecordBytes) {
            logLine(LogLevel::Error, "JSON DBC: recordCount ", recordCount, " * recordSize ", recordSize,
                    " exceeds 256MB cap");
            return false;
        }

        DBCTextTable table(fieldCount);
        table.records.assign(uint64_t(recordSize) * recordCount, 0);
        for (uint32_t r = 0; r < recordCount; ++r) {
            const Json& row = rows[r];
            if (!row.is_array()) continue;
            const size_t cells = std::min<size_t>(row.size(), fieldCount);
            for (size_t f = 0; f < cells; ++f) table.setCell(r, static_cast<uint32_t>(f), cellValue(row[f], table));
        }

        const auto stringBytes = table.block.size();
        commitTextTable(fieldCount, recordCount, std::move(table.records), std::move(table.block));
        logLine(LogLevel::Info, "Loaded JSON DBC: ", recordCount, " records, ", fieldCount, " fields, ", stringBytes,
                " string bytes");
        return true;
    } catch (const std::exception& error) {
        // Syntax errors, a "fieldCount" of the wrong type and exhausted memory all end here.
        logLine(LogLevel::Error, "JSON DBC parse error: ", error.what());
        return false;
    }
}

}  // namespace varnu
