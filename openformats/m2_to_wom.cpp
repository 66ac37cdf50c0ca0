/*
 * Converts a parsed M2 model into a WOMModel. Vertices are copied with non-finite values replaced,
 * and the bounding box grows over the cleaned positions. Indices and bones are copied, texture
 * names are switched to ".png", and batches resolve their texture lookup and material. Animations
 * come from mergeBoneKeyframes for each bone and each sequence that has a duration. loadM2AsWOM
 * parses the bytes, applies the optional skin, and only then converts.
 */
#include "openformats/m2_to_wom.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/m2/m2_loader.h"
#include "openformats/bone_keyframes.h"
#include "openformats/finite_value.h"
#include "openformats/path_extension.h"

namespace varnu {

namespace {

WOMVertex vertexOf(const M2Vertex& source) {
    WOMVertex vertex;
    vertex.position = finiteOr(source.position, 0.0f);
    // Each component is replaced on its own, so a normal whose z alone is not finite keeps its x
    // and y and gets z = 1.
    vertex.normal = {finiteOr(source.normal[0], 0.0f), finiteOr(source.normal[1], 0.0f),
                     finiteOr(source.normal[2], 1.0f)};
    vertex.texCoord = finiteOr(source.texCoords, 0.0f);
    vertex.boneWeights = source.boneWeights;
    vertex.boneIndices = source.boneIndices;
    return vertex;
}

// A combo or material index out of range leaves WOMBatch's defaults for that part.
WOMBatch batchOf(const M2Batch& source, const M2Model& model) {
    WOMBatch batch;
    batch.indexStart = source.indexStart;
    batch.indexCount = source.indexCount;
    if (source.textureComboIndex < model.textureLookup.size()) {
        // The lookup's 0xFFFF means "no texture".
        const auto texture = static_cast<int16_t>(model.textureLookup[source.textureComboIndex]);
        // Any lookup value of 0x8000 or more is negative as int16_t and maps to texture 0; 0xFFFF
        // gives -1 and then 0, while 5 stays 5.
        batch.textureIndex = texture < 0 ? 0 : static_cast<uint32_t>(texture);
    }
    if (source.materialIndex < model.materials.size()) {
        batch.blendMode = model.materials[source.materialIndex].blendMode;
        batch.flags = model.materials[source.materialIndex].flags;
    }
    return batch;
}

std::vector<WOMAnimation> animationsOf(const M2Model& model, size_t boneCount) {
    std::vector<WOMAnimation> animations;
    for (size_t q = 0; q < model.sequences.size(); ++q) {
        const M2Sequence& sequence = model.sequences[q];
        // q keeps counting skipped sequences, so mergeBoneKeyframes always receives the M2
        // sequence index, not the output position.
        if (sequence.duration == 0) continue;
        WOMAnimation animation;
        animation.id = sequence.id;
        animation.duration = sequence.duration;
        animation.movingSpeed = sequence.movingSpeed;
        // There is one track per bone, in the same order as wom.bones.
        animation.boneTracks.resize(boneCount);
        for (size_t b = 0; b < boneCount; ++b) animation.boneTracks[b] = mergeBoneKeyframes(model.bones[b], q);
        animations.push_back(std::move(animation));
    }
    return animations;
}

}  // namespace

WOMModel toWOMModel(const M2Model& model) {
    WOMModel wom;
    wom.name = model.name;
    wom.boundRadius = model.boundRadius;
    wom.vertices.reserve(model.vertices.size());
    for (const M2Vertex& source : model.vertices) {
        wom.vertices.push_back(vertexOf(source));
        for (size_t axis = 0; axis < 3; ++axis) {
            // Uses the cleaned position, so a NaN in the source cannot reach the box.
            wom.boundMin[axis] = std::min(wom.boundMin[axis], wom.vertices.back().position[axis]);
            wom.boundMax[axis] = std::max(wom.boundMax[axis], wom.vertices.back().position[axis]);
        }
    }
    wom.indices.assign(model.indices.begin(), model.indices.end());
    // Renames each texture to the file its PNG job writes.
    for (const M2Texture& texture : model.textures) wom.texturePaths.push_back(withExtension(texture.fileName, ".png"));
    for (const M2Bone& source : model.bones) {
        WOMBone bone;
        bone.keyBoneId = source.keyBoneId;
        bone.parent = source.parent;
        bone.pivot = source.pivot;
        bone.flags = source.flags;
        wom.bones.push_back(bone);
    }
    for (const M2Batch& source : model.batches) wom.batches.push_back(batchOf(source, model));
    // wom.bones has one entry per model bone, so model.bones[b] in animationsOf stays in range.
    wom.animations = animationsOf(model, wom.bones.size());
    // Computed last, because it reads the finished model.
    wom.version = womVariantOf(wom);
    return wom;
}

WOMModel loadM2AsWOM(const std::vector<uint8_t>& modelBytes, const std::vector<uint8_t>& skinBytes) {
    if (modelBytes.empty()) return WOMModel();
    M2Model model = M2Loader::load(modelBytes);
    if (!skinBytes.empty()) M2Loader::loadSkin(skinBytes, model);
    // A skin can supply the indices, so this check comes after loadSkin.
    if (model.vertices.empty() || model.indices.empty()) return WOMModel();
    return toWOMModel(model);
}

}  // namespace varnu
