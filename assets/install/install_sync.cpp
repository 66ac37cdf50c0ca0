// Puts what an install wrote on the disk: a file or a folder at a time, or a file system at a time,
// with a syncer at work while a large install stages; and the barriers that order its changes.

#include "assets/install/install_sync.h"

#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include <unistd.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_buckets.h"
#include "assets/install/install_failure.h"
#include "core/file_bytes.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

// How often the syncer hands what was staged so far to the disk, so little is left for the end.
constexpr std::chrono::milliseconds kSyncerPause{10};

/// By area: whether a move of that area is marked in `changed`.
std::vector<bool> changedAreas(const InstallJournal& journal, const std::vector<bool>& changed) {
    std::vector<bool> areas(journal.areas.size(), false);
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        if (changed[i] && journal.moves[i].area < areas.size()) areas[journal.moves[i].area] = true;
    }
    return areas;
}

/// A folder open on the file system of area `area`, for syncing it whole: its staging folder, or
/// (once that is gone) the target for the target's own, else the folder of a move there marked in
/// `changed`. -1 with errno set when none opens.
int folderOnArea(InstallJournal& journal, InstallSite& site, FolderOpener& opener, size_t area,
                 const std::vector<bool>& changed) {
    if (site.areas[area].folder.valid()) return site.areas[area].folder.get();
    if (area == 0) return site.targetFd;
    errno = ENOENT;
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        if (!changed[i] || journal.moves[i].area != area) continue;
        const int fd = opener.open(splitRelative(journal.moves[i].relative).first);
        if (fd >= 0) return fd;
    }
    return -1;
}

/// Every folder on the paths of the moves marked in `changed`, the target ("") included.
std::set<std::string> foldersOnPaths(const InstallJournal& journal, const std::vector<bool>& changed) {
    std::set<std::string> folders{""};
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        if (!changed[i]) continue;
        for (std::string folder = splitRelative(journal.moves[i].relative).first; !folder.empty();
             folder = splitRelative(folder).first) {
            if (!folders.insert(folder).second) break;
        }
    }
    return folders;
}

}  // namespace

BackgroundSyncer::BackgroundSyncer(const InstallJournal& journal, InstallSite& site) : steps_(site.steps) {
    if (syncsEachFile(journal)) return;
    std::vector<int> fileSystems;
    for (const OpenArea& area : site.areas) fileSystems.push_back(area.folder.get());
    try {
        thread_ = std::thread([this, fileSystems] {
            do {
                for (size_t area = 0; area < fileSystems.size(); ++area) {
                    if (!steps_.syncInBackground(fileSystems[area])) keep(area, errno);
                }
                std::this_thread::sleep_for(kSyncerPause);
            } while (!done_.load());
        });
    } catch (const std::system_error&) {
        // Without it the sync at the end takes longer; nothing else changes.
    }
}

bool BackgroundSyncer::stop(size_t& area, int& error) {
    stop();
    if (error_ == 0) return true;
    area = area_;
    error = error_;
    return false;
}

void BackgroundSyncer::stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
}

void BackgroundSyncer::keep(size_t area, int error) {
    if (error_ != 0) return;
    area_ = area;
    error_ = error != 0 ? error : EIO;
}

bool writeWholeFile(int folderFd, const std::string& name, const void* bytes, size_t size, InstallSteps& steps) {
    return writeWholeFile(folderFd, name, steps, [&](int fd) { return writeAllTo(fd, bytes, size); });
}

bool writeWholeFile(int folderFd, const std::string& name, InstallSteps& steps, const std::function<bool(int fd)>& write) {
    UniqueFd fd(steps.createFile(folderFd, name, false));
    if (!fd.valid()) return false;
    const bool ok = write(fd.get()) && steps.syncFile(fd.get());
    const int reason = errno;
    const bool closed = ::close(fd.release()) == 0;
    if (ok && !closed) return false;
    errno = reason;
    return ok;
}

bool syncRecordName(int stagingFd, InstallSteps& steps) { return steps.syncFile(stagingFd); }

bool syncNewArea(const OpenArea& area, InstallSteps& steps) {
    // The token's name in the area, then the area's name in the folder holding it.
    return steps.syncFile(area.folder.get()) && steps.syncFile(area.host.get());
}

bool syncMarkers(const InstallSite& site) { return site.steps.syncFile(site.areas[0].folder.get()); }

bool syncClearedArea(const OpenArea& area, InstallSteps& steps) {
    // Its names are gone from several folders, the buckets' and its own: the whole disk at once.
    return steps.syncFileSystem(area.folder.get());
}

bool syncAreaRemoved(const OpenArea& area, InstallSteps& steps) { return steps.syncFile(area.host.get()); }

bool syncBackAtPath(int parentFd, InstallSteps& steps) { return steps.syncFile(parentFd); }

bool syncClearedStaging(const InstallSite& site) { return site.steps.syncFileSystem(site.areas[0].folder.get()); }

bool syncStaged(InstallJournal& journal, InstallSite& site, std::string& error) {
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        const OpenArea& open = site.areas[area];
        const std::string folder = stagingFolderPath(journal, area);
        if (!syncsEachFile(journal)) {
            if (!site.steps.syncFileSystem(open.folder.get())) return cannotWrite(error, folder, errno);
            continue;
        }
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            if (!site.steps.syncFile(open.buckets[bucket].get())) return cannotWrite(error, pathIn(folder, bucketName(bucket)), errno);
        }
        // The folder that holds the staging folder too: the staging is only as durable as the
        // name of the folder that holds it.
        if (!site.steps.syncFile(open.folder.get())) return cannotWrite(error, folder, errno);
        const int host = area == 0 ? site.targetFd : open.host.get();
        if (!site.steps.syncFile(host)) return cannotWrite(error, journal.areas[area].hostPath, errno);
    }
    return true;
}

bool syncMoved(InstallJournal& journal, InstallSite& site, const std::vector<bool>& changed, LinkReach reach,
               std::string& error) {
    FolderOpener opener = site.opener(journal, reach);
    if (!syncsEachFile(journal)) {
        const std::vector<bool> areas = changedAreas(journal, changed);
        for (size_t area = 0; area < journal.areas.size(); ++area) {
            if (!areas[area]) continue;
            const int fd = folderOnArea(journal, site, opener, area, changed);
            if (fd < 0 || !site.steps.syncFileSystem(fd)) return cannotWrite(error, journal.areas[area].hostPath, errno);
        }
        return true;
    }
    for (const std::string& folder : foldersOnPaths(journal, changed)) {
        const int fd = opener.open(folder);
        if (fd < 0 || !site.steps.syncFile(fd)) {
            return cannotWrite(error, pathBelow(journal, folder), errno);
        }
    }
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            const int fd = site.areas[area].buckets[bucket].get();
            if (fd >= 0 && !site.steps.syncFile(fd)) {
                return cannotWrite(error, pathIn(stagingFolderPath(journal, area), bucketName(bucket)), errno);
            }
        }
    }
    return true;
}

}  // namespace varnu::assets
