// Widget ids, rectangle seeds and the pencil strokes of PaperUI.

#include <cmath>
#include <cstring>

#include "ui/paper_ui.h"

namespace varnu::ui {

namespace {

// The two FNV-1a constants: widgetId starts from the offset basis and multiplies by the prime
// after XOR-ing in each byte.
constexpr uint32_t kFnvOffsetBasis = 0x811c9dc5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr float kPi = 3.14159265358979f;

/// Truncation toward zero, kept inside the int range (coordinates far off screen included).
int32_t truncated(float value) {
    // NaN is the only value not equal to itself, so a NaN coordinate truncates to 0.
    if (!(value == value)) return 0;
    // 2147483647.0f rounds up to 2^31 as a float, so this catches every value the cast below could
    // not represent.
    if (value >= 2147483647.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

/// The published PCG hash (RXS-M-XS output) of a 32-bit value.
uint32_t pcgHash(uint32_t x) {
    // PCG's state step followed by its output permutation; strokePoints uses it to turn a seed and
    // point index into a random 16-bit offset.
    const uint32_t state = x * 747796405u + 2891336453u;
    const uint32_t word = ((state >> ((state >> 28) + 4u)) ^ state) * 277803737u;
    return (word >> 22) ^ word;
}

}  // namespace

uint32_t widgetId(const char* id) {
    uint32_t hash = kFnvOffsetBasis;
    // A null id hashes like the empty string, to the offset basis.
    if (id == nullptr) return hash;
    const size_t length = std::strlen(id);
    for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(id[i])) * kFnvPrime;
    // The 0 to 1 remap keeps 0 free to mean no widget.
    return (hash == 0 && length > 0) ? 1u : hash;
}

uint32_t rectSeed(ImVec2 min, ImVec2 max) {
    // Scaling by 4 before truncating gives quarter-pixel resolution: moving min.x from 10.0 to
    // 10.25 changes 40 to 41 and so the seed; negative ints wrap into uint32_t.
    const auto part = [](float v, uint32_t factor) { return static_cast<uint32_t>(truncated(4 * v)) * factor; };
    return part(min.x, 73856093u) ^ part(min.y, 19349663u) ^ part(max.x, 83492791u) ^ part(max.y, 2654435761u);
}

int strokePoints(uint32_t seed, ImVec2 p0, ImVec2 p1, float thickness, float wobble, float scale,
                 ImVec2 (&points)[kMaxStrokePoints]) {
    const ImVec2 d(p1.x - p0.x, p1.y - p0.y);
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    // The negated test also rejects a NaN length, so degenerate strokes draw nothing.
    if (!(length >= 0.5f)) return 0;
    const ImVec2 normal(-d.y / length, d.x / length);
    if (wobble <= 0) wobble = std::fmax(0.55f * thickness, 0.5f * scale);
    const float segmentLength = 14.0f * scale;
    int segments = truncated(length / segmentLength);
    if (segments < 2) segments = 2;
    if (segments > 28) segments = 28;
    for (int i = 0; i <= segments; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(segments);
        const float envelope = std::sin(kPi * t);
        const uint32_t h = pcgHash(seed * 131u + static_cast<uint32_t>(i));
        // (h & 0xFFFF) / 32767.5 - 1 spans -1..1; the sine envelope pins both ends to the straight
        // line and bulges the middle by up to wobble along the normal.
        const float offset = (static_cast<float>(h & 0xFFFFu) / 32767.5f - 1.0f) * envelope * wobble;
        points[i] = ImVec2(p0.x + t * d.x + normal.x * offset, p0.y + t * d.y + normal.y * offset);
    }
    return segments + 1;
}

void PaperUI::sketchLine(ImU32 colour, uint32_t seed, ImVec2 p0, ImVec2 p1, float thickness, float wobble) {
    ImVec2 points[kMaxStrokePoints];
    const int count = strokePoints(seed, p0, p1, thickness, wobble, scale, points);
    // Open polyline on the current list; nothing is drawn with no list or a too-short stroke.
    if (count > 0 && currentList != nullptr) currentList->AddPolyline(points, count, colour, 0, thickness);
}

void PaperUI::sketchRect(ImDrawList* list, ImU32 colour, uint32_t seed, ImVec2 min, ImVec2 max, float thickness,
                         float wobble) {
    // The caller's list is restored afterwards, so sketchRect draws on `list` without changing the
    // active layer.
    ImDrawList* const previous = currentList;
    currentList = list;
    // With wobble 0.9 and scale 1 each side runs 2.8 px past the corners; the four sides go
    // clockwise, each with its own seed.
    const float o = 2 * wobble + scale;  // overshoot past the corners
    sketchLine(colour, seed + 1, ImVec2(min.x - o, min.y), ImVec2(max.x + o, min.y), thickness, wobble);
    sketchLine(colour, seed + 2, ImVec2(max.x, min.y - o), ImVec2(max.x, max.y + o), thickness, wobble);
    sketchLine(colour, seed + 3, ImVec2(max.x + o, max.y), ImVec2(min.x - o, max.y), thickness, wobble);
    sketchLine(colour, seed + 4, ImVec2(min.x, max.y + o), ImVec2(min.x, min.y - o), thickness, wobble);
    currentList = previous;
}

void PaperUI::sketchUnderline(ImU32 colour, uint32_t seed, ImVec2 p0, ImVec2 p1, float thickness) {
    const float dx = p1.x - p0.x;
    // Wobble 0 lets strokePoints derive it from the thickness.
    sketchLine(colour, seed, p0, p1, thickness, 0);
    // A fainter second pass, shorter at both ends and a little lower.
    sketchLine(withAlpha(colour, 0x73), seed + 7919, ImVec2(p0.x + 0.12f * dx, p0.y + 1.6f * thickness),
               ImVec2(p1.x - 0.048f * dx, p1.y + 1.9f * thickness), 0.8f * thickness, 0);
}

}  // namespace varnu::ui
