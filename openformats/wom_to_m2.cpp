/*
 * Converts a WOMModel into an M2Model field by field so M2 drawing code can show it. toM2Model
 * copies the name, radius, vertices, indices and texture names and builds the texture lookup, then
 * addBatches adds batches with materials, and bones and sequences follow. addBatches reads
 * out.vertices, out.indices and out.textureLookup, so it has to run after those are filled. Each
 * WOM batch gives one batch and the material at the same position.
 */
#include "openformats/wom_to_m2.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace varnu {

namespace {

std::string blpName(const std::string& path) {
    const size_t size = path.size();
    // Only exact ".png" or ".PNG" endings are changed: "tex/a.png" becomes "tex/a.blp", while
    // "tex/a.Png" is kept as it is.
    if (size >= 4 && (path.compare(size - 4, 4, ".png") == 0 || path.compare(size - 4, 4, ".PNG") == 0)) {
        return path.substr(0, size - 4) + ".blp";
    }
    return path;
}

M2Vertex vertexOf(const WOMVertex& source) {
    M2Vertex vertex;
    vertex.position = source.position;
    vertex.boneWeights = source.boneWeights;
    vertex.boneIndices = source.boneIndices;
    vertex.normal = source.normal;
    vertex.texCoords = source.texCoord;
    return vertex;
}

void addBatches(const WOMModel& model, M2Model& out) {
    const auto vertexCount = static_cast<uint32_t>(out.vertices.size());
    if (model.batches.empty()) {
        M2Batch whole;
        whole.indexCount = static_cast<uint32_t>(out.indices.size());
        whole.vertexCount = vertexCount;
        // The single batch spans every index and vertex, and names a texture only when the model
        // has one.
        whole.textureCount = model.texturePaths.empty() ? 0 : 1;
        out.batches.push_back(whole);
        out.materials.push_back(M2Material());
        return;
    }
    // toM2Model always leaves at least one lookup entry, so this size minus one cannot wrap.
    const auto lastTexture = static_cast<uint32_t>(out.textureLookup.size() - 1);
    for (size_t i = 0; i < model.batches.size(); ++i) {
        const WOMBatch& source = model.batches[i];
        M2Batch batch;
        batch.materialIndex = static_cast<uint16_t>(i);
        batch.textureCount = 1;
        // Out-of-range texture indices are clamped to the last lookup entry: with 3 textures,
        // index 7 becomes 2.
        batch.textureComboIndex = static_cast<uint16_t>(std::min(source.textureIndex, lastTexture));
        batch.indexStart = source.indexStart;
        batch.indexCount = source.indexCount;
        batch.vertexCount = vertexCount;
        out.batches.push_back(batch);
        M2Material material;
        material.flags = source.flags;
        material.blendMode = source.blendMode;
        out.materials.push_back(material);
    }
}

}  // namespace

M2Model toM2Model(const WOMModel& model) {
    M2Model out;
    if (model.vertices.empty() || model.indices.empty()) return out;
    out.name = model.name;
    out.boundRadius = model.boundRadius;
    out.vertices.reserve(model.vertices.size());
    for (const WOMVertex& vertex : model.vertices) out.vertices.push_back(vertexOf(vertex));
    out.indices.reserve(model.indices.size());
    // Indices keep only their low 16 bits: 70,000 becomes 4,464.
    for (const uint32_t index : model.indices) out.indices.push_back(static_cast<uint16_t>(index));
    for (const std::string& path : model.texturePaths) {
        M2Texture texture;
        texture.fileName = blpName(path);
        out.textures.push_back(texture);
    }
    for (size_t t = 0; t < out.textures.size(); ++t) out.textureLookup.push_back(static_cast<uint16_t>(t));
    // A model without textures still gets lookup entry 0, which addBatches relies on.
    if (out.textureLookup.empty()) out.textureLookup.push_back(0);
    addBatches(model, out);
    for (const WOMBone& source : model.bones) {
        M2Bone bone;
        bone.keyBoneId = source.keyBoneId;
        bone.flags = source.flags;
        bone.parent = source.parent;
        bone.pivot = source.pivot;
        out.bones.push_back(bone);
    }
    for (const WOMAnimation& animation : model.animations) {
        M2Sequence sequence;
        sequence.id = animation.id;
        sequence.duration = animation.duration;
        sequence.movingSpeed = animation.movingSpeed;
        out.sequences.push_back(sequence);
    }
    return out;
}

}  // namespace varnu
