#include "ui/font_file_check.h"

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "ui/glyph_outline_check.h"
#include "ui/sfnt_fields.h"

namespace varnu::ui {

namespace {

using sfnt::tagAt;
using sfnt::u16At;
using sfnt::u32At;

constexpr uint64_t kDirectoryHeaderSize = 12;
constexpr uint64_t kTableRecordSize = 16;
constexpr uint64_t kMinHeadSize = 54;  // the loader reads indexToLocFormat at 50
constexpr uint64_t kMinHheaSize = 36;  // numberOfHMetrics at 34
constexpr uint64_t kMinMaxpSize = 6;   // numGlyphs at 4
constexpr uint64_t kCmapRecordSize = 8;
// The code points the window's fonts are loaded with: Dear ImGui's default glyph ranges.
constexpr uint32_t kFirstLoadedCodePoint = 0x20;
constexpr uint32_t kLastLoadedCodePoint = 0xFF;

struct Table {
    uint64_t offset = 0;
    uint64_t length = 0;
};

bool isFontSignature(const ByteReader& file, uint64_t offset) {
    static const char* const kSignatures[] = {"\x00\x01\x00\x00", "true", "OTTO", "typ1", "1\x00\x00\x00"};
    for (const char* signature : kSignatures) {
        if (tagAt(file, offset, signature)) return true;
    }
    return false;
}

/// Where the first font's table directory starts, or false for a file that is no font.
bool firstFontOffset(const ByteReader& file, uint64_t& offset) {
    offset = 0;
    if (isFontSignature(file, 0)) return true;
    if (!tagAt(file, 0, "ttcf")) return false;
    uint32_t version = 0;
    uint32_t fonts = 0;
    uint32_t first = 0;
    if (!u32At(file, 4, version) || !u32At(file, 8, fonts) || !u32At(file, 12, first)) return false;
    if ((version != 0x00010000 && version != 0x00020000) || fonts == 0 || fonts > 0x7FFFFFFF) return false;
    offset = first;
    return true;
}

/// The table directory of the font at `font`, every table inside the file.
bool readDirectory(const ByteReader& file, uint64_t font, std::map<std::string, Table>& tables) {
    uint16_t count = 0;
    if (!u16At(file, font + 4, count)) return false;
    if (!rangeFits(font + kDirectoryHeaderSize, count, kTableRecordSize, file.size())) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t record = font + kDirectoryHeaderSize + kTableRecordSize * i;
        uint32_t offset = 0;
        uint32_t length = 0;
        u32At(file, record + 8, offset);
        u32At(file, record + 12, length);
        if (!rangeFits(offset, length, 1, file.size())) return false;
        const std::string tag(reinterpret_cast<const char*>(file.data() + record), 4);
        if (tables.count(tag) == 0) tables[tag] = Table{offset, length};  // the loader takes the first
    }
    // The loader takes a table at offset 0 for a missing one.
    for (auto it = tables.begin(); it != tables.end();) it = it->second.offset == 0 ? tables.erase(it) : std::next(it);
    return true;
}

bool u16In(const ByteReader& table, uint64_t offset, uint32_t& out) {
    uint16_t value = 0;
    if (!u16At(table, offset, value)) return false;
    out = value;
    return true;
}

/// The subtable the loader reads: the last encoding record for Unicode (platform 0, or
/// platform 3 with encoding 1 or 10). Its offset counts from the start of 'cmap'.
bool chooseSubtable(const ByteReader& cmap, uint64_t& subtable) {
    uint16_t records = 0;
    if (!u16At(cmap, 2, records) || !rangeFits(4, records, kCmapRecordSize, cmap.size())) return false;
    bool found = false;
    for (uint32_t i = 0; i < records; ++i) {
        const uint64_t record = 4 + kCmapRecordSize * i;
        uint16_t platform = 0;
        uint16_t encoding = 0;
        uint32_t offset = 0;
        u16At(cmap, record, platform);
        u16At(cmap, record + 2, encoding);
        u32At(cmap, record + 4, offset);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
            subtable = offset;
            found = true;
        }
    }
    return found;
}

