#pragma once

// Builds .skin files for tests: the 48-byte header ("SKIN", then the pairs of the vertex lookup,
// the triangles, an unread list, the submeshes and the texture units, and an unread uint32),
// followed by the lists, each placed by offset and count.
//
//   std::vector<uint8_t> skin = M2SkinBuilder().lookup({0, 1, 2}).triangles({0, 1, 2})
//       .submeshes({{0, 0, 0, 3, 0, 3}}).textureUnits({M2TextureUnitFixture{}}).bytes();
//
// pair() overrides a header pair after the lists are placed, for damaged files.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "tests/support/m2_builder.h"

namespace varnu::test {

class M2SkinBuilder {
public:
    static constexpr uint32_t kHeaderSize = 48;
    static constexpr uint32_t kLookupPair = 4;
    static constexpr uint32_t kTrianglePair = 12;
    static constexpr uint32_t kSubmeshPair = 28;
    static constexpr uint32_t kTextureUnitPair = 36;

    M2SkinBuilder& lookup(std::vector<uint16_t> entries);
    M2SkinBuilder& triangles(std::vector<uint16_t> entries);
    M2SkinBuilder& submeshes(std::vector<M2SubmeshFixture> submeshes);
    M2SkinBuilder& textureUnits(std::vector<M2TextureUnitFixture> units);
    /// Writes `count` and `offset` into the header pair at `at`, whatever was placed there.
    M2SkinBuilder& pair(uint32_t at, uint32_t count, uint32_t offset);

    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint16_t> lookup_;
    std::vector<uint16_t> triangles_;
    std::vector<M2SubmeshFixture> submeshes_;
    std::vector<M2TextureUnitFixture> units_;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> overrides_;
};

}  // namespace varnu::test
