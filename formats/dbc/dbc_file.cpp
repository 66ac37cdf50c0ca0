#include "formats/dbc/dbc_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/byte_reader.h"
#include "core/log_line.h"

namespace varnu {

namespace {

// The text forms are told apart from the binary one by their first bytes; any byte up to 0x20,
// control bytes included, counts as a blank before a JSON document.
bool isBlank(uint8_t byte) { return byte <= 0x20; }

bool startsJSON(const std::vector<uint8_t>& bytes) {
    if (bytes[0] != '{' && !isBlank(bytes[0])) return false;
    for (uint8_t byte : bytes) {
        if (!isBlank(byte)) return byte == '{';
    }
    return false;
}

template <typename... Parts>
bool refuse(const Parts&... parts) {
    logLine(LogLevel::Error, parts...);
    return false;
}

}  // namespace

bool DBCFile::load(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return refuse("DBC data is empty");
    if (bytes[0] == '#') return loadCSV(bytes);
    if (startsJSON(bytes)) return loadJSON(bytes);
    return loadBinary(bytes);
}

bool DBCFile::loadBinary(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kHeaderSize) return refuse("DBC data too small for header");
    if (std::memcmp(bytes.data(), "WDBC", 4) != 0) {
        return refuse("Invalid DBC magic: ", std::string(reinterpret_cast<const char*>(bytes.data()), 4));
    }

    // The header's counts go into the object before they are checked, so a refused header can
    // be seen in it afterwards; the getters never trust them beyond the stored bytes.
    ByteReader header(bytes);
    header.skip(4);
    header.readU32(recordCount);
    header.readU32(fieldCount);
    header.readU32(recordSize);
    header.readU32(stringBlockSize);

    if (recordCount > kMaxRecordCount || fieldCount > kMaxFieldCount || recordSize > kMaxRecordSize ||
        stringBlockSize > kMaxStringBlockSize) {
        return refuse("DBC header rejected: recordCount=", recordCount, " fieldCount=", fieldCount,
                      " recordSize=", recordSize, " stringBlockSize=", stringBlockSize);
    }

    const uint64_t recordBytes = uint64_t(recordCount) * recordSize;
    const uint64_t expected = kHeaderSize + recordBytes + stringBlockSize;
    if (bytes.size() < expected) return refuse("DBC file truncated: expected ", expected, " bytes, got ", bytes.size());
    if (uint64_t(recordSize) != uint64_t(fieldCount) * 4) {
        logLine(LogLevel::Warn, "DBC record size mismatch: recordSize=", recordSize,
                " but fieldCount*4=", uint64_t(fieldCount) * 4);
    }
    logLine(LogLevel::Debug, "Loading DBC: ", recordCount, " records, ", fieldCount, " fields, ", recordSize,
            " bytes/record, ", stringBlockSize, " string bytes");

    const auto recordsBegin = bytes.begin() + kHeaderSize;
    const auto blockBegin = recordsBegin + static_cast<std::ptrdiff_t>(recordBytes);
    records.assign(recordsBegin, blockBegin);
    stringBlock.assign(blockBegin, blockBegin + stringBlockSize);
    loaded = true;
    idCacheBuilt = false;
    idCache.clear();
    return true;
}

void DBCFile::commitTextTable(uint32_t fields, uint32_t count, std::vector<uint8_t> recordBytes,
                              std::vector<char> block) {
    fieldCount = fields;
    recordSize = 4 * fields;
    recordCount = count;
    records = std::move(recordBytes);
    stringBlock = std::move(block);
    stringBlockSize = static_cast<uint32_t>(stringBlock.size());
    loaded = true;
    idCacheBuilt = false;
    idCache.clear();
}

const uint8_t* DBCFile::getRecord(uint32_t index) const {
    if (!loaded || index >= recordCount) return nullptr;
    // After a failed reload the counts may promise more than the stored bytes hold.
    if (!rangeFits(uint64_t(index) * recordSize, 1, recordSize, records.size())) return nullptr;
    return records.data() + uint64_t(index) * recordSize;
}

uint32_t DBCFile::getUInt32(uint32_t record, uint32_t field) const {
    if (!loaded || record >= recordCount || field >= fieldCount || records.empty()) return 0;
    // A record narrower than its fields (recordSize < 4 * fieldCount) reads its missing cells
    // as 0 rather than taking bytes of the next record or of no record at all.
    const uint64_t cellInRecord = uint64_t(field) * 4;
    if (cellInRecord + 4 > recordSize) return 0;
    const uint64_t position = uint64_t(record) * recordSize + cellInRecord;
    if (!rangeFits(position, 1, 4, records.size())) return 0;
    return loadU32LE(records.data() + position);
}

int32_t DBCFile::getInt32(uint32_t record, uint32_t field) const {
    return static_cast<int32_t>(getUInt32(record, field));
}

float DBCFile::getFloat(uint32_t record, uint32_t field) const {
    const uint32_t bits = getUInt32(record, field);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string DBCFile::getString(uint32_t record, uint32_t field) const {
    return std::string(getStringView(record, field));
}

std::string_view DBCFile::getStringView(uint32_t record, uint32_t field) const {
    if (!loaded) return {};
    return getStringViewAt(getUInt32(record, field));
}

std::string DBCFile::getStringAt(uint32_t offset) const { return std::string(getStringViewAt(offset)); }

std::string_view DBCFile::getStringViewAt(uint32_t offset) const {
    if (!loaded) return {};
    const size_t end = std::min<size_t>(stringBlockSize, stringBlock.size());
    if (offset >= end) return {};
    const char* begin = stringBlock.data() + offset;
    const void* nul = std::memchr(begin, '\0', end - offset);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : end - offset;
    return std::string_view(begin, length);
}

uint32_t DBCFile::findRecordById(uint32_t id) {
    if (!loaded) return kNoRecord;
    if (!idCacheBuilt) buildIdCache();
    const auto found = idCache.find(id);
    return found == idCache.end() ? kNoRecord : found->second;
}

void DBCFile::buildIdCache() {
    idCache.clear();
    // Of several records with one id the last wins. Records that hold no bytes (a record size
    // of 0, or counts left by a failed reload) all read id 0, so the last of them stands for
    // all: the pass costs the stored records, not what a header claimed.
    const uint32_t stored =
        recordSize == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(recordCount, records.size() / recordSize));
    for (uint32_t i = 0; i < stored; ++i) idCache[getUInt32(i, 0)] = i;
    if (stored < recordCount) idCache[0] = recordCount - 1;
    idCacheBuilt = true;
    logLine(LogLevel::Debug, "Built DBC ID cache with ", idCache.size(), " entries");
}

}  // namespace varnu
