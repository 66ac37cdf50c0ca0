#pragma once

// A record as an install of the build before this one left it in its staging folder when it was
// cut off (version 4), for the tests that read one back and settle it, and the fuzz target's
// seeds. Its layout, little-endian; a text is a u32 length and its bytes; an identity is u64
// inode, u8 type, u8 stamp kind, u64 stamp, u32 stamp fraction:
//   "VNINSTRC", u8 4, u8 phase,
//   u32 n areas: host, name (no token)       u32 l links: text, identity
//   u32 m folders: text (no identity)        u32 k moves: u32 area, text, staged, replaced
//   u32 CRC-32 of every byte before it
//
//   std::vector<uint8_t> record = InstallRecordV4Builder(2).area("", ".varnu-install")
//       .move(0, "keep.txt", staged, replaced).bytes();

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnu::test {

/// An identity as version 4 recorded it; type and stamp kind as the install numbers them.
struct Version4Identity {
    uint64_t inode = 0;
    uint8_t type = 0;  // 0 when nothing stood there
    uint8_t stampKind = 0;
    uint64_t stamp = 0;
    uint32_t stampFraction = 0;
};

class InstallRecordV4Builder {
public:
    /// `phase` as the install numbers it (Staged 1, Moving 2, Finished 4, Undone 5).
    explicit InstallRecordV4Builder(uint8_t phase) : phase_(phase) {}

    InstallRecordV4Builder& area(const std::string& host, const std::string& name);
    InstallRecordV4Builder& link(const std::string& relative, const Version4Identity& leadsTo);
    InstallRecordV4Builder& folder(const std::string& relative);
    InstallRecordV4Builder& move(uint32_t area, const std::string& relative, const Version4Identity& staged,
                                 const Version4Identity& replaced);

    /// The whole record, its CRC-32 last.
    std::vector<uint8_t> bytes() const;

private:
    struct Move {
        uint32_t area;
        std::string relative;
        Version4Identity staged, replaced;
    };

    uint8_t phase_;
    std::vector<std::pair<std::string, std::string>> areas_;
    std::vector<std::pair<std::string, Version4Identity>> links_;
    std::vector<std::string> folders_;
    std::vector<Move> moves_;
};

}  // namespace varnu::test
