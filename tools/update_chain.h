#pragma once

// Files that update archives change. In a Cataclysm installation most members of the update
// archives (wow-update-base-NNNNN.mpq, <locale>/wow-update-<locale>-NNNNN.mpq) are incremental
// updates: patches against the copy an earlier archive holds, named under the update archive's
// prefix ("base\World\x.m2" updates "World\x.m2"); the other members under the prefix are whole
// files. Such a file is read through StormLib's patch chain: the archives of the set from the
// second on, attached in load order to a handle of the first (each update archive with its
// prefix, the others with none), so that StormLib starts from the latest whole copy and applies
// every later update to it in turn, checking the MD5 after each step (and skipping an update
// whose successor starts from the same file, as the game's cumulative updates do). StormLib as
// packaged (9.22) takes a "COPY" update for one that keeps the file as it was, which then fails
// its MD5; so where the last update of a file is a COPY, its data, the new file, is taken
// directly from its member and checked against the MD5 it names.
//
// StormLib trusts an update more than a damaged one deserves (storage/mpq_patch_check.h), so
// nothing of one reaches it before our own look: every update of a file is checked first, and
// the chain is used only where StormLib's look-ups must find exactly the copy and the updates
// found here. An update that cannot be applied is left out, and the earlier whole copy is read on
// its own instead: never is a patch written as if it were the file.
//
// One chain belongs to one thread, as the archive handles it is made from (member_reader.h); it
// is opened the first time a file needs it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/mpq_patch_check.h"
#include "tools/archive_handle.h"
#include "tools/member_reader.h"

namespace varnu::tools {

/// One archive's member for a file: the archive's index in the set, and the member's name there.
struct ArchiveMember {
    size_t archive = 0;
    std::string name;
};

/// How one file of the list is read. This is the one place that decides between a member read
/// on its own (MemberFile) and StormLib's patched read.
struct FileRoute {
    enum Kind : uint8_t {
        Missing,        // no archive holds the file
        Whole,          // `whole` is read on its own
        Patched,        // `whole` with `updates` applied, read through the patch chain
        UpdateLeftOut,  // `leftOut` cannot be applied, for `reason`: `whole` is read on its own
        NoWholeCopy,    // the file has updates (`leftOut` the first) but no copy to apply them to
    };
    Kind kind = Missing;
    ArchiveMember whole;
    std::vector<ArchiveMember> updates;  // in load order
    MpqPatchFacts last;  // of a Patched file: its last update
    ArchiveMember leftOut;
    std::string reason;
};

class UpdateChain {
public:
    /// For the archive set `archives` (lowest priority first), which must outlive it.
    explicit UpdateChain(const std::vector<OpenArchive>& archives);
    ~UpdateChain();
    UpdateChain(const UpdateChain&) = delete;
    UpdateChain& operator=(const UpdateChain&) = delete;

    /// Where the file `name` (as the file list names it) comes from. Its updates, if any, are
    /// checked here; `scratch` is reused between calls.
    FileRoute route(const std::string& name, std::vector<uint8_t>& scratch);

    /// Reads the file of a Patched route through the chain into `sink`. StormLib applies the whole
    /// chain before it gives the first byte, so a read that fails has, as a rule, handed nothing to
    /// the sink (its `size` is 0), and the caller may read the whole copy instead.
    MemberFile::Result readPatched(const std::string& name, const FileRoute& route, ReadBuffers& buffers,
                                   const PieceSink& sink);

private:
    bool openChain(std::vector<uint8_t>& scratch);
    MemberFile::Result readThroughChain(const std::string& name, const FileRoute& route, ReadBuffers& buffers,
                                        const PieceSink& sink);
    MemberFile::Result readCopied(const FileRoute& route, const PieceSink& sink);
    std::string whyNotThroughChain(const std::string& name, FileRoute& route, std::vector<uint8_t>& scratch);

    const std::vector<OpenArchive>& archives_;
    std::vector<std::string> prefixes_;  // each archive's ("base\", "enUS\"), empty but for update archives
    size_t longestPrefix_ = 0;  // the length of the longest of `prefixes_`
    void* chain_ = nullptr;
    bool chainTried_ = false;
    std::string chainFailure_;  // why the chain would not open
};

}  // namespace varnu::tools
