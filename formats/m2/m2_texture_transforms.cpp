/*
 * Reads the texture transform records, each three track headers of the file's layout back to back
 * (translation, rotation, scale), so a record is three header sizes long. Reading stops at the
 * first record the file does not hold whole. Reserve is sized from how many whole records fit
 * after the offset, so a large claimed count cannot reserve far past the data.
 */
#include "formats/m2/m2_texture_transforms.h"

#include <algorithm>
#include <utility>

#include "core/log_line.h"
#include "formats/m2/m2_loader.h"
#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_track_headers.h"

namespace varnu {

void readM2TextureTransforms(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kTextureTransforms);
    if (!ref.present()) return;
    const uint32_t count = M2Loader::capHeaderCount(ref.count, kM2MaxTextureTransforms, "nUVAnimation");
    const uint64_t header = context.vanilla() ? M2VanillaTrackHeader::kSize : M2LaterTrackHeader::kSize;
    const uint64_t size = 3 * header;
    const bool packedRotation = context.version() >= kM2LateVanillaVersion;
    const M2Fields file(context.data);

    // Example: later headers of 20 bytes make 60-byte records; a 1000-byte file with the array at
    // 400 holds (1000 - 400) / 60 = 10.
    const uint64_t held = ref.offset < file.size() ? (file.size() - ref.offset) / size : 0;
    model.textureTransforms.reserve(static_cast<size_t>(std::min<uint64_t>(count, held)));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = ref.offset + size * i;
        // The kept transforms are therefore always complete records, the ones before the first
        // cut.
        if (!file.holds(at, size)) break;
        M2TextureTransform transform;
        readM2TrackAt(context, at, transform.translation, M2TrackKind::Vec3);
        readM2TrackAt(context, at + header, transform.rotation, M2TrackKind::Quaternion, packedRotation);
        readM2TrackAt(context, at + 2 * header, transform.scale, M2TrackKind::Vec3);
        model.textureTransforms.push_back(std::move(transform));
    }
    logLine(LogLevel::Debug, "  Texture transforms: ", model.textureTransforms.size());
}

}  // namespace varnu
