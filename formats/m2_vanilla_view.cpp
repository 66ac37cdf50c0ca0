/*
 * Reads the view embedded in a vanilla M2 file. It finds the 44-byte view header through the model
 * header, reads the vertex lookup, triangles, submeshes and texture units that the header names,
 * and passes them to resolveViewIndices and buildViewBatches. Indices are resolved against
 * model.vertices, so vertices must be loaded first. Batches are built after indices because a
 * batch without a submesh spans all of them.
 */
#include "formats/m2_vanilla_view.h"

#include "core/log_line.h"
#include "formats/m2_reading.h"
#include "formats/m2_view.h"

namespace varnu {

namespace {

constexpr uint64_t kViewHeaderSize = 44;
constexpr uint64_t kLookupPair = 0;
constexpr uint64_t kTrianglePair = 8;
constexpr uint64_t kSubmeshPair = 24;
constexpr uint64_t kTextureUnitPair = 32;
constexpr size_t kEarlySubmeshSize = 32;
constexpr size_t kSubmeshSize = 48;

M2ArrayRef pairAt(const M2Fields& file, uint64_t at) { return {file.u32(at), file.u32(at + 4)}; }

template <size_t N>
std::vector<M2SubmeshRange> readSubmeshes(const std::vector<uint8_t>& data, const M2ArrayRef& ref) {
    std::vector<M2SubmeshRange> submeshes;
    // The records are read through readArray and converted one by one with submeshRangeFrom; an
    // absent or ill-fitting array gives an empty list.
    const auto records = readArray<M2Record<N>>(data, ref.offset, ref.count);
    submeshes.reserve(records.size());
    for (const auto& record : records) submeshes.push_back(submeshRangeFrom(record));
    return submeshes;
}

}  // namespace

void readM2VanillaView(const M2LoadContext& context, M2Model& model) {
    const uint64_t view = context.header.viewOffset();
    const M2Fields file(context.data);
    // Only a vanilla file with a non-zero view count and a non-zero view offset goes on; later
    // versions keep their views in .skin files.
    if (!context.vanilla() || context.header.u32(M2Header::kViewCount) == 0 || view == 0) return;
    // The whole 44-byte view header must fit before any of its pairs is read. A short file leaves
    // indices and batches as they were.
    if (!file.holds(view, kViewHeaderSize)) return;

    std::vector<uint16_t> lookup, triangles;
    if (const M2ArrayRef ref = pairAt(file, view + kLookupPair); ref.present()) {
        lookup = readArray<uint16_t>(context.data, ref.offset, ref.count);
    }
    if (const M2ArrayRef ref = pairAt(file, view + kTrianglePair); ref.present()) {
        triangles = readArray<uint16_t>(context.data, ref.offset, ref.count);
    }
    size_t outOfRange = 0;  // not reported for embedded views
    // With no lookup or no triangles the result is empty. An entry outside the lookup or past the
    // vertices becomes index 0.
    model.indices = resolveViewIndices(lookup, triangles, model.vertices.size(), outOfRange);

    std::vector<M2SubmeshRange> submeshes;
    if (const M2ArrayRef ref = pairAt(file, view + kSubmeshPair); ref.present()) {
        // Submesh records grow from 32 to 48 bytes at kM2LateVanillaVersion. The record size must
        // match the version, or every record after the first is read at the wrong offset.
        submeshes = context.version() < kM2LateVanillaVersion ? readSubmeshes<kEarlySubmeshSize>(context.data, ref)
                                                                     : readSubmeshes<kSubmeshSize>(context.data, ref);
    }
    if (const M2ArrayRef ref = pairAt(file, view + kTextureUnitPair); ref.present()) {
        const auto units = readArray<M2TextureUnitRecord>(context.data, ref.offset, ref.count);
        // Batches are built only when texture units are present. Without them, model.batches is
        // left untouched even if submeshes were read.
        model.batches = buildViewBatches(units, submeshes, model.indices.size(), model.vertices.size());
    }
    logLine(LogLevel::Debug, "Vanilla M2: embedded skin loaded - ", model.indices.size(), " indices, ",
            model.batches.size(), " batches");
}

}  // namespace varnu
