#pragma once

// Writes a later client's "MD21" model container: chunks in the order they are added, each a
// tag as read, a u32 size and the data.
//
//   std::vector<uint8_t> file = M2ContainerBuilder()
//       .model(M2Builder(264).vertices(8).bytes())   // the "MD21" chunk
//       .skinIds({4001, 4002})                        // "SFID"
//       .animationIds({{60, 1, 5001}})                // "AFID"
//       .bytes();
//
// chunk() adds any other chunk, or one of these again, for damaged or odd files.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"

namespace varnu::test {

/// One "AFID" entry.
struct M2AnimationFileFixture {
    uint16_t animationId = 0;
    uint16_t subAnimationId = 0;
    uint32_t fileDataId = 0;
};

class M2ContainerBuilder {
public:
    /// The "MD21" chunk holding the model block.
    M2ContainerBuilder& model(const std::vector<uint8_t>& md20);
    M2ContainerBuilder& skinIds(const std::vector<uint32_t>& ids);
    M2ContainerBuilder& animationIds(const std::vector<M2AnimationFileFixture>& entries);
    M2ContainerBuilder& chunk(const std::string& tag, const std::vector<uint8_t>& data);

    std::vector<uint8_t> bytes() const { return file_.data(); }

private:
    ByteWriter file_;
};

}  // namespace varnu::test
