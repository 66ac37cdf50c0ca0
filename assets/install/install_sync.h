#pragma once

// When what an install wrote is on the disk, in one place. An install of up to
// kMostFilesSyncedOneByOne files syncs each staged file as it is written and each folder it
// changes; a larger one syncs each file system it writes to as a whole (syncfs), which costs the
// same for any number of files, and has a syncer hand its files to the disk while it stages them.
// Every sync goes through a folder that is open, and every error a sync reports counts.

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "assets/install/install_journal.h"
#include "assets/install/install_site.h"

namespace varnu::assets {

inline constexpr size_t kMostFilesSyncedOneByOne = 64;

/// Whether the install of `journal` syncs each file it stages as it is written.
inline bool syncsEachFile(const InstallJournal& journal) { return journal.moves.size() <= kMostFilesSyncedOneByOne; }

/// Hands what was staged so far to the disk every few milliseconds while an install that does
/// not sync each file stages, so the sync at its end finds little left to write. An error it is
/// told of is kept: the system tells each error once for each open file, and the sync at the end
/// uses the same folders.
class BackgroundSyncer {
public:
    /// Syncs, unless `journal` syncs each file, the file systems of the open staging areas of
    /// `site`.
    BackgroundSyncer(const InstallJournal& journal, InstallSite& site);
    ~BackgroundSyncer() { stop(); }
    BackgroundSyncer(const BackgroundSyncer&) = delete;
    BackgroundSyncer& operator=(const BackgroundSyncer&) = delete;

    /// Stops it; false, with the area and the error, when it was told of one.
    bool stop(size_t& area, int& error);

private:
    void stop();
    void keep(size_t area, int error);

    InstallSteps& steps_;
    std::atomic<bool> done_{false};
    size_t area_ = 0;  // only the syncer's own thread writes these, read once it is joined
    int error_ = 0;
    std::thread thread_;
};

/// Waits until every staged file of `journal` (synced one by one by the staging when
/// syncsEachFile) and the folders holding them are on the disk. False with "Cannot write " +
/// folder + ": " + the system's reason.
bool syncStaged(InstallJournal& journal, InstallSite& site, std::string& error);

/// Waits until what the moves of `journal` marked in `changed` did (or what undoing them did) is
/// on the disk: each file system they wrote to, or, when the install syncs each file, each folder
/// on those moves' paths, reached as `reach` says, and each bucket folder. The same failures.
bool syncMoved(InstallJournal& journal, InstallSite& site, const std::vector<bool>& changed, LinkReach reach,
               std::string& error);

}  // namespace varnu::assets
