#pragma once

// What a Dear ImGui frame drew, read back from its draw lists after ImGui::Render: the texts with
// their positions, colours and fonts, and the extent of the vertices of one colour.
//
// Texts are recovered from the glyph quads: each quad's texture coordinates name a glyph of some
// font in the atlas, and the glyphs that follow one another on one baseline, in one colour and
// font, at the advances the font gives them (blanks being advances without a quad) make one
// text. Leading blanks draw nothing and are not seen.
//
//   gui.endFrame();
//   const FrameRecord frame = recordFrame();
//   const DrawnText* label = frame.find("Build my assets");

#include <cfloat>
#include <string>
#include <vector>

#include <imgui.h>

namespace varnu::test {

struct DrawnText {
    std::string text;
    ImVec2 pos;          // where it was drawn (Dear ImGui floors the position it is given)
    ImU32 colour = 0;
    const ImFont* font = nullptr;  // the baked font drawn with
    float pixelSize = 0;           // the size that font was drawn at
    const ImDrawList* list = nullptr;
};

struct FrameRecord {
    std::vector<DrawnText> texts;
    /// The first text equal to `text`, or null.
    const DrawnText* find(const std::string& text) const;
    /// Every text equal to `text`, in drawing order.
    std::vector<const DrawnText*> findAll(const std::string& text) const;
    /// Whether a text that begins with `start` was drawn.
    bool hasTextStarting(const std::string& start) const;
    /// The colour of the first text equal to `text`; 0 when it was not drawn.
    ImU32 colourOf(const std::string& text) const;
};

/// The texts of the draw data of the frame just rendered.
FrameRecord recordFrame();

/// The box around every vertex of exactly `colour` in `list`; empty (count 0) when none.
struct VertexBounds {
    ImVec2 min{FLT_MAX, FLT_MAX};
    ImVec2 max{-FLT_MAX, -FLT_MAX};
    int count = 0;
};
VertexBounds boundsOfColour(const ImDrawList* list, ImU32 colour);

}  // namespace varnu::test
