// The applier of incremental updates: the input is an update's patch, unpacked (its header and
// its COPY or BSD0 transform), applied to a fixed earlier copy as the extraction applies each
// update, with the size it builds taken from its own header as the archive would state it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/byte_reader.h"
#include "storage/mpq_updated_file.h"
#include "tests/fuzz/earlier_copy.h"

namespace {

constexpr size_t kSizeAfterAt = 12;  // in the patch header

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> earlier = varnu::fuzz::earlierCopy();
    std::vector<uint8_t> file = earlier;
    const std::vector<uint8_t> patch(data, data + size);
    const uint32_t statedSize = size >= kSizeAfterAt + 4 ? varnu::loadU32LE(data + kSizeAfterAt) : 0;
    varnu::applyMpqPatch(file, patch, statedSize);
    return 0;
}
