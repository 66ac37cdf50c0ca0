/*
 * Reads the camera array at the record size of the model's form, keeping type, field of view, clip
 * planes, position and target; the animation tracks inside each record are skipped.
 */
#include "formats/m2/m2_cameras.h"

#include "core/log_line.h"
#include "formats/m2/m2_loader.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

template <size_t N>
void appendCameras(const M2LoadContext& context, const M2ArrayRef& ref, uint32_t count, uint64_t positionAt,
                   uint64_t targetAt, M2Model& model) {
    const auto records = readArray<M2Record<N>>(context.data, ref.offset, count);
    model.cameras.reserve(records.size());
    for (const auto& record : records) {
        const M2Fields f(record);
        M2Camera camera;
        camera.type = f.u32(0);
        camera.fieldOfView = f.f32(4);
        camera.farClip = f.f32(8);
        camera.nearClip = f.f32(12);
        camera.position = f.vec3(positionAt);
        camera.target = f.vec3(targetAt);
        model.cameras.push_back(camera);
    }
}

}  // namespace

void readM2Cameras(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kCameras);
    if (!ref.present()) return;
    const uint32_t count = M2Loader::capHeaderCount(ref.count, kM2MaxCameras, "nCameras");
    // Position and target lie further in for vanilla because its track headers are longer, e.g.
    // position at 44 rather than 36.
    if (context.vanilla()) appendCameras<124>(context, ref, count, 44, 84, model);
    else appendCameras<100>(context, ref, count, 36, 68, model);
    logLine(LogLevel::Debug, "  Cameras: ", model.cameras.size());
}

}  // namespace varnu
