/*
 * Reads the header's bone array, choosing the record layout from the form and version, and reads
 * each bone's three tracks through readM2TrackAt. A bone whose record does not lie wholly in the
 * file is pushed as a default bone, so the list always has the clamped count of entries.
 */
#include "formats/m2/m2_bones.h"

#include "core/log_line.h"
#include "formats/m2/m2_loader.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

constexpr M2BoneLayout kPackedVanillaBone{112, 16, 44, 72, 100};
constexpr M2BoneLayout kEarlyVanillaBone{108, 12, 40, 68, 96};

M2BoneLayout boneLayout(const M2LoadContext& context) {
    if (!context.vanilla()) return kM2LaterBoneLayout;
    // From kM2LateVanillaVersion on, vanilla records are 4 bytes longer, e.g. the rotation header
    // at 44 rather than 40.
    return context.version() >= kM2LateVanillaVersion ? kPackedVanillaBone : kEarlyVanillaBone;
}

M2Bone boneAt(const M2LoadContext& context, uint64_t at, const M2BoneLayout& layout) {
    const M2Fields file(context.data);
    M2Bone bone;
    bone.keyBoneId = file.i32(at);
    bone.flags = file.u32(at + 4);
    bone.parent = file.i16(at + 8);
    bone.submeshId = file.u16(at + 10);
    bone.pivot = file.vec3(at + layout.pivot);
    // The packed choice rests on the version alone, for either form.
    const bool packedRotation = context.version() >= kM2LateVanillaVersion;
    readM2TrackAt(context, at + layout.translation, bone.translation, M2TrackKind::Vec3);
    readM2TrackAt(context, at + layout.rotation, bone.rotation, M2TrackKind::Quaternion, packedRotation);
    readM2TrackAt(context, at + layout.scale, bone.scale, M2TrackKind::Vec3);
    return bone;
}

}  // namespace

void readM2Bones(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kBones);
    if (!ref.present()) return;
    const uint32_t count = M2Loader::capHeaderCount(ref.count, kM2MaxBones, "nBones");
    const M2BoneLayout layout = boneLayout(context);
    const M2Fields file(context.data);
    // This is only a warning: the loop checks each record again and puts in a default bone for
    // each one outside the file.
    if (!file.holds(ref.offset, count * layout.size)) {
        logLine(LogLevel::Warn, "M2 bone data extends beyond file, loading with fallback");
    }

    model.bones.reserve(count);
    size_t keyed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = ref.offset + layout.size * i;
        if (!file.holds(at, layout.size)) {
            model.bones.emplace_back();
            continue;
        }
        model.bones.push_back(boneAt(context, at, layout));
        const M2Bone& bone = model.bones.back();
        // Bones with any keyed track are counted for the log line only.
        if (!bone.translation.keys.empty() || !bone.rotation.keys.empty() || !bone.scale.keys.empty()) ++keyed;
    }
    logLine(LogLevel::Debug, "  Bones: ", model.bones.size(), " (", keyed, " with keyframes)");
}

}  // namespace varnu
