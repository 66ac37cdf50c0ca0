#pragma once

// Where an install's files wait until every one is whole, and the staging itself: every member
// inflated and checked (exact size, CRC-32) into its bucket folder, side by side on a few
// threads, then put on the disk before anything of the target is touched.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"
#include "assets/zip_format.h"
#include "core/callbacks.h"

namespace varnu::assets {

/// Makes the staging folder of each area of `journal` (resolved, phase Staged) and opens it in
/// `site`: the target's own first, the record and `list` (installListText) written right after it,
/// and the record written again once the others stand, so that a cut-off install leaves no staging
/// folder the next one does not know of. False with "Cannot write " + folder + ": " + the reason,
/// and what it made removed again.
bool createStagingAreas(InstallJournal& journal, InstallSite& site, const std::string& list, std::string& error);

/// Makes and opens the bucket folders the moves of `journal` wait in; the same failures.
bool createBuckets(const InstallJournal& journal, InstallSite& site, std::string& error);

/// Installs of up to this many files sync each one; larger ones sync each file system they
/// write to once, which costs the same for any number of files.
inline constexpr size_t kMostFilesSyncedOneByOne = 64;

struct StagingOptions {
    unsigned threads = 0;  // asked for: see installThreads
    const ProgressCallback& progress;
    const std::atomic<bool>& stop;
    uint64_t entries = 0;  // in the pack's directory, for the progress reports
};

/// Stages the member of every move of `journal` from the pack open at `packFd`, noting each
/// staged file in its thread's staging log before it is named, and records its identity; then
/// waits until every staged file and the folders holding them are on the disk. Every error a
/// sync reports counts, the background syncer's included. `options.stop` is read before each
/// member and once all are staged; the calling thread stages too, and reports (entries examined,
/// entries) each time that count passes a multiple of 64, entries that are no members counting
/// as examined from the start. False at the first failure in directory order, with its message:
/// "Stopped.", the reader's message, or "Cannot write " + path + ": " + the system's reason.
bool stageMembers(int packFd, const std::vector<ZipEntry>& entries, InstallJournal& journal, InstallSite& site,
                  const StagingOptions& options, std::string& error);

}  // namespace varnu::assets
