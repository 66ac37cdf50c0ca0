#include "ui/font_line_ratio.h"

#include <cstring>

#include "core/byte_reader.h"
#include "core/file_bytes.h"

namespace varnu::ui {

namespace {

constexpr size_t kDirectoryHeaderSize = 12;
constexpr size_t kTableRecordSize = 16;
constexpr uint64_t kUnitsPerEmOffset = 18;  // in 'head'
constexpr uint64_t kAscenderOffset = 4;     // in 'hhea'
constexpr uint64_t kDescenderOffset = 6;    // in 'hhea'

bool readU16At(const ByteReader& file, uint64_t offset, uint16_t& out) {
    ByteReader field;
    return file.slice(offset, 2, field) && field.readU16BE(out);
}

bool readI16At(const ByteReader& file, uint64_t offset, int16_t& out) {
    uint16_t raw = 0;
    if (!readU16At(file, offset, raw)) return false;
    out = static_cast<int16_t>(raw);
    return true;
}

bool readU32At(const ByteReader& file, uint64_t offset, uint32_t& out) {
    ByteReader field;
    return file.slice(offset, 4, field) && field.readU32BE(out);
}

bool tagIs(const ByteReader& file, uint64_t offset, const char* tag) {
    ByteReader field;
    return file.slice(offset, 4, field) && std::memcmp(field.data(), tag, 4) == 0;
}

}  // namespace

float ttfLineRatio(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < kDirectoryHeaderSize) return 1.0f;
    const ByteReader file(bytes, size);

    // A collection is read through its first font; a shorter 'ttcf' file is taken as plain.
    uint64_t fontOffset = 0;
    if (size >= 16 && tagIs(file, 0, "ttcf")) {
        uint32_t first = 0;
        readU32At(file, 12, first);
        fontOffset = first;
        if (!rangeFits(fontOffset, kDirectoryHeaderSize, 1, size)) return 1.0f;
    }

    uint16_t tableCount = 0;
    if (!readU16At(file, fontOffset + 4, tableCount) || tableCount == 0) return 1.0f;
    uint64_t head = 0;
    uint64_t hhea = 0;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint64_t record = fontOffset + kDirectoryHeaderSize + kTableRecordSize * i;
        // Records only lie further out from here on, so the first one cut off ends the walk.
        if (!rangeFits(record, 4, 1, size)) break;
        uint32_t tableOffset = 0;  // a record cut off before its offset names no table
        readU32At(file, record + 8, tableOffset);
        if (tagIs(file, record, "head")) head = tableOffset;
        else if (tagIs(file, record, "hhea")) hhea = tableOffset;
    }
    if (head == 0 || hhea == 0) return 1.0f;

    uint16_t unitsPerEm = 0;
    readU16At(file, head + kUnitsPerEmOffset, unitsPerEm);
    int16_t ascender = 0;
    if (!readI16At(file, hhea + kAscenderOffset, ascender)) return 1.0f;
    int32_t height = ascender;
    int16_t descender = 0;
    if (readI16At(file, hhea + kDescenderOffset, descender)) height -= descender;
    if (unitsPerEm == 0 || height <= 0) return 1.0f;

    const float ratio = static_cast<float>(height) / static_cast<float>(unitsPerEm);
    return (ratio >= kMinFontLineRatio && ratio <= kMaxFontLineRatio) ? ratio : 1.0f;
}

float readFontLineRatio(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return ttfLineRatio(bytes.data(), bytes.size());
}

}  // namespace varnu::ui
