/*
 * Decodes an M2 file's particle emitter records into M2ParticleEmitter values, with record size
 * and track offsets chosen by file form. readM2ParticleEmitters checks the header pair, the count
 * cap and that the whole array fits, then calls emitterAt once per record. emitterAt reads the
 * plain fields with M2Fields and the ten Float tracks through the kFloatTracks table. Its lifetime
 * tracks are read from headers in the later form and built from three stored keys in the vanilla
 * form. A track reader reporting false marks the load's cut set with kM2CutTracks.
 */
#include "formats/m2/m2_particles.h"


#include "core/log_line.h"
#include "formats/m2/m2_lifetime_track.h"
#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_track_readers.h"

namespace varnu {

namespace {

constexpr uint64_t kLaterSize = 476;
constexpr uint64_t kVanillaSize = 504;

// Where each Float track's header lies in the record, later / vanilla.
struct FloatTrackAt {
    M2AnimationTrack M2ParticleEmitter::*track;
    uint64_t later;
    uint64_t vanilla;
};
// Member pointers let one loop serve both forms. Vanilla headers are 28 bytes apart, later ones
// mostly 20, so the columns drift: speed variation sits at 72 later and 80 vanilla.
constexpr FloatTrackAt kFloatTracks[] = {
    {&M2ParticleEmitter::emissionSpeed, 52, 52},
    {&M2ParticleEmitter::speedVariation, 72, 80},
    {&M2ParticleEmitter::verticalRange, 92, 108},
    {&M2ParticleEmitter::horizontalRange, 112, 136},
    {&M2ParticleEmitter::gravity, 132, 164},
    {&M2ParticleEmitter::lifespan, 152, 192},
    {&M2ParticleEmitter::emissionRate, 176, 220},
    {&M2ParticleEmitter::emissionAreaLength, 200, 248},
    {&M2ParticleEmitter::emissionAreaWidth, 220, 276},
    {&M2ParticleEmitter::zSource, 240, 304},
};

constexpr uint64_t kLaterColorTrack = 260;
constexpr uint64_t kLaterAlphaTrack = 276;
constexpr uint64_t kLaterScaleTrack = 292;

constexpr uint64_t kVanillaMidpoint = 332;
constexpr uint64_t kVanillaColors = 336;
constexpr uint64_t kVanillaScales = 348;
constexpr float kDefaultMidpoint = 0.5f;
constexpr float kVisibleAlpha = 0.01f;
constexpr float kMinScale = 0.001f;
constexpr float kMaxScale = 100.0f;

// A stored 0 becomes 1; any other value is kept.
uint16_t atLeastOne(uint16_t v) { return v == 0 ? 1 : v; }

// The three keys of a vanilla emitter, taken as its lifetime tracks. The comparisons are written
// so that a NaN counts as out of range too.
void buildVanillaLifetime(const M2Fields& record, M2ParticleEmitter& emitter) {
    float midpoint = record.f32(kVanillaMidpoint);
    // A NaN, 1.5 or -0.2 all give 0.5.
    if (!(midpoint >= 0.0f && midpoint <= 1.0f)) midpoint = kDefaultMidpoint;
    for (M2LifetimeTrack* track : {&emitter.color, &emitter.alpha, &emitter.scale}) {
        track->times = {0.0f, midpoint, 1.0f};
    }

    bool visible = false;
    for (uint64_t k = 0; k < 3; ++k) {
        const uint32_t c = record.u32(kVanillaColors + 4 * k);
        // Each word holds alpha in the top byte, then red, green and blue. For example, 0x80FF4000
        // gives colour (1.0, 64/255 ≈ 0.251, 0) and alpha 128/255 ≈ 0.502.
        emitter.color.vec3Values.push_back({static_cast<float>((c >> 16) & 255) / 255.0f,
                                            static_cast<float>((c >> 8) & 255) / 255.0f,
                                            static_cast<float>(c & 255) / 255.0f});
        const float alpha = static_cast<float>(c >> 24) / 255.0f;
        emitter.alpha.floatValues.push_back(alpha);
        if (alpha > kVisibleAlpha) visible = true;
    }
    // Only the alphas are replaced; the colour keys pushed above stay. Top bytes 0, 2 and 1 give
    // alphas of at most 2/255 ≈ 0.008, hence (1, 1, 0).
    if (!visible) emitter.alpha.floatValues = {1.0f, 1.0f, 0.0f};

    for (uint64_t k = 0; k < 3; ++k) {
        const float scale = record.f32(kVanillaScales + 4 * k);
        // A NaN, a 0 or a scale of 150 gives 1.
        emitter.scale.floatValues.push_back(scale >= kMinScale && scale <= kMaxScale ? scale : 1.0f);
    }
}

M2ParticleEmitter emitterAt(const M2LoadContext& context, uint64_t at, uint64_t size) {
    const M2Fields record(context.data.data() + at, static_cast<size_t>(size));
    M2ParticleEmitter emitter;
    emitter.id = record.i32(0);
    emitter.flags = record.u32(4);
    emitter.position = record.vec3(8);
    emitter.bone = record.u16(20);
    emitter.texture = record.u16(22);
    emitter.blendingType = record.u8(40);
    emitter.emitterType = record.u8(41);
    emitter.textureTileRotation = record.i16(46);
    emitter.textureRows = atLeastOne(record.u16(48));
    emitter.textureCols = atLeastOne(record.u16(50));

    // The emitter record lies inside the file (the caller checked), so its track headers do too.
    bool whole = true;
    for (const FloatTrackAt& field : kFloatTracks) {
        M2AnimationTrack& track = emitter.*field.track;
        // `&=` on a bool does not short-circuit, so every track is still read after one fails.
        whole &= context.vanilla()
                     ? readVanillaFloatTrack(context.data, at, field.vanilla, track, context.budget)
                     : readLaterFloatTrack(context.data, at, field.later, track, context.sequenceFlags, context.budget);
    }
    if (context.vanilla()) {
        buildVanillaLifetime(record, emitter);
    } else {
        whole &= readLifetimeTrack(context.data, at + kLaterColorTrack, emitter.color, M2LifetimeTrackKind::Color);
        whole &= readLifetimeTrack(context.data, at + kLaterAlphaTrack, emitter.alpha, M2LifetimeTrackKind::Alpha);
        whole &= readLifetimeTrack(context.data, at + kLaterScaleTrack, emitter.scale, M2LifetimeTrackKind::Scale);
    }
    // At most one note per emitter, however many tracks fell short.
    if (!whole) context.cut.note(kM2CutTracks);
    return emitter;
}

}  // namespace

void readM2ParticleEmitters(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kParticleEmitters);
    const uint64_t size = context.vanilla() ? kVanillaSize : kLaterSize;
    // The size is picked first, so rangeFits tests records of this form: 3 vanilla emitters need
    // offset + 1512 bytes.
    if (!ref.present() || ref.count >= kM2MaxParticleEmitters) return;
    if (!rangeFits(ref.offset, ref.count, size, context.data.size())) return;

    model.particleEmitters.reserve(ref.count);
    for (uint32_t i = 0; i < ref.count; ++i) {
        // `size` is 64-bit, so the record offset cannot wrap.
        model.particleEmitters.push_back(emitterAt(context, ref.offset + size * i, size));
    }
    logLine(LogLevel::Debug, "  Particle emitters: ", model.particleEmitters.size());
}

}  // namespace varnu
