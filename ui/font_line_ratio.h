#pragma once

// The line ratio of a TrueType or OpenType font: (ascender - descender) / unitsPerEm of its
// first font, read from the 'hhea' and 'head' tables. `main` loads the game fonts with it as an
// extra size scale, so that a requested pixel size becomes the em size rather than the line
// height.
//
// What is read (all integers big-endian, offsets in bytes from the start of the file):
//
//   collection header (only when the file begins with 'ttcf' and has 16 bytes)
//     0    tag 'ttcf'; 12 (4): offset O of the first font's table directory
//   table directory at O (O = 0 for a plain font)
//     O+4 (2): number of tables; records follow at R = O + 12 + 16 * i
//   table record at R
//     R+0 (4): tag; R+8 (4): table offset from the start of the file
//   'head' table: +18 (2) unitsPerEm, unsigned
//   'hhea' table: +4 (2) ascender, signed; +6 (2) descender, signed (normally negative)
//
// Anything missing, damaged or out of the accepted range gives 1.0, the ratio of a font loaded
// without a scale. A later record with the same tag overrides an earlier one. The accepted range
// 0.5..3.0 holds every real text font; outside it the tables are taken to be nonsense.

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnu::ui {

/// Smallest and largest ratio taken from a file (both included).
constexpr float kMinFontLineRatio = 0.5f;
constexpr float kMaxFontLineRatio = 3.0f;

/// (ascender - descender) / unitsPerEm of the first font in `bytes`, or 1.0.
float ttfLineRatio(const uint8_t* bytes, size_t size);

/// ttfLineRatio of the whole file at `path`; 1.0 when it cannot be read.
float readFontLineRatio(const std::string& path);

}  // namespace varnu::ui
