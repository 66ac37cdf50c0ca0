#include "ui/font_line_ratio.h"

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "ui/sfnt_fields.h"

namespace varnu::ui {

namespace {

using sfnt::i16At;
using sfnt::tagAt;
using sfnt::u16At;
using sfnt::u32At;

constexpr size_t kDirectoryHeaderSize = 12;
constexpr size_t kTableRecordSize = 16;
constexpr uint64_t kUnitsPerEmOffset = 18;  // in 'head'
constexpr uint64_t kAscenderOffset = 4;     // in 'hhea'
constexpr uint64_t kDescenderOffset = 6;    // in 'hhea'

}  // namespace

float ttfLineRatio(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < kDirectoryHeaderSize) return 1.0f;
    const ByteReader file(bytes, size);

    // A collection is read through its first font; a shorter 'ttcf' file is taken as plain.
    uint64_t fontOffset = 0;
    if (size >= 16 && tagAt(file, 0, "ttcf")) {
        uint32_t first = 0;
        u32At(file, 12, first);
        fontOffset = first;
        if (!rangeFits(fontOffset, kDirectoryHeaderSize, 1, size)) return 1.0f;
    }

    uint16_t tableCount = 0;
    if (!u16At(file, fontOffset + 4, tableCount) || tableCount == 0) return 1.0f;
    uint64_t head = 0;
    uint64_t hhea = 0;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint64_t record = fontOffset + kDirectoryHeaderSize + kTableRecordSize * i;
        // Records only lie further out from here on, so the first one cut off ends the walk.
        if (!rangeFits(record, 4, 1, size)) break;
        uint32_t tableOffset = 0;  // a record cut off before its offset names no table
        u32At(file, record + 8, tableOffset);
        if (tagAt(file, record, "head")) head = tableOffset;
        else if (tagAt(file, record, "hhea")) hhea = tableOffset;
    }
    if (head == 0 || hhea == 0) return 1.0f;

    uint16_t unitsPerEm = 0;
    u16At(file, head + kUnitsPerEmOffset, unitsPerEm);
    int16_t ascender = 0;
    if (!i16At(file, hhea + kAscenderOffset, ascender)) return 1.0f;
    int32_t height = ascender;
    int16_t descender = 0;
    if (i16At(file, hhea + kDescenderOffset, descender)) height -= descender;
    if (unitsPerEm == 0 || height <= 0) return 1.0f;

    const float ratio = static_cast<float>(height) / static_cast<float>(unitsPerEm);
    return (ratio >= kMinFontLineRatio && ratio <= kMaxFontLineRatio) ? ratio : 1.0f;
}

float readFontLineRatio(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return ttfLineRatio(bytes.data(), bytes.size());
}

}  // namespace varnu::ui
