#pragma once

// What a listing child does (archive_listing.h): opens each archive it is given after our own
// checks, lists it through StormLib and sends what it found as records through a descriptor of
// the archive's own. It runs in the lister program (tools/archive_lister_main.cpp), which lists
// several archives side by side, a thread each, or, when that program cannot be started, in a
// forked copy of the process that asks, one archive each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace varnu::tools {

// The records, each a kind byte, a 32-bit little-endian length and its bytes:
enum ListingRecord : uint8_t {
    kListingArchive = 'A',   // the index of the archive it starts on (4 bytes)
    kListingFailed = 'F',    // the archive did not open: the reason
    kListingName = 'N',      // a name the archive holds
    kListingInvented = 'U',  // a name StormLib made up
    kListingUnfound = 'L',   // how many names of its own listfile lead to no file (4 bytes)
    kListingLost = 'X',      // a lost member (lost_members.h): 1 byte, 1 for an update; the
                             // name's length (4 bytes), the name; the reason
    kListingDone = 'E',      // the archive is listed to its end
};
constexpr size_t kListingRecordHeader = 5;

/// The descriptor through which the lister program sends the records of the first archive it is
/// given; those of the next go through the next descriptor, and so on. Its standard output and
/// (but under a sanitizer) its standard error lead nowhere, so whatever StormLib prints on its
/// way down cannot mix into them.
constexpr int kListerRecordFd = 3;

/// Whether this build runs under a sanitizer (the checked and the fuzz builds). Such a build lets
/// a listing child's reports reach the standard error it shares with the parent, and a child
/// whose sanitizer found a fault ends with kListerSanitizerExit, so the parent can tell that
/// from any other end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kListerSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kListerSanitized = true;
#else
constexpr bool kListerSanitized = false;
#endif
#else
constexpr bool kListerSanitized = false;
#endif
constexpr int kListerSanitizerExit = 86;

/// Ties a listing child to `parent`, the process that started it: the child is killed when its
/// parent ends, and ends at once when that happened before the tie was made. A child left behind
/// would go on reading (or looping inside StormLib) with nobody waiting for it.
void endWithParent(pid_t parent);

/// One archive for a listing child: where it lies, its index among those the parent asked for,
/// and the descriptor its records go to.
struct ListingJob {
    std::string path;
    uint32_t index = 0;
    int fd = -1;
};

/// Lists each archive of `jobs` (`listfile` added when not empty), side by side, a thread each
/// when there are several, and writes its records to its descriptor, which is closed as soon as
/// that archive is listed. Then ends the process with _exit: 0 when all records are written,
/// another status when the parent stopped reading. Meant for a process that does nothing else.
[[noreturn]] void listArchivesAndExit(const std::vector<ListingJob>& jobs, const std::string& listfile);

}  // namespace varnu::tools
