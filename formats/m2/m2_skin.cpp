// M2Loader::loadSkin: the triangles and render batches of a later-form model, kept in its .skin
// file (layout in m2_loader.h).

#include <cstring>

#include "core/log_line.h"
#include "formats/m2/m2_loader.h"
#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_view.h"

namespace varnu {

namespace {

constexpr size_t kSkinHeaderSize = 48;
constexpr uint64_t kLookupPair = 4;
constexpr uint64_t kTrianglePair = 12;
constexpr uint64_t kSubmeshPair = 28;
constexpr uint64_t kTextureUnitPair = 36;
constexpr size_t kSubmeshSize = 48;

struct SkinList {
    uint64_t pairAt;
    uint64_t elementSize;
    const char* name;
};
constexpr SkinList kSkinLists[] = {
    {kLookupPair, 2, "vertex lookup"},
    {kTrianglePair, 2, "triangles"},
    {kSubmeshPair, kSubmeshSize, "submeshes"},
    {kTextureUnitPair, kM2TextureUnitSize, "texture units"},
};

// The first list the header names that runs past the end of the file, or null. A skin cut short
// would otherwise replace a model's whole triangle list or batches with nothing.
const char* firstCutList(const std::vector<uint8_t>& skin, const M2Fields& header) {
    for (const SkinList& list : kSkinLists) {
        const M2ArrayRef ref = header.pair(list.pairAt);
        if (ref.present() && !rangeFits(ref.offset, ref.count, list.elementSize, skin.size())) return list.name;
    }
    return nullptr;
}

// Empties every batch whose index range passes the end of the indices; returns how many.
size_t emptyBatchesPastIndices(std::vector<M2Batch>& batches, size_t indexCount) {
    size_t emptied = 0;
    for (M2Batch& batch : batches) {
        if (uint64_t(batch.indexStart) + batch.indexCount <= indexCount) continue;
        batch.indexStart = 0;
        batch.indexCount = 0;
        ++emptied;
    }
    return emptied;
}

}  // namespace

bool M2Loader::loadSkin(const std::vector<uint8_t>& skin, M2Model& model) {
    if (skin.size() < kSkinHeaderSize) {
        logLine(LogLevel::Error, "Skin data too small");
        return false;
    }
    if (std::memcmp(skin.data(), "SKIN", 4) != 0) {
        logLine(LogLevel::Error, "Invalid skin magic: expected SKIN");
        return false;
    }
    logLine(LogLevel::Debug, "Loading M2 skin file");
    const M2Fields header(skin.data(), kSkinHeaderSize);
    if (const char* cut = firstCutList(skin, header)) {
        logLine(LogLevel::Warn, "Skin file cut short: its ", cut, " run past its end (", skin.size(), " bytes)");
        return false;
    }

    const std::vector<uint16_t> lookup = readPresentArray<uint16_t>(skin, header.pair(kLookupPair));
    const std::vector<uint16_t> triangles = readPresentArray<uint16_t>(skin, header.pair(kTrianglePair));
    size_t outOfRange = 0;
    model.indices = resolveViewIndices(lookup, triangles, model.vertices.size(), outOfRange);
    logLine(LogLevel::Debug, "  Resolved ", model.indices.size(), " final indices");
    if (outOfRange != 0) logLine(LogLevel::Warn, "  ", outOfRange, " out-of-bounds indices clamped to 0");

    std::vector<M2SubmeshRange> submeshes;
    if (const M2ArrayRef ref = header.pair(kSubmeshPair); ref.present()) {
        submeshes = readSubmeshRanges<kSubmeshSize>(skin, ref);
        logLine(LogLevel::Debug, "  Submeshes: ", submeshes.size());
    }

    const M2ArrayRef unitRef = header.pair(kTextureUnitPair);
    if (!unitRef.present()) return true;  // a skin without texture units keeps the model's batches
    const auto units = readArray<M2TextureUnitRecord>(skin, unitRef.offset, unitRef.count);
    model.batches = buildViewBatches(units, submeshes, model.indices.size(), model.vertices.size());
    if (const size_t emptied = emptyBatchesPastIndices(model.batches, model.indices.size())) {
        logLine(LogLevel::Warn, "  ", emptied, " batch(es) index past the model's ", model.indices.size(),
                " indices - emptied; this model's submeshes are being read from the wrong offset");
    }
    logLine(LogLevel::Debug, "  Batches: ", model.batches.size());
    return true;
}

}  // namespace varnu