/// Format 4 as the loader looks a code point up: a binary search steered by the subtable's own
/// searchRange, entrySelector and rangeShift, every read kept inside 'cmap'.
bool lookupFormat4(const ByteReader& cmap, uint64_t map, uint32_t c, uint32_t& glyph) {
    uint32_t segCountX2 = 0, searchRange = 0, entrySelector = 0, rangeShift = 0;
    if (!u16In(cmap, map + 6, segCountX2) || !u16In(cmap, map + 8, searchRange) ||
        !u16In(cmap, map + 10, entrySelector) || !u16In(cmap, map + 12, rangeShift)) {
        return false;
    }
    const uint64_t segCount = segCountX2 >> 1;
    searchRange >>= 1;
    rangeShift >>= 1;
    const uint64_t endCount = map + 14;
    uint64_t search = endCount;
    uint32_t value = 0;
    if (!u16In(cmap, search + rangeShift * 2, value)) return false;
    if (c >= value) search += rangeShift * 2;
    search -= 2;
    while (entrySelector) {
        searchRange >>= 1;
        if (!u16In(cmap, search + searchRange * 2, value)) return false;
        if (c > value) search += searchRange * 2;
        --entrySelector;
    }
    search += 2;
    const uint64_t item = ((search - endCount) >> 1) & 0xFFFF;  // the loader keeps it in 16 bits
    uint32_t start = 0, last = 0, rangeOffset = 0;
    if (!u16In(cmap, map + 14 + segCount * 2 + 2 + 2 * item, start) || !u16In(cmap, endCount + 2 * item, last)) {
        return false;
    }
    // A search that ends on a segment below the code point (its own fields misstate the
    // segments) stops the loader on an assertion, or, built without assertions, maps the code
    // point through that segment all the same.
    if (c > last) return false;
    glyph = 0;
    if (c < start) return true;
    const uint64_t rangeOffsetAt = map + 14 + segCount * 6 + 2 + 2 * item;
    if (!u16In(cmap, rangeOffsetAt, rangeOffset)) return false;
    if (rangeOffset == 0) {
        uint32_t delta = 0;
        if (!u16In(cmap, map + 14 + segCount * 4 + 2 + 2 * item, delta)) return false;
        glyph = (c + delta) & 0xFFFF;
        return true;
    }
    return u16In(cmap, rangeOffsetAt + rangeOffset + (c - start) * 2, glyph);
}

/// Formats 12 and 13: groups of code points, binary-searched as the loader does.
bool lookupGroups(const ByteReader& cmap, uint64_t map, uint32_t format, uint32_t c, uint32_t& glyph) {
    uint32_t groups = 0;
    if (!u32At(cmap, map + 12, groups) || !rangeFits(map + 16, groups, 12, cmap.size())) return false;
    glyph = 0;
    uint64_t low = 0;
    uint64_t high = groups;
    while (low < high) {
        const uint64_t mid = low + ((high - low) >> 1);
        uint32_t first = 0, last = 0;
        u32At(cmap, map + 16 + 12 * mid, first);
        u32At(cmap, map + 20 + 12 * mid, last);
        if (c < first) {
            high = mid;
        } else if (c > last) {
            low = mid + 1;
        } else {
            uint32_t startGlyph = 0;
            u32At(cmap, map + 24 + 12 * mid, startGlyph);
            glyph = format == 12 ? startGlyph + (c - first) : startGlyph;
            return true;
        }
    }
    return true;
}

/// The glyph index the loader finds for `c`; false for a subtable it cannot read (its other
/// formats stop it with an assertion) or whose reads would leave 'cmap'.
bool lookupGlyph(const ByteReader& cmap, uint64_t map, uint32_t c, uint32_t& glyph) {
    uint32_t format = 0;
    if (!u16In(cmap, map, format)) return false;
    switch (format) {
        case 0: {
            uint32_t length = 0;
            if (!u16In(cmap, map + 2, length)) return false;
            glyph = 0;
            if (c + 6 >= length) return true;
            ByteReader byte;
            uint8_t value = 0;
            if (!cmap.slice(map + 6 + c, 1, byte) || !byte.readU8(value)) return false;
            glyph = value;
            return true;
        }
        case 4:
            return lookupFormat4(cmap, map, c, glyph);
        case 6: {
            uint32_t first = 0, count = 0;
            if (!u16In(cmap, map + 6, first) || !u16In(cmap, map + 8, count)) return false;
            glyph = 0;
            if (c < first || c >= first + count) return true;
            return u16In(cmap, map + 10 + (c - first) * 2, glyph);
        }
        case 12:
        case 13:
            return lookupGroups(cmap, map, format, c, glyph);
        default:
            return false;
    }
}

