// WOMLoader::save: the whole file is built in memory and handed to writeFileAtomically.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/byte_builder.h"
#include "core/log_line.h"
#include "openformats/finite_value.h"
#include "openformats/wom_loader.h"

namespace varnu {

namespace {

template <size_t N>
void putFloats(ByteBuilder& out, const std::array<float, N>& values) {
    for (const float value : values) out.f32(value);
}

void putString(ByteBuilder& out, const std::string& text) {
    // Text past 1,024 bytes is cut, and the length field gives the cut length, so a reader stays
    // aligned: a 1,500-byte name is written as 1,024 bytes.
    const auto length = static_cast<uint16_t>(std::min<size_t>(text.size(), kWOMMaxStringLength));
    out.u16(length).bytes(text.data(), length);
}

uint32_t capped(size_t count, uint32_t limit) { return static_cast<uint32_t>(std::min<size_t>(count, limit)); }

void putVertices(ByteBuilder& out, const WOMModel& model, uint32_t count, bool withBones) {
    for (uint32_t i = 0; i < count; ++i) {
        const WOMVertex& vertex = model.vertices[i];
        putFloats(out, vertex.position);
        putFloats(out, vertex.normal);
        putFloats(out, vertex.texCoord);
        // WOM1 writes 32-byte vertices; bone weights and indices only go out from WOM2 on.
        if (!withBones) continue;
        out.bytes(vertex.boneWeights.data(), 4).bytes(vertex.boneIndices.data(), 4);
    }
}

void putKey(ByteBuilder& out, const WOMKeyframe& key) {
    out.u32(key.time);
    putFloats(out, finiteOr(key.translation, 0.0f));
    out.f32(finiteOr(key.rotation[0], 0.0f)).f32(finiteOr(key.rotation[1], 0.0f)).f32(finiteOr(key.rotation[2], 0.0f));
    out.f32(finiteOr(key.rotation[3], 1.0f));
    putFloats(out, finiteOr(key.scale, 1.0f));
}

void putSkeleton(ByteBuilder& out, const WOMModel& model) {
    const uint32_t boneCount = capped(model.bones.size(), kWOMMaxBones);
    out.u32(boneCount);
    for (uint32_t b = 0; b < boneCount; ++b) {
        const WOMBone& bone = model.bones[b];
        // A parent at or past the written bones becomes -1: with 600 bones capped to 512, a parent
        // of 520 is unlinked. Negative parents are written as they are.
        const bool parentWritten = bone.parent < 0 || static_cast<uint32_t>(bone.parent) < boneCount;
        out.i32(bone.keyBoneId).i16(parentWritten ? bone.parent : int16_t(-1));
        putFloats(out, finiteOr(bone.pivot, 0.0f));
        out.u32(bone.flags);
    }
    const uint32_t animationCount = capped(model.animations.size(), kWOMMaxAnimations);
    out.u32(animationCount);
    for (uint32_t a = 0; a < animationCount; ++a) {
        const WOMAnimation& animation = model.animations[a];
        out.u32(animation.id).u32(animation.duration).f32(finiteOr(animation.movingSpeed, 0.0f));
        // Exactly one track is written per written bone, as the reader expects: missing tracks are
        // written as empty, and tracks beyond boneCount are left out.
        for (uint32_t b = 0; b < boneCount; ++b) {
            if (b >= animation.boneTracks.size()) {
                out.u32(0);
                continue;
            }
            const std::vector<WOMKeyframe>& track = animation.boneTracks[b];
            // Key counts are not capped when written.
            out.u32(static_cast<uint32_t>(track.size()));
            for (const WOMKeyframe& key : track) putKey(out, key);
        }
    }
}

/// A batch is written only when it draws something inside the model's own lists.
bool batchFits(const WOMBatch& batch, const WOMModel& model) {
    if (batch.indexCount == 0) return false;
    if (uint64_t(batch.indexStart) + batch.indexCount > model.indices.size()) return false;
    // With no texture paths, the texture index is not checked, as in the reader.
    return model.texturePaths.empty() || batch.textureIndex < model.texturePaths.size();
}

void putBatches(ByteBuilder& out, const WOMModel& model) {
    std::vector<const WOMBatch*> kept;
    for (const WOMBatch& batch : model.batches) {
        // Only the first 4,096 batches that fit are kept, not the first 4,096 batches.
        if (kept.size() < kWOMMaxBatches && batchFits(batch, model)) kept.push_back(&batch);
    }
    // The count is taken after filtering; if every batch is dropped, the file is still WOM3 with a
    // batch count of 0.
    out.u32(static_cast<uint32_t>(kept.size()));
    for (const WOMBatch* batch : kept) {
        out.u32(batch->indexStart).u32(batch->indexCount).u32(batch->textureIndex);
        out.u16(batch->blendMode).u16(batch->flags);
    }
}

}  // namespace

bool WOMLoader::save(const WOMModel& model, const std::string& outputBase) {
    // The variant follows the content; model.version is not read.
    const int32_t variant = womVariantOf(model);
    const uint32_t vertexCount = capped(model.vertices.size(), kWOMMaxVertices);
    const uint32_t indexCount = capped(model.indices.size(), kWOMMaxIndices);
    const uint32_t textureCount = capped(model.texturePaths.size(), kWOMMaxTextures);
    // A negative radius is refused, but -0.0 compares equal to 0 and is kept.
    const bool radiusUsable = std::isfinite(model.boundRadius) && !(model.boundRadius < 0.0f);

    ByteBuilder out;
    out.text("WOM" + std::to_string(variant)).u32(vertexCount).u32(indexCount).u32(textureCount);
    out.f32(radiusUsable ? model.boundRadius : 1.0f);
    putFloats(out, finiteOr(model.boundMin, 0.0f));
    putFloats(out, finiteOr(model.boundMax, 0.0f));
    putString(out, model.name);
    putVertices(out, model, vertexCount, variant >= 2);
    // Indices are checked against the capped count, so an index to a vertex past 1,000,000 is
    // written as 0.
    for (uint32_t i = 0; i < indexCount; ++i) {
        const uint32_t index = model.indices[i];
        out.u32(index < vertexCount ? index : 0);
    }
    for (uint32_t t = 0; t < textureCount; ++t) putString(out, model.texturePaths[t]);
    // WOM3 writes the skeleton too, with zero counts when the model has no bones or animations.
    if (variant >= 2) putSkeleton(out, model);
    if (variant == 3) putBatches(out, model);

    const std::string path = outputBase + ".wom";
    // On failure nothing is logged, and the caller only gets false.
    if (!writeFileAtomically(path, out.data())) return false;
    // The bone, animation and batch figures logged are the model's own sizes, not the capped or
    // filtered counts written; the vertex figure is the written count.
    logLine(LogLevel::Info, "WOM", variant, " saved: ", path, " (", vertexCount, " verts, ", model.bones.size(),
            " bones, ", model.animations.size(), " anims, ", model.batches.size(), " batches)");
    return true;
}

}  // namespace varnu
