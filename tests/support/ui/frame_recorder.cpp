/*
 * Recovers the texts of a rendered Dear ImGui frame from its draw lists. glyphsByUv indexes every
 * visible atlas glyph by its texture rectangle. recordList scans each list's indices for quads and
 * matches their corners to glyphs. placeGlyph works out the scale and pen position each glyph was
 * drawn at, and continues decides whether a glyph extends the open text, adding blanks for gaps of
 * whole space advances, or starts a new one. recordFrame needs ImGui::Render to have run, and the
 * lookups on FrameRecord search its texts in drawing order.
 */
#include "tests/support/ui/frame_recorder.h"

#include <cmath>
#include <map>
#include <tuple>

#include "ui/text_field.h"

namespace varnu::test {

namespace {

constexpr float kTolerance = 0.05f;  // pixels; the pen position is summed glyph by glyph in float

struct GlyphRef {
    const ImFont* font;
    const ImFontGlyph* glyph;
};
using UvKey = std::tuple<float, float, float, float>;

// Invisible glyphs, such as the blank, draw no quad, so they are left out; when two glyphs share a
// rectangle, emplace keeps the first found.
std::map<UvKey, GlyphRef> glyphsByUv() {
    std::map<UvKey, GlyphRef> glyphs;
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    for (const ImFont* font : atlas.Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Visible) glyphs.emplace(UvKey{glyph.U0, glyph.V0, glyph.U1, glyph.V1}, GlyphRef{font, &glyph});
        }
    }
    return glyphs;
}

/// One glyph quad found in a list, with the pen position it was drawn from.
struct Placed {
    GlyphRef ref;
    float scale;
    ImVec2 pen;
    ImU32 colour;
};

// a and c are the quad's opposite corners. The match is exact, since drawn quads carry the atlas's
// texture coordinates unchanged. The scale comes from the width, or from the height when the glyph
// has no width, and stays 0 when it has neither. For example, X0 = 1 and X1 = 9 drawn from x 101
// to 117 gives scale 2 and pen x 99.
bool placeGlyph(const ImDrawVert& a, const ImDrawVert& c, const std::map<UvKey, GlyphRef>& glyphs, Placed& out) {
    const auto found = glyphs.find(UvKey{a.uv.x, a.uv.y, c.uv.x, c.uv.y});
    if (found == glyphs.end()) return false;
    const ImFontGlyph& g = *found->second.glyph;
    float scale = 0;
    if (g.X1 > g.X0) scale = (c.pos.x - a.pos.x) / (g.X1 - g.X0);
    else if (g.Y1 > g.Y0) scale = (c.pos.y - a.pos.y) / (g.Y1 - g.Y0);
    out = Placed{found->second, scale, ImVec2(a.pos.x - g.X0 * scale, a.pos.y - g.Y0 * scale), a.col};
    return true;
}

/// Appends the glyph to the open text when it continues it (blanks between included).
bool continues(DrawnText& text, const Placed& last, const Placed& next, const ImDrawList* list) {
    // Another list, font, colour, scale or baseline always starts a new text.
    if (text.list != list || next.ref.font != last.ref.font || next.colour != last.colour ||
        std::fabs(next.scale - last.scale) > 1e-4f || std::fabs(next.pen.y - last.pen.y) > kTolerance) {
        return false;
    }
    // The gap is how far the next pen lies past where the last glyph's advance ended.
    const float gap = next.pen.x - (last.pen.x + last.ref.glyph->AdvanceX * last.scale);
    if (std::fabs(gap) <= kTolerance) return true;
    const float space = next.ref.font->GetCharAdvance(' ') * next.scale;
    if (space <= 0 || gap < 0) return false;
    // With 4-pixel spaces, a gap of 8.02 rounds to 2 blanks and is off by 0.02, within 0.1, so two
    // blanks are added. A gap of 6 rounds to 2 but is off by 2, so it ends the text.
    const float blanks = std::round(gap / space);
    if (blanks < 1 || std::fabs(gap - blanks * space) > kTolerance * blanks) return false;
    text.text.append(static_cast<size_t>(blanks), ' ');
    return true;
}

void recordList(const ImDrawList* list, const std::map<UvKey, GlyphRef>& glyphs, FrameRecord& record) {
    bool open = false;
    Placed last{};
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        // Callback commands carry no vertices to read.
        if (cmd.UserCallback != nullptr) continue;
        // Each step looks at one triangle and its successor. A glyph quad repeats its first and
        // third indices in the second triangle, which the check below requires, and six indices
        // must be left to read.
        for (unsigned int e = 0; e + 6 <= cmd.ElemCount; e += 3) {
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + e;
            // Indices are relative to the command's VtxOffset.
            const ImDrawVert& a = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[0])];
            const ImDrawVert& c = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[2])];
            Placed placed;
            if (idx[3] != idx[0] || idx[4] != idx[2] || !placeGlyph(a, c, glyphs, placed)) continue;
            // `open` lasts across the list's commands, so a text can run over several draw
            // commands.
            if (!open || !continues(record.texts.back(), last, placed, list)) {
                DrawnText text;
                text.pos = placed.pen;
                text.colour = placed.colour;
                text.font = placed.ref.font;
                // The font's baked size times the scale it was drawn at.
                text.pixelSize = placed.ref.font->FontSize * placed.scale;
                text.list = list;
                record.texts.push_back(std::move(text));
                open = true;
            }
            ui::appendUtf8(record.texts.back().text, placed.ref.glyph->Codepoint);
            last = placed;
            e += 3;  // the quad's second triangle
        }
    }
}

}  // namespace

const DrawnText* FrameRecord::find(const std::string& text) const {
    for (const DrawnText& drawn : texts) {
        if (drawn.text == text) return &drawn;
    }
    return nullptr;
}

std::vector<const DrawnText*> FrameRecord::findAll(const std::string& text) const {
    std::vector<const DrawnText*> found;
    for (const DrawnText& drawn : texts) {
        if (drawn.text == text) found.push_back(&drawn);
    }
    return found;
}

bool FrameRecord::hasTextStarting(const std::string& start) const {
    for (const DrawnText& drawn : texts) {
        // An empty start matches any text; no texts gives false.
        if (drawn.text.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

ImU32 FrameRecord::colourOf(const std::string& text) const {
    const DrawnText* drawn = find(text);
    // A text drawn in colour 0 also gives 0.
    return drawn ? drawn->colour : 0;
}

FrameRecord recordFrame() {
    FrameRecord record;
    const ImDrawData* data = ImGui::GetDrawData();
    // No frame has been rendered yet, so the record stays empty.
    if (data == nullptr) return record;
    // Built once and shared by every list of the frame.
    const std::map<UvKey, GlyphRef> glyphs = glyphsByUv();
    for (int i = 0; i < data->CmdListsCount; ++i) recordList(data->CmdLists[i], glyphs, record);
    return record;
}

VertexBounds boundsOfColour(const ImDrawList* list, ImU32 colour) {
    VertexBounds bounds;
    for (const ImDrawVert& v : list->VtxBuffer) {
        if (v.col != colour) continue;
        // The FLT_MAX starting values let the first matching vertex set both corners; with no
        // match the box stays inverted and count stays 0.
        bounds.min = ImVec2(std::fmin(bounds.min.x, v.pos.x), std::fmin(bounds.min.y, v.pos.y));
        bounds.max = ImVec2(std::fmax(bounds.max.x, v.pos.x), std::fmax(bounds.max.y, v.pos.y));
        ++bounds.count;
    }
    return bounds;
}

}  // namespace varnu::test
