#include "formats/m2/m2_cut_lists.h"

#include "formats/m2/m2_header.h"
#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

// A header list with the size of its records in the later and the vanilla form (0: the form has
// no such list).
struct HeaderList {
    uint32_t pairAt;
    uint64_t laterSize;
    uint64_t vanillaSize;
    const char* name;
};

constexpr HeaderList kHeaderLists[] = {
    {M2Header::kName, 1, 1, "name"},
    {M2Header::kGlobalSequences, 4, 4, "global sequences"},
    {M2Header::kSequences, 64, 68, "sequences"},
    {M2Header::kVertices, 48, 48, "vertices"},
    {M2Header::kColors, 40, 56, "colours"},
    {M2Header::kTextures, 16, 16, "textures"},
    {M2Header::kTransparency, 20, 28, "transparency"},
    {M2Header::kTextureTransforms, 60, 84, "texture transforms"},
    {M2Header::kMaterials, 4, 4, "materials"},
    {M2Header::kBoneLookup, 2, 2, "bone lookup"},
    {M2Header::kTextureLookup, 2, 2, "texture lookup"},
    {M2Header::kTransparencyLookup, 2, 2, "transparency lookup"},
    {M2Header::kTextureTransformLookup, 2, 2, "texture-transform lookup"},
    {M2Header::kCollisionTriangles, 2, 2, "collision triangles"},
    {M2Header::kCollisionVertices, 12, 12, "collision vertices"},
    // The game stores a normal in 12 bytes; the loader's wider reading of them is no cut.
    {M2Header::kCollisionNormals, 12, 12, "collision normals"},
    {M2Header::kAttachments, 40, 48, "attachments"},
    {M2Header::kAttachmentLookup, 2, 2, "attachment lookup"},
    {M2Header::kEvents, 36, 44, "events"},
    {M2Header::kCameras, 100, 124, "cameras"},
    {M2Header::kRibbonEmitters, 172, 0, "ribbon emitters"},
    {M2Header::kParticleEmitters, 476, 504, "particle emitters"},
};

}  // namespace

void noteCutHeaderLists(const M2LoadContext& context) {
    for (const HeaderList& list : kHeaderLists) {
        const uint64_t size = context.vanilla() ? list.vanillaSize : list.laterSize;
        const M2ArrayRef ref = context.pair(list.pairAt);
        if (size == 0 || !ref.present() || uint64_t(ref.count) * size > kM2MaxListBytes) continue;
        if (!rangeFits(ref.offset, ref.count, size, context.data.size())) context.cut.note(list.name);
    }
}

}  // namespace varnu
