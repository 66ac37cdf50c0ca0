#pragma once

// The root table of a later client's storage (the legacy layout): file data id to content key
// and path hash.
//
// Layout (numbers little-endian), blocks one after another from offset 0, no header:
//   0        u32       record count n (0 ends the table)
//   4        8         not read
//   12       4n        file-data-id deltas, int32 each: id = previous id + delta + 1, from -1
//   12 + 4n  24n       records: content key (16 bytes), name hash (u64)
// A block that does not fit wholly in the table ends it (records that lie inside it are still
// taken). A root table in another layout, such as one that starts with a header, yields nothing.

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "storage/casc_key.h"

namespace varnu {

struct CascRootEntry {
    CascKey contentKey{};
    uint64_t nameHash = 0;  // cascPathHash of the file's path; 0 when the table gives none
};

using CascRootMap = std::map<uint32_t, CascRootEntry>;
using CascNameMap = std::unordered_map<uint64_t, uint32_t>;

/// Fills `rootEntries` with what the table holds; the first record of a file data id wins.
void parseRootTable(const uint8_t* data, size_t size, CascRootMap& rootEntries);
inline void parseRootTable(const std::vector<uint8_t>& table, CascRootMap& rootEntries) {
    parseRootTable(table.data(), table.size(), rootEntries);
}

/// Fills `nameToId` from `rootEntries`: for a name hash held by several ids the lowest id wins;
/// a name hash of 0 is passed over.
void buildNameIndex(const CascRootMap& rootEntries, CascNameMap& nameToId);

}  // namespace varnu
