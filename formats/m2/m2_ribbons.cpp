/*
 * Reads the ribbon emitters of later-form M2 files; a vanilla file yields none.
 * readM2RibbonEmitters checks the pair, the count cap and that every 172-byte record fits, then
 * ribbonAt decodes each one. ribbonAt reads through an M2Fields over the whole file, clamps the
 * edge rate and lifetime, and reads five tracks with readM2TrackAt. Records whose bone is
 * 0xFFFFFFFF are dropped, so positions in model.ribbonEmitters need not match the file's.
 */
#include "formats/m2/m2_ribbons.h"

#include <utility>

#include "core/log_line.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

constexpr uint64_t kRibbonSize = 172;
constexpr uint32_t kNoBone = 0xFFFFFFFFu;

constexpr float kDefaultEdgesPerSecond = 15.0f;
constexpr float kMinEdgesPerSecond = 1.0f;
constexpr float kMaxEdgesPerSecond = 200.0f;
constexpr float kDefaultEdgeLifetime = 0.5f;
constexpr float kMinEdgeLifetime = 0.05f;
constexpr float kMaxEdgeLifetime = 10.0f;

// `value` when it lies in min..max, else `fallback`; a NaN takes the fallback too.
float within(float value, float min, float max, float fallback) {
    // A value outside the range takes the default, not the nearest bound: 300 edges per second
    // gives 15, not 200.
    return value >= min && value <= max ? value : fallback;
}

// The first uint16 of the list that the pair at `pairAt` names, else 0. The list's offset is
// used as it stands, 0 included.
int16_t firstIndexOf(const M2Fields& file, uint64_t pairAt) {
    const M2ArrayRef list = file.pair(pairAt);
    // Only the first two bytes are tested, so a list whose later elements pass the file's end
    // still gives its first index.
    if (list.count == 0 || !file.holds(list.offset, 2)) return 0;
    return file.i16(list.offset);
}

M2RibbonEmitter ribbonAt(const M2LoadContext& context, uint64_t at) {
    // The span is the whole file, so every field offset is `at` plus its place in the record.
    const M2Fields file(context.data);
    M2RibbonEmitter ribbon;
    ribbon.id = file.i32(at);
    ribbon.bone = file.u32(at + 4);
    ribbon.position = file.vec3(at + 8);
    ribbon.textureIndex = firstIndexOf(file, at + 20);
    ribbon.materialIndex = firstIndexOf(file, at + 28);
    readM2TrackAt(context, at + 36, ribbon.color, M2TrackKind::Vec3);
    readM2TrackAt(context, at + 56, ribbon.alpha, M2TrackKind::Fraction16);
    readM2TrackAt(context, at + 76, ribbon.heightAbove, M2TrackKind::Float);
    readM2TrackAt(context, at + 96, ribbon.heightBelow, M2TrackKind::Float);
    ribbon.edgesPerSecond = within(file.f32(at + 116), kMinEdgesPerSecond, kMaxEdgesPerSecond, kDefaultEdgesPerSecond);
    ribbon.edgeLifetime = within(file.f32(at + 120), kMinEdgeLifetime, kMaxEdgeLifetime, kDefaultEdgeLifetime);
    ribbon.gravity = file.f32(at + 124);
    const uint16_t rows = file.u16(at + 128);
    const uint16_t cols = file.u16(at + 130);
    ribbon.textureRows = rows == 0 ? 1 : rows;
    ribbon.textureCols = cols == 0 ? 1 : cols;
    readM2TrackAt(context, at + 152, ribbon.visibility, M2TrackKind::Flag8);
    return ribbon;
}

}  // namespace

void readM2RibbonEmitters(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kRibbonEmitters);
    if (context.vanilla() || !ref.present() || ref.count >= kM2MaxRibbonEmitters) return;
    if (!rangeFits(ref.offset, ref.count, kRibbonSize, context.data.size())) return;

    model.ribbonEmitters.reserve(ref.count);
    for (uint32_t i = 0; i < ref.count; ++i) {
        M2RibbonEmitter ribbon = ribbonAt(context, ref.offset + kRibbonSize * i);
        // Dropped ribbons still count toward the cap, and the log reports only the ribbons kept.
        if (ribbon.bone != kNoBone) model.ribbonEmitters.push_back(std::move(ribbon));
    }
    logLine(LogLevel::Debug, "  Ribbon emitters: ", model.ribbonEmitters.size());
}

}  // namespace varnu
