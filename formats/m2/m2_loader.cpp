/*
 * Runs a whole M2 load. It parses the header and builds one M2LoadContext over the file, the
 * header, the list budget and the cut record. It then calls each reading step in a fixed order,
 * and every step fills part of one M2Model. The sequences are read early because their flags go
 * into context.sequenceFlags and their ranges feed the footfall reader. After all steps, the cut
 * record and the budget each produce at most one warning, and the load ends with a rate-limited
 * Debug line. A header failure returns an empty model.
 */
#include "formats/m2/m2_loader.h"

#include <atomic>
#include <utility>

#include "core/log_line.h"
#include "formats/m2/m2_attachments.h"
#include "formats/m2/m2_bones.h"
#include "formats/m2/m2_cameras.h"
#include "formats/m2/m2_colors.h"
#include "formats/m2/m2_cut_lists.h"
#include "formats/m2/m2_footfall.h"
#include "formats/m2/m2_header.h"
#include "formats/m2/m2_list_budget.h"
#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_particles.h"
#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_ribbons.h"
#include "formats/m2/m2_sequences.h"
#include "formats/m2/m2_texture_transforms.h"
#include "formats/m2/m2_vanilla_view.h"

namespace varnu {

// The file's vertex record, read field by field.
template <>
struct M2ListElement<M2Vertex> {
    // The vertex record holds the position at 0, four bone weights at 12, four bone indices at 16,
    // the normal at 20, and two texture coordinate pairs at 32 and 40.
    static constexpr size_t kSize = 48;
    static M2Vertex load(const uint8_t* p) {
        const M2Fields f(p, kSize);
        M2Vertex v;
        v.position = f.vec3(0);
        for (size_t k = 0; k < 4; ++k) {
            v.boneWeights[k] = f.u8(12 + k);
            v.boneIndices[k] = f.u8(16 + k);
        }
        v.normal = f.vec3(20);
        v.texCoords = f.vec2(32);
        v.texCoords2 = f.vec2(40);
        return v;
    }
};

template <>
struct M2ListElement<M2Material> {
    static constexpr size_t kSize = 4;
    // A material record is two little-endian uint16 values, in the member order of M2Material.
    static M2Material load(const uint8_t* p) { return {loadU16LE(p), loadU16LE(p + 2)}; }
};

namespace {

constexpr size_t kTextureRecordSize = 16;  // type u32, flags u32, file name pair
constexpr int64_t kLoadedLineBudget = 200;

// "M2 model loaded: " lines left for this process, shared by every thread and never refilled.
std::atomic<int64_t> loadedLinesLeft{kLoadedLineBudget};

template <typename T>
std::vector<T> readListAt(const M2LoadContext& context, uint32_t pairAt) {
    return readPresentArray<T>(context.data, context.pair(pairAt));
}

void readNameAndBounds(const M2LoadContext& context, M2Model& model) {
    const M2Header& header = context.header;
    if (const M2ArrayRef ref = header.pair(M2Header::kName); ref.present()) {
        model.name = readString(context.data, ref.offset, ref.count);
    }
    model.version = header.version();
    model.globalFlags = header.u32(M2Header::kGlobalFlags);
    // The bounds come from the collision box's six floats (minimum, then maximum 12 bytes later)
    // and the collision radius, not from the bounding box at 0xA0.
    model.boundMin = header.vec3(M2Header::kCollisionBox);
    model.boundMax = header.vec3(M2Header::kCollisionBox + 12);
    model.boundRadius = header.f32(M2Header::kCollisionRadius);
}

void readVertices(const M2LoadContext& context, M2Model& model) {
    if (!context.pair(M2Header::kVertices).present()) return;
    model.vertices = readListAt<M2Vertex>(context, M2Header::kVertices);
    logLine(LogLevel::Debug, "  Vertices: ", model.vertices.size());
}

void readGlobalSequences(const M2LoadContext& context, M2Model& model) {
    if (!context.pair(M2Header::kGlobalSequences).present()) return;
    model.globalSequences = readListAt<uint32_t>(context, M2Header::kGlobalSequences);
    logLine(LogLevel::Debug, "  Global sequences: ", model.globalSequences.size());
}

void readTextures(const M2LoadContext& context, M2Model& model) {
    if (!context.pair(M2Header::kTextures).present()) return;
    // Texture records are 16 bytes, and the name pair at 8 in each record points at the file name
    // elsewhere in the file.
    const auto records = readListAt<M2Record<kTextureRecordSize>>(context, M2Header::kTextures);
    model.textures.reserve(records.size());
    for (const auto& record : records) {
        const M2Fields f(record);
        M2Texture texture;
        texture.type = f.u32(0);
        texture.flags = f.u32(4);
        if (const M2ArrayRef name = f.pair(8); name.present()) {
            texture.fileName = readString(context.data, name.offset, name.count);
        }
        model.textures.push_back(std::move(texture));
    }
    logLine(LogLevel::Debug, "  Textures: ", model.textures.size());
}

void readMaterialsAndLookups(const M2LoadContext& context, M2Model& model) {
    // This lookup, like the transparency, texture-transform and attachment lookups below, is read
    // without a presence test and logs nothing.
    model.textureLookup = readListAt<uint16_t>(context, M2Header::kTextureLookup);
    if (context.pair(M2Header::kBoneLookup).present()) {
        model.boneLookup = readListAt<uint16_t>(context, M2Header::kBoneLookup);
        logLine(LogLevel::Debug, "  BoneLookupTable: ", model.boneLookup.size(), " entries");
    }
    if (context.pair(M2Header::kMaterials).present()) {
        model.materials = readListAt<M2Material>(context, M2Header::kMaterials);
        logLine(LogLevel::Debug, "  Materials: ", model.materials.size());
    }
    model.transparencyLookup = readListAt<uint16_t>(context, M2Header::kTransparencyLookup);
    model.textureTransformLookup = readListAt<uint16_t>(context, M2Header::kTextureTransformLookup);
    model.attachmentLookup = readListAt<uint16_t>(context, M2Header::kAttachmentLookup);
}

void readCollisionMesh(const M2LoadContext& context, M2Model& model) {
    model.collisionVertices = readListAt<M2Vec3>(context, M2Header::kCollisionVertices);
    model.collisionIndices = readListAt<uint16_t>(context, M2Header::kCollisionTriangles);
    model.collisionNormals = readListAt<M2Vec4>(context, M2Header::kCollisionNormals);
    if (model.collisionVertices.empty()) return;
    // Triangles are counted as the index count divided by 3, so 10 indices report 3.
    logLine(LogLevel::Debug, "  Collision mesh: ", model.collisionVertices.size(), " verts, ",
            model.collisionIndices.size() / 3, " tris, ", model.collisionNormals.size(), " normals");
}

// Takes one line from the process's budget whether or not Debug is on, so the 201st load never
// logs, however the level changed in between.
void logLoaded(const M2Model& model) {
    // A relaxed load first keeps an exhausted counter from being decremented on every later load.
    // fetch_sub then claims one line, and its prior value turns away a thread that raced past
    // zero, so at most 200 lines are ever printed.
    if (loadedLinesLeft.load(std::memory_order_relaxed) <= 0) return;
    if (loadedLinesLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
    logLine(LogLevel::Debug, "M2 model loaded: ", model.name);
}

}  // namespace

uint32_t M2Loader::capHeaderCount(uint32_t value, uint32_t cap, const std::string& fieldName) {
    // Returns the smaller of value and cap, warning only when it clamps: 5000 with a cap of 1000
    // returns 1000.
    if (value <= cap) return value;
    logLine(LogLevel::Warn, "M2: header field ", fieldName, "=", value, " exceeds sanity cap ", cap, ", clamping");
    return cap;
}

M2Model M2Loader::load(const std::vector<uint8_t>& data) {
    M2Model model;
    M2Header header;
    switch (header.parse(data)) {
    case M2HeaderStatus::TooSmall: logLine(LogLevel::Error, "M2 data too small"); return model;
    case M2HeaderStatus::BadMagic: logLine(LogLevel::Error, "Invalid M2 magic: expected MD20"); return model;
    case M2HeaderStatus::TooSmallForLater: logLine(LogLevel::Error, "M2 data too small for WotLK header"); return model;
    case M2HeaderStatus::Ok: break;
    }
    if (header.vanilla()) {
        logLine(LogLevel::Debug, "Vanilla M2 (version ", header.version(), "): nVerts=", header.u32(M2Header::kVertices),
                " nViews=", header.u32(M2Header::kViewCount), " ofsViews=", header.viewOffset(),
                " nTex=", header.u32(M2Header::kTextures));
    }
    logLine(LogLevel::Debug, "Loading M2 model (version ", header.version(), ")");

    // A 1 MiB file gets 8 MiB plus 32 MiB, a 40 MiB budget shared by every step of this load.
    M2ListBudget budget = M2ListBudget::forFile(data.size());
    M2CutLists cut;
    M2LoadContext context{data, header, budget, cut, {}};
    // Cut header lists are noted before any step reads, so when a header list is cut, it is the
    // first name in the warning.
    noteCutHeaderLists(context);
    readNameAndBounds(context, model);
    readVertices(context, model);
    // Sequences must come before any step that reads tracks through readM2TrackAt, because the
    // later track reader takes context.sequenceFlags. readM2FootfallTimes also needs both
    // model.sequences and the returned ranges.
    const std::vector<M2SequenceRange> ranges = readM2Sequences(context, model);
    context.sequenceFlags.reserve(model.sequences.size());
    for (const M2Sequence& sequence : model.sequences) context.sequenceFlags.push_back(sequence.flags);
    readGlobalSequences(context, model);
    readM2FootfallTimes(context, ranges, model);
    readM2Bones(context, model);
    readTextures(context, model);
    readMaterialsAndLookups(context, model);
    // The effect arrays come after the lookups (which log nothing but the bone lookup and the
    // materials), so their lines and warnings keep the order of the file's steps.
    readM2Colors(context, model);
    readM2TextureTransforms(context, model);
    readM2Transparency(context, model);
    readM2Attachments(context, model);
    readM2Cameras(context, model);
    readM2ParticleEmitters(context, model);
    readM2RibbonEmitters(context, model);
    readCollisionMesh(context, model);
    readM2VanillaView(context, model);

    // All cuts share one warning: with three noted lists it names the first and says 2 more.
    if (cut.first()) {
        if (cut.count() == 1) {
            logLine(LogLevel::Warn, "M2 file cut short (", data.size(), " bytes): its ", cut.first(),
                    " run past its end; what lies inside was kept");
        } else {
            logLine(LogLevel::Warn, "M2 file cut short (", data.size(), " bytes): its ", cut.first(), " and ",
                    cut.count() - 1, " more list(s) run past its end; what lies inside was kept");
        }
    }
    // The budget warns once, however many charges were refused.
    if (budget.exhausted()) {
        logLine(LogLevel::Warn, "M2: animation keys and footfall times exceed ", budget.limit(), " bytes for a ",
                data.size(), "-byte file; the rest were left empty");
    }
    logLoaded(model);
    return model;
}

}  // namespace varnu
