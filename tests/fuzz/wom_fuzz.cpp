// WOMLoader::load past its file read: the reader over the whole input, then the promises a
// caller that draws the model relies on: every index names a vertex (a model without vertices
// has all its indices 0, and is no model to draw), every batch lies inside the
// indices and names a texture, every parent names a bone, every animation has one track a bone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "openformats/wom_loader.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void require(bool promise) {
    if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnu::fuzz::FuzzInput input = varnu::fuzz::takeInput(data, size);
    const varnu::WOMModel model = varnu::parseWOM(input.bytes, "fuzz");
    for (const uint32_t index : model.indices) require(model.vertices.empty() ? index == 0 : index < model.vertices.size());
    for (const varnu::WOMBatch& batch : model.batches) {
        require(batch.indexCount > 0 && uint64_t(batch.indexStart) + batch.indexCount <= model.indices.size());
        require(model.texturePaths.empty() || batch.textureIndex < model.texturePaths.size());
    }
    for (const varnu::WOMBone& bone : model.bones) require(bone.parent < 0 || size_t(bone.parent) < model.bones.size());
    for (const varnu::WOMAnimation& animation : model.animations) {
        require(animation.boneTracks.size() == model.bones.size());
    }
    return 0;
}
