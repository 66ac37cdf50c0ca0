#pragma once

// What the pack operations report to the window's pack worker.

#include <cstdint>
#include <string>

namespace varnu::assets {

/// What installing or saving a pack returns. Saving: members written (the description included)
/// and the pack file's size, both 0 unless it succeeded, with `bytes` the uncompressed bytes handed
/// to the writer so far. Installing: files put in place, their bytes and their members' compressed
/// sizes, all 0 unless it succeeded (an install is all or nothing).
struct PackResult {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t packedBytes = 0;
    bool ok = false;
    std::string error;
    uint64_t leftOut = 0;  // saving: files not packed, unfinished ones or ones no install would take by name
    std::string notice;    // installing: what became of an earlier install into the target that
                           // had been cut off, and what this one's clean-up left; empty when neither
};

/// What inspecting a pack returns.
struct PackInfo {
    bool ok = false;      // at least one asset member, nothing an install refuses before it reads
                          // any data (see inspectPack), and the description read (one past its
                          // size limit is passed over)
    std::string error;    // empty when nothing went wrong
    std::string name;     // from a description, made printable (tools::printableName); else empty
    uint64_t fileCount = 0;
    uint64_t totalBytes = 0;  // recorded uncompressed sizes of the asset members
};

}  // namespace varnu::assets
