#pragma once

// Builds .anim files for tests. An .anim file has no header: it is only the times and keys of
// sequences that a model keeps outside its own file, which the model's track entries point at.
//
//   M2AnimBuilder anim;
//   M2SequenceEntries walk = anim.keys({0, 500}, m2Vec3Keys({{0, 0, 0}, {1, 0, 0}}), 2);
//   bone.translation = model.externalTrack({{}, walk});  // sequence 1 lives in the .anim file
//   std::vector<uint8_t> file = anim.bytes();

#include <cstdint>
#include <vector>

#include "tests/support/byte_writer.h"
#include "tests/support/m2_builder.h"

namespace varnu::test {

class M2AnimBuilder {
public:
    /// Starts with `lead` zero bytes, so that no list lies at offset 0.
    explicit M2AnimBuilder(size_t lead = 16);

    /// Places uint32 times and key bytes as stored; returns the entries that name them.
    M2SequenceEntries keys(const std::vector<uint32_t>& times, const std::vector<uint8_t>& keyBytes, uint32_t keyCount);

    std::vector<uint8_t> bytes() const { return data_.data(); }

private:
    ByteWriter data_;
};

}  // namespace varnu::test
