/*
 * Reads the skin data a vanilla model keeps inside its own file: a 44-byte view header at the
 * header's view offset names the vertex lookup, triangle, submesh and texture unit lists. A view
 * that runs past the file is noted on the load's cut record instead of failing the load. The lists
 * that follow the header are read even then. Indices come from the shared view helpers, and
 * batches are rebuilt only when the view names texture units.
 */
#include "formats/m2/m2_vanilla_view.h"

#include <utility>

#include "core/log_line.h"
#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_view.h"

namespace varnu {

namespace {

constexpr uint64_t kViewHeaderSize = 44;
constexpr uint64_t kLookupPair = 0;
constexpr uint64_t kTrianglePair = 8;
constexpr uint64_t kSubmeshPair = 24;
constexpr uint64_t kTextureUnitPair = 32;
constexpr size_t kEarlySubmeshSize = 32;
constexpr size_t kSubmeshSize = 48;

// True when a list the view header at `view` names runs past the end of the file.
bool viewListsCut(const M2LoadContext& context, uint64_t view) {
    const M2Fields file(context.data);
    // Submesh records are 32 bytes before kM2LateVanillaVersion and 48 from it on, so the fit test
    // must use the version's size.
    const uint64_t submeshSize = context.version() < kM2LateVanillaVersion ? kEarlySubmeshSize : kSubmeshSize;
    const std::pair<uint64_t, uint64_t> lists[] = {
        {kLookupPair, 2}, {kTrianglePair, 2}, {kSubmeshPair, submeshSize}, {kTextureUnitPair, kM2TextureUnitSize}};
    for (const auto& [pairAt, size] : lists) {
        const M2ArrayRef ref = file.pair(view + pairAt);
        // A list whose byte size exceeds kM2MaxListBytes is not counted as a cut here.
        if (ref.present() && uint64_t(ref.count) * size <= kM2MaxListBytes &&
            !rangeFits(ref.offset, ref.count, size, context.data.size())) {
            return true;
        }
    }
    return false;
}

}  // namespace

void readM2VanillaView(const M2LoadContext& context, M2Model& model) {
    const uint64_t view = context.header.viewOffset();
    const M2Fields file(context.data);
    // Later files, a zero view count and a zero offset leave the model's indices and batches
    // untouched.
    if (!context.vanilla() || context.header.u32(M2Header::kViewCount) == 0 || view == 0) return;
    if (!file.holds(view, kViewHeaderSize)) {
        // If the view header itself is cut, the note is made and nothing is read.
        context.cut.note(kM2CutEmbeddedView);
        return;
    }
    // A cut list is only noted; reading goes on with whatever the helpers return for each list.
    if (viewListsCut(context, view)) context.cut.note(kM2CutEmbeddedView);

    const std::vector<uint16_t> lookup = readPresentArray<uint16_t>(context.data, file.pair(view + kLookupPair));
    const std::vector<uint16_t> triangles = readPresentArray<uint16_t>(context.data, file.pair(view + kTrianglePair));
    // The clamped count is discarded, because embedded views are not reported.
    size_t outOfRange = 0;  // not reported for embedded views
    model.indices = resolveViewIndices(lookup, triangles, model.vertices.size(), outOfRange);

    const M2ArrayRef submeshRef = file.pair(view + kSubmeshPair);
    const std::vector<M2SubmeshRange> submeshes = context.version() < kM2LateVanillaVersion
                                                      ? readSubmeshRanges<kEarlySubmeshSize>(context.data, submeshRef)
                                                      : readSubmeshRanges<kSubmeshSize>(context.data, submeshRef);
    // Without texture units the model keeps its existing batches; otherwise batches are built
    // against the index count resolved just above.
    if (const M2ArrayRef ref = file.pair(view + kTextureUnitPair); ref.present()) {
        const auto units = readArray<M2TextureUnitRecord>(context.data, ref.offset, ref.count);
        model.batches = buildViewBatches(units, submeshes, model.indices.size(), model.vertices.size());
    }
    logLine(LogLevel::Debug, "Vanilla M2: embedded skin loaded - ", model.indices.size(), " indices, ",
            model.batches.size(), " batches");
}

}  // namespace varnu
