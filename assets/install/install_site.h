#pragma once

// The folders an install works in, open: the target, resolved once, and in each staging area the
// staging folder and its bucket folders, with the device of the file system each area lies on
// now. Every look and every step of the install goes through these, so nothing depends on a path
// being resolved the same way twice.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/file_identity.h"
#include "assets/install/install_journal.h"
#include "assets/install/install_steps.h"
#include "core/unique_fd.h"

namespace varnu::assets {

struct OpenArea {
    UniqueFd folder;                                   // the staging folder
    std::array<UniqueFd, kStagingBuckets> buckets;     // by number; invalid where none is open
    uint64_t device = 0;                               // of the file system it lies on now
};

struct InstallSite {
    InstallSite(int targetFd, InstallSteps& steps, IdentityReader identities)
        : targetFd(targetFd), steps(steps), identities(std::move(identities)) {}

    int targetFd;
    InstallSteps& steps;
    IdentityReader identities;
    std::vector<OpenArea> areas;  // as the journal's

    /// The bucket folder move `i` of `journal` waits in; -1 when it is not open.
    int bucketOf(const InstallJournal& journal, size_t i) const {
        return areas[journal.moves[i].area].buckets[i % kStagingBuckets].get();
    }
};

/// What stands at a place, and whether it is a given file.
struct Look {
    Sameness sameness = Sameness::Unproved;
    FileIdentity standing;
    int reason = 0;  // the system's error number when it could not be read

    bool same() const { return sameness == Sameness::Same; }
    bool empty() const { return reason == 0 && !standing.exists(); }
};

/// Looks at `name` in `folder` (-1: a folder that cannot be opened, so nothing can be told) and
/// compares what stands there with `known`, on the file system of `journal`'s area `area`.
Look lookAt(const InstallSite& site, const InstallJournal& journal, size_t area, int folder, const std::string& name,
            const FileIdentity& known);

}  // namespace varnu::assets
