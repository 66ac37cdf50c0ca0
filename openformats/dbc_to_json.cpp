#include "openformats/dbc_to_json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "formats/dbc/dbc_file.h"

namespace varnu::tools {

namespace {

using Json = nlohmann::json;

constexpr const char* kFormatName = "varnu-dbc-json-1.0";
// Longer texts are more likely a number that happens to land in the block than a name.
constexpr size_t kMaxStringCellLength = 200;
constexpr float kFloatCellRange = 1e10f;

/// True when `offset` is where a string of the block begins, not somewhere inside one.
bool isStringStart(const DBCFile& table, uint32_t offset) {
    if (offset >= table.stringBlock.size()) return false;
    return offset == 0 || table.stringBlock[offset - 1] == '\0';
}

Json cellOf(const DBCFile& table, uint32_t record, uint32_t field) {
    const uint32_t value = table.getUInt32(record, field);
    if (isStringStart(table, value)) {
        const std::string_view text = table.getStringView(record, field);
        if (!text.empty() && text.size() < kMaxStringCellLength) return Json(std::string(text));
    }
    const float x = table.getFloat(record, field);
    // NaN passes the first test and fails the range.
    if (x != 0.0f && value != 0 && x > -kFloatCellRange && x < kFloatCellRange &&
        static_cast<uint32_t>(static_cast<int64_t>(x)) != value) {
        return Json(static_cast<double>(x));
    }
    return Json(value);
}

Json documentOf(const DBCFile& table, const std::string& dbcPath) {
    Json records = Json::array();
    for (uint32_t record = 0; record < table.recordCount; ++record) {
        Json cells = Json::array();
        for (uint32_t field = 0; field < table.fieldCount; ++field) cells.push_back(cellOf(table, record, field));
        records.push_back(std::move(cells));
    }
    Json document = Json::object();
    document["format"] = kFormatName;
    document["source"] = std::filesystem::path(dbcPath).filename().string();
    document["recordCount"] = table.recordCount;
    document["fieldCount"] = table.fieldCount;
    document["records"] = std::move(records);
    return document;
}

}  // namespace

bool convertDBCToJSON(const std::string& dbcPath, const std::string& jsonPath) {
    const std::vector<uint8_t> bytes = readFileBytes(dbcPath);
    if (bytes.empty()) return false;
    DBCFile table;
    if (!table.load(bytes)) return false;

    // Serialised before anything is created, so text that is not UTF-8 raises with no file left.
    const std::string text =
        documentOf(table, dbcPath).dump(2, ' ', false, Json::error_handler_t::strict) + "\n";

    const std::filesystem::path folder = std::filesystem::path(jsonPath).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    return writeFileAtomically(jsonPath, text);
}

}  // namespace varnu::tools
