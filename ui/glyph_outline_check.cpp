/*
 * Checks that the TrueType outlines of the given glyphs, and of every component they pull in, are
 * read only inside their own bytes of 'glyf'. glyphOutlinesFit runs one OutlineWalk over the
 * listed ids. fits finds each glyph's bytes through locaEntry and checks either a simple glyph's
 * flags, coordinates and contour starts, or a composite's component records, recursing one level
 * deeper for each component. Known memoises every glyph reached: a shared component is walked
 * once, a glyph met again while still Walking is a cycle, and a composite's depth and point total
 * are summed from its components and held to kMaxComponentDepth and kMaxOutlinePoints.
 */
#include "ui/glyph_outline_check.h"

#include <algorithm>

#include "ui/sfnt_fields.h"

namespace varnu::ui {

namespace {

using sfnt::i16At;
using sfnt::u16At;
using sfnt::u32At;

// A glyph starts with a signed contour count and four 16-bit bounds; endPtsOfContours follows at
// byte 10.
constexpr uint64_t kHeaderSize = 10;

// Simple glyph flags.
constexpr uint8_t kOnCurve = 1;
constexpr uint8_t kShortX = 2;
constexpr uint8_t kShortY = 4;
constexpr uint8_t kRepeat = 8;
constexpr uint8_t kSameOrPositiveX = 16;
constexpr uint8_t kSameOrPositiveY = 32;

// Component flags.
constexpr uint16_t kWordArguments = 0x0001;
constexpr uint16_t kArgumentsAreOffsets = 0x0002;
constexpr uint16_t kOneScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kTwoScales = 0x0040;
constexpr uint16_t kTwoByTwo = 0x0080;

/// What the walk knows of each glyph it has reached.
struct Known {
    // Walking marks a glyph on the current path of composites, so reaching it again means it
    // contains itself.
    enum class State : uint8_t { Unknown, Walking, Fits };
    State state = State::Unknown;
    uint32_t depth = 0;   // composites below it: 0 for a simple glyph
    uint32_t points = 0;  // its points, its components' included
};

class OutlineWalk {
public:
    // One Known per glyph id; fits checks the id against glyphCount before indexing.
    explicit OutlineWalk(const GlyphTables& tables) : tables_(tables), known_(tables.glyphCount) {}

    /// Whether glyph `id` fits when reached `level` composites deep.
    bool fits(uint32_t id, uint32_t level) {
        if (id >= tables_.glyphCount || level > kMaxComponentDepth) return false;
        Known& known = known_[id];
        if (known.state == Known::State::Walking) return false;  // a composite that holds itself
        if (known.state == Known::State::Unknown) {
            known.state = Known::State::Walking;
            if (!walk(id, level)) return false;  // left Walking: the file is refused anyway
            known_[id].state = Known::State::Fits;
        }
        // The depth is stored once, so a glyph first reached shallow is checked again at each
        // deeper level: a composite of depth 2 reached at level 1 needs 1 + 2 <=
        // kMaxComponentDepth.
        return level + known_[id].depth <= kMaxComponentDepth;
    }

private:
    bool glyphBytes(uint32_t id, ByteReader& glyph) const {
        uint64_t start = 0, end = 0;
        if (!locaEntry(tables_, id, start) || !locaEntry(tables_, uint64_t(id) + 1, end)) return false;
        // A glyph whose end lies before its start, or past the end of 'glyf', is refused.
        return end >= start && tables_.glyf.slice(start, end - start, glyph);
    }

    bool walk(uint32_t id, uint32_t level) {
        ByteReader glyph;
        if (!glyphBytes(id, glyph)) return false;
        if (glyph.size() == 0) return true;  // no outline: the loader reads nothing
        int16_t contours = 0;
        if (glyph.size() < kHeaderSize || !i16At(glyph, 0, contours)) return false;
        if (contours > 0) return simpleFits(glyph, static_cast<uint32_t>(contours), known_[id]);
        if (contours == 0) return true;
        // -1 marks a composite; any other negative count is refused.
        if (contours == -1) return compositeFits(glyph, id, level);
        return false;
    }

