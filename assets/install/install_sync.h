#pragma once

// When what an install wrote is on the disk, in one place. An install of up to
// kMostFilesSyncedOneByOne files syncs each staged file as it is written and each folder it
// changes; a larger one syncs each file system it writes to as a whole (syncfs), which costs the
// same for any number of files, and has a syncer hand its files to the disk while it stages them.
// Every sync goes through a folder that is open, and every error a sync reports counts.
//
// Each disk commits what it is told in its own time, and a power cut takes what one had not yet
// committed: where the next install relies on one change reaching the disk before another (on
// the same disk or on two), a barrier between them waits for the first. Each barrier below says
// which two changes it orders.

#include <atomic>
#include <cstddef>
#include <functional>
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

/// Writes `size` bytes to a new file `name` in the folder open at `folderFd` (emptied when it
/// stands) and waits until they are on the disk before it is closed: the record, the list, an
/// area's token. False with errno set, a failed close counted.
bool writeWholeFile(int folderFd, const std::string& name, const void* bytes, size_t size, InstallSteps& steps);
/// The same for a file that `write` writes to the open file it is given, a piece at a time, false
/// with errno set when a write fails: a file too large to be built whole in memory first.
bool writeWholeFile(int folderFd, const std::string& name, InstallSteps& steps, const std::function<bool(int fd)>& write);

/// The record's barrier: its new name, just given in the staging folder open at `stagingFd`, on
/// the disk before anything is done that relies on the phase it says.
bool syncRecordName(int stagingFd, InstallSteps& steps);

/// The area's barrier: a new staging area on another disk, open as `area`, its token in it, on
/// that disk before its marker is made, so that no marker ever names an area that cannot prove
/// itself.
bool syncNewArea(const OpenArea& area, InstallSteps& steps);

/// The markers' barrier: the markers beside the record as they stand now, on the disk before
/// anything is put in an area just marked, and before the folder of an area just unmarked goes.
bool syncMarkers(const InstallSite& site);

/// The clean-up's barrier on another disk: the staging area open as `area` emptied (its buckets,
/// then its token) and on its disk before its marker goes.
bool syncClearedArea(const OpenArea& area, InstallSteps& steps);

/// The clean-up's last barrier on another disk: the folder of the staging area that was open as
/// `area` gone from its disk before the record goes, so that no cut leaves an empty folder there
/// that no record names.
bool syncAreaRemoved(const OpenArea& area, InstallSteps& steps);

/// The undo's barrier for a replaced file found under two names, back at its path and still in its
/// bucket (a move cut between them): its name in the folder open at `parentFd` on the disk before
/// the one in the bucket goes.
bool syncBackAtPath(int parentFd, InstallSteps& steps);

/// The clean-up's barrier on the target's disk: its own staging area emptied (its buckets, the
/// list) and on the disk before the record goes, which must be the last thing left there.
bool syncClearedStaging(const InstallSite& site);

/// The staging's barrier: waits until every staged file of `journal` (synced one by one by the
/// staging when syncsEachFile) and the folders holding them are on the disk, before the record
/// says Moving. False with "Cannot write " + folder + ": " + the system's reason.
bool syncStaged(InstallJournal& journal, InstallSite& site, std::string& error);

/// Waits until what the moves of `journal` marked in `changed` did (or what undoing them did) is
/// on the disk: each file system they wrote to, or, when the install syncs each file, each folder
/// on those moves' paths, reached as `reach` says, and each bucket folder. The same failures.
bool syncMoved(InstallJournal& journal, InstallSite& site, const std::vector<bool>& changed, LinkReach reach,
               std::string& error);

}  // namespace varnu::assets
