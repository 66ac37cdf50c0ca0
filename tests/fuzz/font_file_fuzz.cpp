// isLoadableFontFile over any bytes: the check that stands before Dear ImGui's font loader reads
// fonts from the output tree, so it must itself read any bytes safely. And what it lets through,
// the loader must read inside the file: for such input the target reads the font as Dear
// ImGui's loader does (stb_truetype, built here with the target's sanitizers) for the code points
// the window loads: the font's directory and metrics, the glyph of each code point, its box,
// its advance and its outline, composites included. Rasterizing is left out: it reads only the
// outline already read, and a damaged box may ask for any amount of memory, which the window
// meets by building each font in a child process first (platform_fonts.cpp).

#include <cstdlib>
#include <cstring>

// The loader moves and scales a composite's components in floating point and stores them in
// 16 bits; a damaged transform leaves that range, which is the loader's arithmetic, not a read
// outside the font, and which the window's build meets as a wrong coordinate.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("float-cast-overflow"))), apply_to = function)
#endif
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <imstb_truetype.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include "tests/fuzz/fuzz_input.h"
#include "ui/font_file_check.h"

namespace {

// The window's fonts are loaded with Dear ImGui's default glyph ranges.
constexpr int kFirstLoadedCodePoint = 0x20;
constexpr int kLastLoadedCodePoint = 0xFF;

void readAsTheLoaderDoes(const unsigned char* font) {
    const int offset = stbtt_GetFontOffsetForIndex(font, 0);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, font, offset)) return;
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    for (int c = kFirstLoadedCodePoint; c <= kLastLoadedCodePoint; ++c) {
        const int glyph = stbtt_FindGlyphIndex(&info, c);
        if (glyph == 0) continue;  // as Dear ImGui passes over the missing glyph
        int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
        stbtt_GetGlyphBox(&info, glyph, &x0, &y0, &x1, &y1);
        stbtt_vertex* vertices = nullptr;
        stbtt_GetGlyphShape(&info, glyph, &vertices);
        stbtt_FreeShape(&info, vertices);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    if (!varnu::ui::isLoadableFontFile(input.bytes.data(), input.bytes.size())) return 0;
    // A buffer of exactly the file's size, so that a read past its end is caught.
    unsigned char* font = static_cast<unsigned char*>(std::malloc(input.bytes.size()));
    if (font == nullptr) return 0;
    std::memcpy(font, input.bytes.data(), input.bytes.size());
    readAsTheLoaderDoes(font);
    std::free(font);
    return 0;
}
