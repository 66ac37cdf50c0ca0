#include "assets/install/install_cleanup.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_record.h"
#include "assets/pack_paths.h"

namespace varnu::assets {

namespace {

/// Removes `name` in `folder` when it is the file `known`, proved on area `area`'s file system.
void removeIfProved(const InstallJournal& journal, InstallSite& site, size_t area, int folder, const std::string& name,
                    const FileIdentity& known) {
    if (!known.exists()) return;
    FileIdentity standing;
    if (!site.identities(folder, name, standing)) return;
    if (compareIdentity(known, standing, site.areas[area].device, journal.thisRun) == Sameness::Same) {
        site.steps.unlink(folder, name);
    }
}

/// Removes the folder (rmdir) or file (unlink) `name` in `folder`, where one already gone counts
/// as removed; no step is taken for it then, so the steps of a clean-up are the same on every run.
bool removeIfThere(InstallSite& site, int folder, const std::string& name, bool isFolder) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return true;
    return (isFolder ? site.steps.removeFolder(folder, name) : site.steps.unlink(folder, name)) || errno == ENOENT;
}

void removeWaitingFiles(InstallJournal& journal, InstallSite& site) {
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const InstallMove& move = journal.moves[i];
        const int bucket = site.bucketOf(journal, i);
        if (bucket < 0) continue;
        if (journal.phase == InstallPhase::Finished) removeIfProved(journal, site, move.area, bucket, asideName(i), move.aside);
        removeIfProved(journal, site, move.area, bucket, stagedName(i), move.staged);
    }
}

/// The folders the install made, deepest first, while they are empty: one that holds anything
/// else is not only the install's.
void removeMadeFolders(InstallJournal& journal, InstallSite& site) {
    FolderOpener opener(site.targetFd, journal.links);
    for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
        const auto [parent, name] = splitRelative(folder->relative);
        const int fd = opener.open(parent);
        struct stat status {};
        if (fd >= 0 && ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
            site.steps.removeFolder(fd, name);
        }
    }
}

}  // namespace

bool cleanUpInstall(InstallJournal& journal, InstallSite& site) {
    if (journal.phase != InstallPhase::Moving && journal.phase != InstallPhase::Undoing) removeWaitingFiles(journal, site);
    if (journal.phase == InstallPhase::Undone) removeMadeFolders(journal, site);
    bool whole = true;
    std::vector<std::string> links = journal.links;
    FolderOpener hosts(site.targetFd, links);
    for (size_t area = journal.areas.size(); area-- > 0;) {
        OpenArea& open = site.areas[area];
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            if (!open.buckets[bucket].valid()) continue;
            open.buckets[bucket].reset();
            whole = removeIfThere(site, open.folder.get(), bucketName(bucket), true) && whole;
        }
        if (area == 0 || !whole) continue;
        const int host = hosts.open(journal.areas[area].host);
        open.folder.reset();
        // A host that is gone took its staging folder with it.
        whole = host >= 0 ? removeIfThere(site, host, journal.areas[area].name, true) : errno == ENOENT;
    }
    if (!whole) return false;
    const int own = site.areas[0].folder.get();
    for (unsigned thread = 0; thread < kMaxInstallThreads; ++thread) {
        if (!removeIfThere(site, own, stagingLogName(thread), false)) return false;
    }
    const bool cleared = removeIfThere(site, own, kInstallListName, false) &&
                         removeIfThere(site, own, kInstallRecordTemporaryName, false) &&
                         removeIfThere(site, own, kInstallRecordName, false);
    site.areas[0].folder.reset();
    return cleared && removeIfThere(site, site.targetFd, kInstallStagingFolder, true);
}

}  // namespace varnu::assets
