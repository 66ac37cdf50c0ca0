#pragma once

// The folders an install works in, open: the target, resolved once, and in each staging area the
// folder holding it, the staging folder and its bucket folders. Every look and every step of the
// install goes through these, so nothing depends on a path being resolved the same way twice.
// Also what the last clean-up could not remove, for the install to say.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "assets/install/file_identity.h"
#include "assets/install/folder_opener.h"
#include "assets/install/install_journal.h"
#include "assets/install/install_steps.h"
#include "core/unique_fd.h"

namespace varnu::assets {

struct OpenArea {
    UniqueFd host;                                     // the folder holding it (past the first area)
    UniqueFd folder;                                   // the staging folder
    std::array<UniqueFd, kStagingBuckets> buckets;     // by number; invalid where none is open
};
// A record's areas are charged what this takes.
static_assert(sizeof(OpenArea) <= kOpenAreaBytes, "an open area takes more than a record is charged for it");

/// What a clean-up could not remove, and the system's reason; error 0 when it left nothing.
struct LeftBehind {
    std::string path;
    int error = 0;
};

struct InstallSite {
    InstallSite(int targetFd, InstallSteps& steps, IdentityReader identities)
        : targetFd(targetFd), steps(steps), identities(std::move(identities)) {}

    int targetFd;
    InstallSteps& steps;
    IdentityReader identities;
    std::vector<OpenArea> areas;  // as the journal's
    std::vector<UniqueFd> linkFolders;  // by the journal's links: where each led when this run's plan followed it
    LeftBehind leftBehind;  // by the last clean-up (install_cleanup.h)

    /// An opener of folders below the target, following the links of `journal` as `reach` says.
    FolderOpener opener(InstallJournal& journal, LinkReach reach = LinkReach::Proved) const {
        return FolderOpener(targetFd, journal.links, identities, reach, &linkFolders);
    }

    /// Whether `standing` is the file `known` of `journal`, whose record was found on the file
    /// system of its own staging area.
    static Sameness compare(const InstallJournal& journal, const FileIdentity& known, const FileIdentity& standing) {
        const uint64_t recordsDevice = journal.areas.empty() ? 0 : journal.areas[0].fileSystem.device;
        return compareIdentity(known, standing, journal.thisRun, recordsDevice);
    }

    /// The bucket folder move `i` of `journal` waits in; -1 when it is not open.
    int bucketOf(const InstallJournal& journal, size_t i) const {
        return areas[journal.moves[i].area].buckets[i % kStagingBuckets].get();
    }

    /// The bucket folder folder `k` of those to make waits in; -1 when it is not open.
    int folderBucketOf(const InstallJournal& journal, size_t k) const {
        return areas[journal.folders[k].area].buckets[k % kStagingBuckets].get();
    }
};

}  // namespace varnu::assets
