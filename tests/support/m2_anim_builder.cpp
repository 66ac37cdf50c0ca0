/*
 * Builds .anim data. Each keys() call appends a sequence's uint32 times and then its key bytes,
 * both 4-byte aligned, and returns their counts and offsets, which count from the start of this
 * buffer only.
 */
#include "tests/support/m2_anim_builder.h"

namespace varnu::test {

M2AnimBuilder::M2AnimBuilder(size_t lead) { data_.zeros(lead); }

M2SequenceEntries M2AnimBuilder::keys(const std::vector<uint32_t>& times, const std::vector<uint8_t>& keyBytes,
                                      uint32_t keyCount) {
    M2SequenceEntries entries;
    data_.align(4);
    entries.timeCount = static_cast<uint32_t>(times.size());
    entries.timeOffset = static_cast<uint32_t>(data_.size());
    for (uint32_t t : times) data_.u32(t);
    data_.align(4);
    entries.keyCount = keyCount;
    entries.keyOffset = static_cast<uint32_t>(data_.size());
    data_.bytes(keyBytes);
    return entries;
}

}  // namespace varnu::test
