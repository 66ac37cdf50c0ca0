#include "storage/casc_root.h"

#include <algorithm>

namespace varnu {

namespace {

constexpr uint64_t kRootBlockHeaderBytes = 12;
constexpr uint64_t kRootDeltaBytes = 4;
constexpr uint64_t kRootRecordBytes = 24;

}  // namespace

void parseRootTable(const uint8_t* data, size_t size, CascRootMap& rootEntries) {
    if (data == nullptr) return;
    uint64_t block = 0;
    while (block + kRootBlockHeaderBytes <= size) {
        const uint64_t count = loadU32LE(data + block);
        if (count == 0) return;
        const uint64_t deltas = block + kRootBlockHeaderBytes;
        if (!rangeFits(deltas, count, kRootDeltaBytes, size)) return;
        const uint64_t records = deltas + count * kRootDeltaBytes;

        // The count is bounded by the table here (4n bytes of deltas fit), so the sum of the
        // deltas stays far from the limits of 64 bits.
        int64_t id = -1;
        for (uint64_t i = 0; i < count; ++i) {
            id += static_cast<int32_t>(loadU32LE(data + deltas + i * kRootDeltaBytes)) + int64_t(1);
            if (!rangeFits(records, i + 1, kRootRecordBytes, size)) break;
            const uint8_t* record = data + records + i * kRootRecordBytes;
            CascRootEntry entry;
            std::copy_n(record, entry.contentKey.size(), entry.contentKey.begin());
            entry.nameHash = loadU64LE(record + kCascKeyBytes);
            rootEntries.emplace(static_cast<uint32_t>(id), entry);
        }
        block = records + count * kRootRecordBytes;
    }
}

void buildNameIndex(const CascRootMap& rootEntries, CascNameMap& nameToId) {
    for (const auto& [id, entry] : rootEntries) {
        if (entry.nameHash != 0) nameToId.emplace(entry.nameHash, id);
    }
}

}  // namespace varnu
