#pragma once

// The root table of a later client's storage: file data id to content key and path hash.
// Numbers little-endian. Two layouts exist.
//
// Legacy layout (up to game version 8.1): blocks one after another from offset 0, no header:
//   0        u32       record count n (0 ends the table)
//   4        8         content flags, locale flags (not read)
//   12       4n        file-data-id deltas, int32 each: id = previous id + delta + 1, from -1
//   12 + 4n  24n       records: content key (16 bytes), name hash (u64)
// A block that does not fit wholly in the table ends it (records that lie inside it are still
// taken). A table that starts with some other header yields nothing.
//
// Manifest layout (8.2 and later): the magic "TSFM", then one of two headers:
//   8.2 to 10.1.5:  total file count (u32), named file count (u32); blocks from byte 12;
//   10.1.7 and on:  header size (u32, 24 in real files), version (u32, 1 or 2), total file count,
//                   named file count, padding; blocks from the header size.
// The second form is told apart by a small header size (below 100) followed by a small version
// (below 10); in the first form those fields are file counts, far larger in any real client.
// Block header, version 1 and the first form: record count, content flags, locale flags (u32
// each, 12 bytes). Version 2: record count, locale flags, content flags a (u32), b (u32), c (u8),
// 17 bytes; the content flags are a | b | (c << 17).
// Block body: n file-data-id deltas (the same id rule), then n content keys, then n name hashes
// unless the content flags hold kCascRootNoNameHashes (such files are found by id only).
// Blocks run to the end of the table, which must end on a block boundary; a manifest table is
// taken whole or refused, never taken in part. The header's file counts are not used.
//
// Neither layout filters by locale or content flags: every block is read, and the first record
// of a file data id wins.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/casc_key.h"

namespace varnu {

/// The content flag of a manifest block whose records carry no name hashes.
constexpr uint32_t kCascRootNoNameHashes = 0x10000000;

struct CascRootEntry {
    CascKey contentKey{};
    uint64_t nameHash = 0;  // cascPathHash of the file's path; 0 when the table gives none
};

using CascRootMap = std::map<uint32_t, CascRootEntry>;
using CascNameMap = std::unordered_map<uint64_t, uint32_t>;

/// Adds what the table holds to `rootEntries`; the first record of a file data id wins (entries
/// already there included). A legacy table gives what lies wholly inside it and is always true.
/// A manifest table ("TSFM") that is cut short or has a header version this reader does not know
/// gives false with a one-line reason in `*error` (when not null) and leaves `rootEntries` as it
/// was.
bool parseRootTable(const uint8_t* data, size_t size, CascRootMap& rootEntries, std::string* error = nullptr);
inline bool parseRootTable(const std::vector<uint8_t>& table, CascRootMap& rootEntries,
                           std::string* error = nullptr) {
    return parseRootTable(table.data(), table.size(), rootEntries, error);
}

/// Fills `nameToId` from `rootEntries`: for a name hash held by several ids the lowest id wins;
/// a name hash of 0 is passed over.
void buildNameIndex(const CascRootMap& rootEntries, CascNameMap& nameToId);

}  // namespace varnu
