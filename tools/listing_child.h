#pragma once

// What a listing child does for one archive (archive_listing.h): opens it after our own checks,
// lists it through StormLib and sends what it found as records through a descriptor. It runs in
// the lister program (tools/archive_lister_main.cpp), started afresh for each archive, or, when
// that program cannot be started, in a forked copy of the process that asks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnu::tools {

// The records, each a kind byte, a 32-bit little-endian length and its bytes:
enum ListingRecord : uint8_t {
    kListingArchive = 'A',   // the index of the archive it starts on (4 bytes)
    kListingFailed = 'F',    // the archive did not open: the reason
    kListingName = 'N',      // a name the archive holds
    kListingInvented = 'U',  // a name StormLib made up
    kListingDone = 'E',      // the archive is listed to its end
};
constexpr size_t kListingRecordHeader = 5;

/// The descriptor through which the lister program sends its records; its standard output and
/// error lead nowhere, so whatever StormLib prints on its way down cannot mix into them.
constexpr int kListerRecordFd = 3;

/// Lists the archive at `path` (the `index`th the parent asked for; `listfile` added when not
/// empty) and writes its records to `fd`, then ends the process with _exit: 0 when all records
/// are written, another status when the parent stopped reading. Meant for a process that does
/// nothing else.
[[noreturn]] void listArchiveAndExit(int fd, const std::string& path, uint32_t index, const std::string& listfile);

}  // namespace varnu::tools
