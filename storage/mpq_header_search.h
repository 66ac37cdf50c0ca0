#pragma once

// Where an MPQ archive's header lies in its file. An archive may follow other data (a Warcraft
// III map's 512-byte block, a user-data block, an installer stub): its header may start at any
// multiple of 512 bytes, and every offset the archive holds counts from where it starts.
// StormLib searches those boundaries from the start of the file, within the first 128 MiB; the
// search here takes the same path, so that StormLib opens the very header our checks looked at.
// At each boundary, in order (all numbers little-endian):
//   "MPQ\x1A"  the header; its second word is its size, at least 32 bytes. StormLib passes over
//              a smaller one and searches on; it is refused here instead.
//   "MPQ\x1B"  a user-data block: 4 user-data size, 8 header offset (counted from the block),
//              12 user-data header size. The header must stand at that offset. StormLib passes
//              over a block whose sizes disagree (header size <= user-data size <= header offset
//              does not hold), and over every such block in a Warcraft III map (a file beginning
//              with "HM3W"); the first is refused here, the second passed over too.
//   "MPK\x1A"  an archive of another format, which StormLib aborts on when damaged: refused.
// A Warcraft III map's header is read as version 1 whatever version it states, as StormLib
// reads it.

#include <cstdint>
#include <string>

#include "storage/positioned_file.h"

namespace varnu {

/// StormLib searches no further into a file than this for the header.
constexpr uint64_t kMpqHeaderSearchEnd = uint64_t(128) << 20;
/// The header may start at any multiple of this.
constexpr uint64_t kMpqHeaderAlignment = 512;

/// Where the header search found the header.
struct MpqHeaderPlace {
    uint64_t headerAt = 0;    // the header's offset in the file: the archive's start
    bool versionOne = false;  // read as format version 1 whatever it states (a Warcraft III map)
};

/// Finds the header StormLib opens in `file`, as described above, into `place`. False, with the
/// reason in words in `*reason` when given, when there is none or the first one is refused.
bool findMpqHeader(const PositionedFile& file, MpqHeaderPlace& place, std::string* reason = nullptr);

}  // namespace varnu
