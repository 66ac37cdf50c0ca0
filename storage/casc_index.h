#pragma once

// The index files (.idx) of a later client's storage: where each stored file lies.
//
// Name: two hex digits of bucket and eight of version, then ".idx" (0e00000036.idx). Only the
// newest version of each bucket is read.
//
// Layout (the location field big-endian, every other number little-endian):
//   0        u32   header length H
//   4        8     not read
//   12       u8    size-field length S
//   13       u8    location-field length L
//   14       u8    key length K, 1 to 16
//   15       u8    offset bits B
//   16       ...   rest of the header block, to 8 + H
//   A        u32   entries-block length N, where A is 8 + H rounded up to a multiple of 16
//   A + 4    4     not read
//   A + 8    N     entries of K + L + S bytes: key, location, size
// The location holds the data-file number in its high bits and the offset in its low B bits.
// Every field is bounded by the file: entries are taken only while they lie wholly inside it, so
// a stated length that is too large costs nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "storage/casc_key.h"

namespace varnu {

/// Where one stored file lies: data.NNN with NNN = `archive`, at `offset`, `size` bytes (the
/// 30-byte entry header included).
struct CascIndexEntry {
    uint32_t archive = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
};

using CascIndexMap = std::unordered_map<CascIndexKey, CascIndexEntry, CascKeyHash>;

/// Reads one index file's bytes into `index`; a later entry for a key replaces an earlier one.
/// False when the header is unusable (too short, key length outside 1 to 16); true otherwise,
/// even when no entry was taken. Entries whose key is all zero are skipped.
bool parseCascIndex(const uint8_t* data, size_t size, CascIndexMap& index);

/// The index files of `dataDir` to read: per bucket the candidate with the highest version,
/// in ascending bucket order. A candidate is a directory entry whose name does not begin with
/// "._", ends in ".idx" (lower case) and is at least 10 characters long.
std::map<int32_t, std::filesystem::path> chooseCascIndexFiles(const std::string& dataDir);

}  // namespace varnu
