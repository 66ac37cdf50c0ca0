/*
 * Writes a 48-byte header of "SKIN" and zeros, then each non-empty list after it: serialized on
 * its own, the file aligned to 4, and its count and offset patched into its header pair. Overrides
 * from pair() are patched last, so they win over what placement wrote.
 */
#include "tests/support/m2_skin_builder.h"

#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

// Appends `bytes` to the file, 4-byte aligned, and points the pair at `pairAt` at them; an
// empty list leaves the pair 0.
void placeList(ByteWriter& file, uint32_t pairAt, size_t count, const std::vector<uint8_t>& bytes) {
    // An empty list adds no bytes and keeps the zeros its pair got with the header.
    if (count == 0) return;
    file.align(4);
    file.patchU32(pairAt, static_cast<uint32_t>(count));
    // The offset is the aligned end of the file: lookup {0, 1, 2} lands at 48 with count 3, so
    // triangles {0, 1, 2} start at 56, once the end at 54 is aligned up.
    file.patchU32(pairAt + 4, static_cast<uint32_t>(file.size()));
    file.bytes(bytes);
}

}  // namespace

M2SkinBuilder& M2SkinBuilder::lookup(std::vector<uint16_t> entries) {
    lookup_ = std::move(entries);
    return *this;
}

M2SkinBuilder& M2SkinBuilder::triangles(std::vector<uint16_t> entries) {
    triangles_ = std::move(entries);
    return *this;
}

M2SkinBuilder& M2SkinBuilder::submeshes(std::vector<M2SubmeshFixture> submeshes) {
    submeshes_ = std::move(submeshes);
    return *this;
}

M2SkinBuilder& M2SkinBuilder::textureUnits(std::vector<M2TextureUnitFixture> units) {
    units_ = std::move(units);
    return *this;
}

M2SkinBuilder& M2SkinBuilder::pair(uint32_t at, uint32_t count, uint32_t offset) {
    overrides_[at] = {count, offset};
    return *this;
}

std::vector<uint8_t> M2SkinBuilder::bytes() const {
    ByteWriter file;
    file.str("SKIN").zeros(kHeaderSize - 4);
    ByteWriter lookup, triangles, submeshes, units;
    for (uint16_t v : lookup_) lookup.u16(v);
    for (uint16_t v : triangles_) triangles.u16(v);
    for (const M2SubmeshFixture& s : submeshes_) submeshes.bytes(m2SubmeshRecord(s, 48));
    for (const M2TextureUnitFixture& u : units_) units.bytes(m2TextureUnitRecord(u));
    placeList(file, kLookupPair, lookup_.size(), lookup.data());
    placeList(file, kTrianglePair, triangles_.size(), triangles.data());
    placeList(file, kSubmeshPair, submeshes_.size(), submeshes.data());
    placeList(file, kTextureUnitPair, units_.size(), units.data());
    for (const auto& [at, value] : overrides_) {
        file.patchU32(at, value.first);
        file.patchU32(at + 4, value.second);
    }
    return file.take();
}

}  // namespace varnu::test
