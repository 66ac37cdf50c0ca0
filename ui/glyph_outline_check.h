#pragma once

// Whether the glyph outlines a font file gives Dear ImGui's loader can be read inside their own
// bytes. The loader (stb_truetype) reads an outline wherever its counts and flags lead, with no
// bounds: a damaged glyph makes it read past the font's buffer, or past the point array it made
// for the glyph, in the window's process. This walk reads every outline as the loader does and
// refuses the file where the loader would read outside.
//
// 'glyf' glyph i lies at loca[i] .. loca[i + 1] of the table (an equal pair: no outline, which
// the loader does not read). Integers big-endian. Checked, within the glyph's bytes:
//   - the 10-byte header: number of contours and bounding box;
//   - a simple glyph (contours > 0): the contour ends, the instruction length and instructions,
//     one flag byte per point (with its repeat count when flag 8 is set; the point count is one
//     more than the last contour end), then the x and y coordinates, one byte where flag 2
//     (x) or 4 (y) is set, none where instead flag 16 (x) or 32 (y) says "same as before", else
//     two. A contour whose first point is off the curve must not be the glyph's last point: the
//     loader would look at a point after it;
//   - a composite glyph (contours -1): each component's flags and glyph id, its offsets (two
//     bytes each with flag 1, else one; flag 2 must be set, as the loader takes the offsets as
//     such) and its scale (flag 8: one value, 64: two, 128: four, two bytes each), while flag 32
//     says another follows; every component's glyph below the glyph count, components nested at
//     most kMaxComponentDepth deep (a loop never ends), and kMaxOutlinePoints points at most in
//     all, as 'maxp' counts a composite's points in 16 bits (a composite of composites can
//     otherwise multiply its points past any memory);
//   - no other count of contours (the loader stops on an assertion).

#include <cstdint>
#include <vector>

#include "core/byte_reader.h"

namespace varnu::ui {

/// The glyph tables of a font, as the file check found them.
struct GlyphTables {
    ByteReader loca;
    ByteReader glyf;
    bool longOffsets = false;  // 'head' indexToLocFormat 1: 32-bit offsets; else 16-bit halves
    uint32_t glyphCount = 0;   // 'loca' holds one offset more, checked in ascending order
};

/// Where glyph `index`'s bytes start in 'glyf', as 'loca' gives it (index glyphCount: where the
/// last glyph's bytes end); false when that entry lies outside 'loca'.
bool locaEntry(const GlyphTables& tables, uint64_t index, uint64_t& offset);

/// Composites nest no deeper than this: more than any real font does; a loop goes past it.
constexpr uint32_t kMaxComponentDepth = 16;
/// The most points one glyph may have in all, its components' included.
constexpr uint32_t kMaxOutlinePoints = 0xFFFF;

/// True when the outline of every glyph in `glyphs`, and of every glyph their composites use,
/// passes the checks above. `tables.loca` must already be known to hold glyphCount + 1 offsets
/// in ascending order, none past 'glyf'.
bool glyphOutlinesFit(const GlyphTables& tables, const std::vector<uint32_t>& glyphs);

}  // namespace varnu::ui