/// The code points the loader looks up all lead to glyphs that exist, and some to one that is
/// not the missing glyph: a font without any would leave Dear ImGui with no glyph at all. The
/// glyphs found, which the loader then draws, go into `loaded` (the missing glyph it passes over).
bool cmapFits(const ByteReader& file, const Table& table, uint32_t glyphs, std::vector<uint32_t>& loaded) {
    ByteReader cmap;
    uint64_t subtable = 0;
    if (!file.slice(table.offset, table.length, cmap) || !chooseSubtable(cmap, subtable)) return false;
    for (uint32_t c = kFirstLoadedCodePoint; c <= kLastLoadedCodePoint; ++c) {
        uint32_t glyph = 0;
        if (!lookupGlyph(cmap, subtable, c, glyph) || glyph >= glyphs) return false;
        if (glyph != 0) loaded.push_back(glyph);
    }
    return !loaded.empty();
}

/// loca holds one offset more than there are glyphs, in ascending order, each inside glyf.
bool locaFits(const GlyphTables& outlines) {
    uint64_t previous = 0;
    for (uint64_t i = 0; i <= outlines.glyphCount; ++i) {
        uint64_t value = 0;
        if (!locaEntry(outlines, i, value) || value > outlines.glyf.size() || value < previous) return false;
        previous = value;
    }
    return true;
}

}  // namespace

bool isLoadableFontFile(const uint8_t* bytes, size_t size) {
    const ByteReader file(bytes, size);
    uint64_t font = 0;
    if (!firstFontOffset(file, font)) return false;
    std::map<std::string, Table> tables;
    if (!readDirectory(file, font, tables)) return false;
    for (const char* required : {"cmap", "head", "hhea", "hmtx"}) {
        if (tables.count(required) == 0) return false;
    }
    const Table& head = tables["head"];
    const Table& hhea = tables["hhea"];
    if (head.length < kMinHeadSize || hhea.length < kMinHheaSize) return false;

    uint16_t ascender = 0;
    uint16_t descender = 0;
    uint16_t longMetrics = 0;
    u16At(file, hhea.offset + 4, ascender);
    u16At(file, hhea.offset + 6, descender);
    u16At(file, hhea.offset + 34, longMetrics);
    // The loader divides by the line height and indexes metrics from the last long one.
    if (int32_t(int16_t(ascender)) - int16_t(descender) <= 0 || longMetrics == 0) return false;

    // The loader reads the glyph count wherever a 'maxp' table stands, and assumes 65535
    // glyphs without one.
    uint16_t maxpGlyphs = 0;
    const bool hasMaxp = tables.count("maxp") != 0;
    if (hasMaxp && (tables["maxp"].length < kMinMaxpSize || !u16At(file, tables["maxp"].offset + 4, maxpGlyphs))) {
        return false;
    }
    const uint32_t glyphs = hasMaxp ? maxpGlyphs : 0xFFFF;
    const uint64_t shortMetrics = glyphs > longMetrics ? glyphs - longMetrics : 0;
    if (tables["hmtx"].length < 4ull * longMetrics + 2 * shortMetrics) return false;
    std::vector<uint32_t> loaded;
    if (!cmapFits(file, tables["cmap"], glyphs, loaded)) return false;

    // Only TrueType outlines: the loader reads 'CFF ' outlines through a window of 512 MiB from
    // the table's start, whatever the file's size, so a damaged one is read far past its bytes.
    if (!tables.count("glyf") || !tables.count("loca")) return false;
    uint16_t indexToLocFormat = 0;
    u16At(file, head.offset + 50, indexToLocFormat);
    GlyphTables outlines;
    outlines.longOffsets = indexToLocFormat != 0;
    outlines.glyphCount = glyphs;
    if (!file.slice(tables["loca"].offset, tables["loca"].length, outlines.loca) ||
        !file.slice(tables["glyf"].offset, tables["glyf"].length, outlines.glyf) || !locaFits(outlines)) {
        return false;
    }
    return glyphOutlinesFit(outlines, loaded);
}

}  // namespace varnu::ui
