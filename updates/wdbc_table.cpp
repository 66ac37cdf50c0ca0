/*
 * Parses a WDBC table held whole in memory: load reads the file and hands it to assign, which
 * checks the magic, stores the four header counts and tests that the declared sizes fit. The
 * getters derive byte offsets from those counts and bound each one before reading, and getString
 * reads its string offset through getUInt32.
 */
#include "updates/wdbc_table.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"
#include "core/file_bytes.h"

namespace varnu::assets {

namespace {

constexpr uint64_t kHeaderSize = 20;

}  // namespace

bool WDBCTable::load(const std::string& path) { return assign(readFileBytes(path)); }

bool WDBCTable::assign(std::vector<uint8_t> data) {
    bytes = std::move(data);
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "WDBC", 4) != 0) return false;
    recordCount = loadU32LE(bytes.data() + 4);
    fieldCount = loadU32LE(bytes.data() + 8);
    recordSize = loadU32LE(bytes.data() + 12);
    stringBlockSize = loadU32LE(bytes.data() + 16);
    // Widening to 64 bits keeps a huge count times size from wrapping and passing the check.
    return bytes.size() >= uint64_t(recordCount) * recordSize + stringBlockSize + kHeaderSize;
}

uint32_t WDBCTable::getUInt32(uint32_t record, uint32_t field) const {
    if (record >= recordCount || field >= fieldCount) return 0;
    const uint64_t inRecord = uint64_t(field) * 4;
    if (inRecord + 4 > recordSize) return 0;
    const uint64_t at = kHeaderSize + uint64_t(record) * recordSize + inRecord;
    if (!rangeFits(at, 1, 4, bytes.size())) return 0;
    return loadU32LE(bytes.data() + at);
}

std::string WDBCTable::getString(uint32_t record, uint32_t field) const {
    if (field >= fieldCount) return {};
    const uint32_t offset = getUInt32(record, field);
    // An empty string block makes every offset fail here, including 0.
    if (offset >= stringBlockSize) return {};
    const uint64_t block = kHeaderSize + uint64_t(recordCount) * recordSize;
    const uint64_t start = block + offset;
    if (start >= bytes.size()) return {};
    // Clipped to the buffer because bytes stays kept even when assign returned false.
    const uint64_t end = std::min<uint64_t>(block + stringBlockSize, bytes.size());
    const char* begin = reinterpret_cast<const char*>(bytes.data() + start);
    const size_t available = static_cast<size_t>(end - start);
    const void* nul = std::memchr(begin, '\0', available);
    return std::string(begin, nul ? static_cast<const char*>(nul) - begin : available);
}

// A table with no records still gives 0, not 1.
uint32_t WDBCTable::distinctRecords() const { return recordSize == 0 ? std::min<uint32_t>(recordCount, 1) : recordCount; }

}  // namespace varnu::assets
