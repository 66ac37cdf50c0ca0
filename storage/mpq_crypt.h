#pragma once

// The MPQ format's string hash and its cipher. An archive finds a member through three hashes of
// its name: one picks the hash-table slot, two more confirm the name; a fourth kind makes the keys
// its tables and encrypted files are encrypted with. The hash folds ASCII letters to upper case
// and nothing else, so "a\b" and "A\B" are one member while "a/b" is another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varnu {

enum class MpqHashKind : uint32_t { TableIndex = 0, NameCheck1 = 1, NameCheck2 = 2, TableKey = 3 };

/// The format's hash of `text` of the given kind.
uint32_t mpqHashString(const std::string& text, MpqHashKind kind);

/// The three hashes that find a member by its name, made in one pass over it.
struct MpqNameHashes {
    uint32_t tableIndex = 0;
    uint32_t check1 = 0;
    uint32_t check2 = 0;
};
MpqNameHashes mpqNameHashes(const std::string& name);

/// The format's table of 1280 words behind its hashes and its cipher.
const std::array<uint32_t, 0x500>& mpqCryptTable();

/// Decrypts `count` little-endian words at `bytes` in place with `key`: a table, a sector offset
/// table (its file key - 1) or a sector (its file key + its index).
void mpqDecrypt(uint8_t* bytes, size_t count, uint32_t key);

}  // namespace varnu
