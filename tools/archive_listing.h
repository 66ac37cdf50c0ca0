#pragma once

// Listing the game's archives in short-lived child processes.
//
// StormLib trusts an archive's tables more than a damaged one deserves, and opening and listing
// an archive already reads files out of it (its listfile, its attributes, and the first bytes of
// every member without a name, to guess its kind). On damaged archives that our own checks admit
// it has been seen to assert (which ends the process), to write past a buffer, and to loop for
// ever inside its bzip2 decompression. So the archives are first opened and listed by a child
// process. One child lists them all, a thread each, so the listing takes about as long as the
// largest archive's, and costs one process start: processes side by side slow each other down
// far more than threads in one. An archive that says nothing for too long there hangs: it is
// left out with that reason. An archive whose listing that child does not finish otherwise (it
// died, or was given up for another archive's silence, or the archive did not open) is listed
// again by a child of its own, several side by side: there, one that dies costs only its
// archive, which is reported and left out with its own reason. The parent then opens only
// archives a child got through, whose tables have thereby proved harmless.
//
// The child is the small lister program (tools/archive_lister_main.cpp), started afresh: a
// forked copy of a process that has done much work pays a page copy for nearly every page it or
// the parent touches, which cost each child about ten times its own work. It runs only our
// listing and StormLib, with no output and no log, and sends the records of each archive through
// a pipe of its own. Where the program cannot be found or started, forked copies of this
// process do the same work instead, one per archive.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tools/lost_members.h"

namespace varnu::tools {

/// One name as an archive lists it, when StormLib confirms the archive holds it.
struct ListedName {
    std::string name;
    bool invented = false;  // made up by StormLib for a member no listfile names (see file_enumeration)
};

/// What listing one archive gave.
struct ArchiveListing {
    std::string path;
    bool listed = false;            // opened and listed to the end
    std::string reason;             // why not, in words
    std::deque<ListedName> names;   // in listing order; empty when not listed. A deque: the names
                                    // arrive a few at a time, and it grows without moving them
    uint32_t unfoundNames = 0;      // names of its own (listfile) that lead to no file in it
    std::vector<LostMember> lost;   // names of its own (listfile) of files StormLib does not take
};

/// How long the child may stay silent (an archive's open, or one name of its listing) before it
/// is taken to hang: far beyond what a slow disk needs for the game's largest archive.
constexpr std::chrono::milliseconds kListingSilenceLimit{60000};

/// The reason of an archive whose listing child a sanitizer found a fault in: only a build with
/// a sanitizer gives it, and its fuzz target fails the input that led there.
inline constexpr char kListingSanitizerFault[] = "a sanitizer found a fault while listing it (see its report on standard error)";

/// Called once for each archive, as soon as its listing is complete (listed or not), with its
/// index in the paths given; the names may be taken out of it. Children end in any order.
using ListingFinished = std::function<void(size_t index, ArchiveListing& listing)>;

/// Opens (read-only, after our own checks, with `listfile` added when not empty) and lists each
/// of `paths` in child processes as described above, and returns one listing per path in the
/// order given. An archive whose own child dies, or which stays silent longer than `silenceLimit`
/// (waited for once, among the others or on its own), is not listed, with the reason; the other
/// archives are not affected. A child ends with the process that started it, and one that is
/// given up is killed and reaped before this returns.
std::vector<ArchiveListing> listArchivesApart(const std::vector<std::string>& paths, const std::string& listfile,
                                              std::chrono::milliseconds silenceLimit = kListingSilenceLimit,
                                              const ListingFinished& onFinished = {});

/// The lister program listArchivesApart starts: the one beside the running program when there is
/// one (an installed tool), else the one this build made. Empty when neither can be run.
std::string findArchiveLister();

/// listArchivesApart with the archives listed by `lister`, or each by a forked copy of this
/// process when `lister` is empty or cannot be started.
std::vector<ArchiveListing> listArchivesApartWith(const std::string& lister, const std::vector<std::string>& paths,
                                                  const std::string& listfile, std::chrono::milliseconds silenceLimit,
                                                  const ListingFinished& onFinished = {});

}  // namespace varnu::tools
