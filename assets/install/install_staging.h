#pragma once

// The staging itself: every member of a pack inflated and checked (exact size, CRC-32) into its
// bucket folder of the staging area on the file system it lands on (staging_area.h), side by side
// on a few threads, and every folder the install makes made empty beside them, then all of it put
// on the disk before anything of the target is touched.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"
#include "assets/zip_format.h"
#include "core/callbacks.h"

namespace varnu::assets {

struct StagingOptions {
    unsigned threads = 0;  // asked for: see installThreads
    const ProgressCallback& progress;
    const std::atomic<bool>& stop;
    uint64_t entries = 0;  // in the pack's directory, for the progress reports
};

/// Makes each folder of `journal` to make as "<k>.dir" in its bucket, then stages the member of
/// every move from the pack open at `packFd` as "<i>.new" in its bucket, and notes the identity
/// of each; then waits until every staged file and folder and the folders holding them are on the
/// disk (install_sync.h). `options.stop` is read before each member and
/// once all are staged; the calling thread stages too, and reports (entries examined, entries)
/// each time that count passes a multiple of 64, entries that are no members counting as
/// examined from the start. False at the first failure in directory order, with its message:
/// "Stopped.", the reader's message, or "Cannot write " + path + ": " + the system's reason.
bool stageMembers(int packFd, const std::vector<ZipEntry>& entries, InstallJournal& journal, InstallSite& site,
                  const StagingOptions& options, std::string& error);

}  // namespace varnu::assets
