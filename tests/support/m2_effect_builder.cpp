/*
 * Builds each effect record field by field at fixed offsets that differ between the vanilla and
 * later forms. fillTo pads every gap with 0xEE and throws when earlier fields already ran past the
 * next offset, so a wrong size fails at once. Track headers take 28 bytes vanilla, 20 later, and
 * 16 for the later particle lifetime tracks.
 */
#include "tests/support/m2_effect_builder.h"

#include <stdexcept>

#include "tests/support/byte_writer.h"
#include "tests/support/m2_builder.h"

namespace varnu::test {

namespace {

constexpr size_t kLaterTrackSize = 20;
constexpr size_t kVanillaTrackSize = 28;
constexpr size_t kLifetimeTrackSize = 16;
constexpr uint8_t kUnreadByte = 0xEE;

size_t trackSize(bool vanilla) { return vanilla ? kVanillaTrackSize : kLaterTrackSize; }

void putVec3(ByteWriter& w, const std::array<float, 3>& v) { w.f32(v[0]).f32(v[1]).f32(v[2]); }

// Fills up to `at` with bytes the reader must not take.
void fillTo(ByteWriter& w, size_t at) {
    // Being past `at` means earlier fields overran their room, which padding cannot undo.
    if (w.size() > at) throw std::logic_error("M2 effect record: fields out of order");
    while (w.size() < at) w.u8(kUnreadByte);
}

}  // namespace

std::vector<uint8_t> m2ColorRecord(const M2ColorFixture& color, bool vanilla) {
    ByteWriter w;
    writeM2TrackHeader(w, color.color, trackSize(vanilla));
    writeM2TrackHeader(w, color.alpha, trackSize(vanilla));
    return w.take();
}

std::vector<uint8_t> m2TextureTransformRecord(const M2TextureTransformFixture& transform, bool vanilla) {
    ByteWriter w;
    writeM2TrackHeader(w, transform.translation, trackSize(vanilla));
    writeM2TrackHeader(w, transform.rotation, trackSize(vanilla));
    writeM2TrackHeader(w, transform.scale, trackSize(vanilla));
    return w.take();
}

std::vector<uint8_t> m2AttachmentRecord(const M2AttachmentFixture& attachment, bool vanilla) {
    ByteWriter w;
    w.u32(attachment.id).u16(attachment.bone);
    // id and bone take 6 bytes, so two filler bytes precede the position at 8.
    fillTo(w, 8);
    putVec3(w, attachment.position);
    fillTo(w, vanilla ? 48 : 40);
    return w.take();
}

std::vector<uint8_t> m2CameraRecord(const M2CameraFixture& camera, bool vanilla) {
    ByteWriter w;
    // These end at 16; the position sits at 36 (vanilla 44), the target at 68 (84), and the record
    // ends at 100 (124).
    w.u32(camera.type).f32(camera.fieldOfView).f32(camera.farClip).f32(camera.nearClip);
    fillTo(w, vanilla ? 44 : 36);
    putVec3(w, camera.position);
    fillTo(w, vanilla ? 84 : 68);
    putVec3(w, camera.target);
    fillTo(w, vanilla ? 124 : 100);
    return w.take();
}

std::vector<uint8_t> m2ParticleRecord(const M2ParticleFixture& e, bool vanilla) {
    static constexpr size_t kLaterTracks[10] = {52, 72, 92, 112, 132, 152, 176, 200, 220, 240};
    static constexpr size_t kVanillaTracks[10] = {52, 80, 108, 136, 164, 192, 220, 248, 276, 304};
    ByteWriter w;
    // Fields through texture end at 24, padded to 40; the type bytes end at 42, padded to 46;
    // rotation, rows and columns end at 52, where the first track begins.
    w.i32(e.id).u32(e.flags);
    putVec3(w, e.position);
    w.u16(e.bone).u16(e.texture);
    fillTo(w, 40);
    w.u8(e.blendingType).u8(e.emitterType);
    fillTo(w, 46);
    w.i16(e.textureTileRotation).u16(e.textureRows).u16(e.textureCols);
    // Later tracks leave 4-byte gaps before the seventh and eighth; vanilla ones sit back to back,
    // 28 apart.
    for (size_t k = 0; k < 10; ++k) {
        fillTo(w, vanilla ? kVanillaTracks[k] : kLaterTracks[k]);
        writeM2TrackHeader(w, e.floatTracks[k], trackSize(vanilla));
    }
    // Tracks end at 332 vanilla (304 + 28), then 28 bytes of keys reach 360; later ones end at
    // 260, and three 16-byte headers reach 308.
    if (vanilla) {
        fillTo(w, 332);
        w.f32(e.midpoint);
        for (uint32_t c : e.colorWords) w.u32(c);
        for (float s : e.scales) w.f32(s);
        fillTo(w, 504);
    } else {
        fillTo(w, 260);
        writeM2TrackHeader(w, e.color, kLifetimeTrackSize);
        writeM2TrackHeader(w, e.alpha, kLifetimeTrackSize);
        writeM2TrackHeader(w, e.scale, kLifetimeTrackSize);
        fillTo(w, 476);
    }
    return w.take();
}

std::vector<uint8_t> m2RibbonRecord(const M2RibbonFixture& r) {
    ByteWriter w;
    // Fixed fields end at 36, the four tracks at 116, the floats and tiling at 132; visibility
    // starts at 152 and ends the record at 172.
    w.i32(r.id).u32(r.bone);
    putVec3(w, r.position);
    w.u32(r.textureCount).u32(r.textureOffset).u32(r.materialCount).u32(r.materialOffset);
    writeM2TrackHeader(w, r.color, kLaterTrackSize);
    writeM2TrackHeader(w, r.alpha, kLaterTrackSize);
    writeM2TrackHeader(w, r.heightAbove, kLaterTrackSize);
    writeM2TrackHeader(w, r.heightBelow, kLaterTrackSize);
    w.f32(r.edgesPerSecond).f32(r.edgeLifetime).f32(r.gravity).u16(r.textureRows).u16(r.textureCols);
    fillTo(w, 152);
    writeM2TrackHeader(w, r.visibility, kLaterTrackSize);
    return w.take();
}

}  // namespace varnu::test
