/*
 * Each typed method packs its input into one chunk's data and hands it to chunk(), which appends
 * to file_, so chunks appear in call order and a repeated call adds a second chunk.
 */
#include "tests/support/m2_container_builder.h"

namespace varnu::test {

M2ContainerBuilder& M2ContainerBuilder::model(const std::vector<uint8_t>& md20) { return chunk("MD21", md20); }

M2ContainerBuilder& M2ContainerBuilder::skinIds(const std::vector<uint32_t>& ids) {
    ByteWriter data;
    for (uint32_t id : ids) data.u32(id);
    return chunk("SFID", data.data());
}

M2ContainerBuilder& M2ContainerBuilder::animationIds(const std::vector<M2AnimationFileFixture>& entries) {
    ByteWriter data;
    // Eight bytes per entry: {60, 1, 5001} becomes u16 60, u16 1, u32 5001.
    for (const M2AnimationFileFixture& e : entries) data.u16(e.animationId).u16(e.subAnimationId).u32(e.fileDataId);
    return chunk("AFID", data.data());
}

M2ContainerBuilder& M2ContainerBuilder::chunk(const std::string& tag, const std::vector<uint8_t>& data) {
    file_.chunk(TagOrder::AsRead, tag, data);
    return *this;
}

}  // namespace varnu::test
