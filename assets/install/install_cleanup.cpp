#include "assets/install/install_cleanup.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_record.h"
#include "assets/pack_paths.h"

namespace varnu::assets {

namespace {

/// Removes `name` in `folder` when it is proved to be the file `known`.
void removeIfProved(const InstallJournal& journal, InstallSite& site, int folder, const std::string& name,
                    const FileIdentity& known) {
    if (!known.exists()) return;
    FileIdentity standing;
    if (!site.identities(folder, name, standing)) return;
    if (site.compare(journal, known, standing) == Sameness::Same) {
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

/// The move a name in bucket `bucket` of area `area` belongs to, when it has the form "<i>.new" or
/// "<i>.old" of a move that waits there.
bool moveNamed(const InstallJournal& journal, size_t area, uint32_t bucket, const std::string& name, size_t& move,
               bool& isNew) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 10) return false;
    const std::string suffix = name.substr(dot);
    if (suffix != ".new" && suffix != ".old") return false;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    move = std::strtoull(name.c_str(), nullptr, 10);
    isNew = suffix == ".new";
    return move < journal.moves.size() && journal.moves[move].area == area && move % kStagingBuckets == bucket &&
           name == std::to_string(move) + suffix;  // no leading zeros: one name a move
}

/// Removes from one bucket folder what the install may remove in its phase: only names that stand
/// there are looked at, so a bucket emptied by the moves costs nothing however many files passed
/// through it.
void clearBucket(const InstallJournal& journal, InstallSite& site, size_t area, uint32_t bucket) {
    const int fd = site.areas[area].buckets[bucket].get();
    const int listed = fd < 0 ? -1 : ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
    if (!listing) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        size_t i = 0;
        bool isNew = false;
        if (!moveNamed(journal, area, bucket, entry->d_name, i, isNew)) continue;
        if (isNew) removeIfProved(journal, site, fd, entry->d_name, journal.moves[i].staged);
        else if (journal.phase == InstallPhase::Finished) removeIfProved(journal, site, fd, entry->d_name, journal.moves[i].aside);
    }
}

/// The folders the install made, deepest first, while they are empty: one that holds anything
/// else is not only the install's.
void removeMadeFolders(const InstallJournal& journal, InstallSite& site) {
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

bool cleanUpInstall(const InstallJournal& journal, InstallSite& site) {
    if (journal.phase != InstallPhase::Moving && journal.phase != InstallPhase::Undoing) {
        for (size_t area = 0; area < journal.areas.size(); ++area) {
            for (const uint32_t bucket : bucketsIn(journal, area)) clearBucket(journal, site, area, bucket);
        }
    }
    if (journal.phase == InstallPhase::Undone) removeMadeFolders(journal, site);
    bool whole = true;
    FolderOpener hosts(site.targetFd, journal.links);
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