    static bool simpleFits(const ByteReader& glyph, uint32_t contours, Known& known) {
        const uint64_t endsAt = kHeaderSize;
        uint16_t lastEnd = 0, instructions = 0;
        // The last endPtsOfContours entry gives the point count; the instruction length follows
        // it. With 2 contours, the last end is at byte 12 and the length at 14.
        if (!u16At(glyph, endsAt + 2ull * (contours - 1), lastEnd) ||
            !u16At(glyph, endsAt + 2ull * contours, instructions)) {
            return false;
        }
        const uint32_t points = uint32_t(lastEnd) + 1;
        ByteReader data;
        if (!glyph.slice(endsAt + 2ull * contours + 2, glyph.size() - (endsAt + 2ull * contours + 2), data) ||
            !data.skip(instructions)) {
            return false;
        }
        std::vector<uint8_t> flags(points);
        uint8_t flag = 0, repeat = 0;
        // A flag with kRepeat is followed by a count byte and holds for that many more points:
        // flag 0x09 with count 3 fills 4 points from 2 bytes.
        for (uint32_t i = 0; i < points; ++i) {
            if (repeat == 0) {
                if (!data.readU8(flag)) return false;
                if ((flag & kRepeat) && !data.readU8(repeat)) return false;
            } else {
                --repeat;
            }
            flags[i] = flag;
        }
        uint64_t coordinates = 0;
        for (const uint8_t f : flags) {
            // A short coordinate takes 1 byte, a long one 2, and one flagged same-as-previous
            // without short takes 0.
            coordinates += (f & kShortX) ? 1 : (f & kSameOrPositiveX) ? 0 : 2;
            coordinates += (f & kShortY) ? 1 : (f & kSameOrPositiveY) ? 0 : 2;
        }
        // Only the total of x and y bytes is checked against what follows the flags.
        if (coordinates > data.remaining()) return false;
        if (!contoursStartInside(glyph, contours, flags)) return false;
        known.points = points;
        return true;
    }

    /// Follows the loader's pass over the points, contour by contour: a contour that starts off
    /// the curve makes it look at the point after the first, which must exist.
    static bool contoursStartInside(const ByteReader& glyph, uint32_t contours, const std::vector<uint8_t>& flags) {
        const uint64_t points = flags.size();
        uint64_t nextStart = 0;
        uint32_t contour = 0;
        for (uint64_t i = 0; i < points; ++i) {
            if (i != nextStart) continue;
            // A contour that starts off the curve needs a next point; when that one is on the
            // curve, it becomes the contour's start.
            if (!(flags[i] & kOnCurve)) {
                if (i + 1 >= points) return false;
                if (flags[i + 1] & kOnCurve) ++i;  // that point starts the contour instead
            }
            uint16_t end = 0;
            // A further contour start without a matching endPtsOfContours entry is refused.
            if (contour >= contours || !u16At(glyph, kHeaderSize + 2ull * contour, end)) return false;
            nextStart = uint64_t(end) + 1;
            ++contour;
        }
        return true;
    }

    bool compositeFits(const ByteReader& glyph, uint32_t id, uint32_t level) {
        ByteReader data;
        if (!glyph.slice(kHeaderSize, glyph.size() - kHeaderSize, data)) return false;
        uint32_t depth = 0;
        uint64_t points = 0;
        for (bool more = true; more;) {
            uint16_t flags = 0, component = 0;
            if (!data.readU16BE(flags) || !data.readU16BE(component)) return false;
            // Components placed by point numbers rather than offsets are refused.
            if (!(flags & kArgumentsAreOffsets)) return false;
            // Example: word arguments with two scales skip 4 + 4 = 8 bytes after the flags and the
            // glyph index.
            uint64_t rest = (flags & kWordArguments) ? 4 : 2;
            if (flags & kOneScale) rest += 2;
            else if (flags & kTwoScales) rest += 4;
            else if (flags & kTwoByTwo) rest += 8;
            if (!data.skip(rest)) return false;
            if (!fits(component, level + 1)) return false;
            // The composite is one deeper than its deepest component; points are summed and
            // checked after each component.
            depth = std::max(depth, known_[component].depth + 1);
            points += known_[component].points;
            if (points > kMaxOutlinePoints) return false;
            more = (flags & kMoreComponents) != 0;
        }
        known_[id].depth = depth;
        known_[id].points = static_cast<uint32_t>(points);
        return true;
    }

    const GlyphTables& tables_;
    std::vector<Known> known_;
};

}  // namespace

bool locaEntry(const GlyphTables& tables, uint64_t index, uint64_t& offset) {
    if (tables.longOffsets) {
        uint32_t value = 0;
        if (!u32At(tables.loca, 4 * index, value)) return false;
        offset = value;
    } else {
        uint16_t value = 0;
        if (!u16At(tables.loca, 2 * index, value)) return false;
        // Example: a short entry of 10 gives byte 20 in 'glyf'.
        offset = 2ull * value;  // short offsets count 16-bit words
    }
    return true;
}

bool glyphOutlinesFit(const GlyphTables& tables, const std::vector<uint32_t>& glyphs) {
    OutlineWalk walk(tables);
    // Each listed glyph is walked from level 0; the first one that fails ends the check, and an
    // empty list passes.
    return std::all_of(glyphs.begin(), glyphs.end(), [&walk](uint32_t id) { return walk.fits(id, 0); });
}

}  // namespace varnu::ui
