#pragma once

// Whether a TrueType or OpenType file can be handed to Dear ImGui's font loader. That loader
// (stb_truetype) trusts the file: it asserts on a file it does not recognise and reads wherever
// the tables point. The game fonts come from the output tree, so before loading, this check
// refuses a file whose directory or core tables would lead the loader outside the data.
//
// Checked (integers big-endian):
//   - the signature: 00 01 00 00, 'true', 'OTTO', 'typ1' or '1' 0 0 0 for a plain font; 'ttcf'
//     version 1 or 2 with at least one font for a collection, whose first font is checked;
//   - every table record of the directory, and every table, inside the file;
//   - the tables the loader cannot do without: 'cmap', 'head' (54 bytes), 'hhea' (36 bytes),
//     'hmtx', 'glyf' and 'loca', and 'maxp' of at least 6 bytes when there is one. Fonts of
//     'CFF ' outlines are refused: the loader reads those through a window of 512 MiB from the
//     table's start, whatever the file's size;
//   - a line height above 0 and at least one long horizontal metric in 'hhea'; 'hmtx' long enough
//     for every glyph 'maxp' counts; 'loca' long enough for them, in ascending order, each offset
//     inside 'glyf';
//   - the Unicode subtable of 'cmap' the loader chooses, looked up as the loader does for each
//     code point the window loads (U+0020 to U+00FF): a format it reads (0, 4, 6, 12, 13), every
//     read inside 'cmap', every glyph found below the glyph count, and at least one glyph found
//     (Dear ImGui stops on an assertion when a font yields no glyph at all);
//   - the outlines of those glyphs, and of the glyphs their composites are made of, each read
//     inside its own bytes as the loader reads it (glyph_outline_check.h).

#include <cstddef>
#include <cstdint>

namespace varnu::ui {

/// True when the font file passes the checks above.
bool isLoadableFontFile(const uint8_t* bytes, size_t size);

}  // namespace varnu::ui
