// Reads a target's own staging folder, whose it is and what its record says, one way for the
// install and the save.

#include "assets/install/own_staging.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_buckets.h"
#include "assets/install/install_record.h"
#include "core/folder_listing.h"

namespace varnu::assets {

namespace {

// Reads of a record that changed while it was read, before it counts as damaged.
constexpr int kRecordReads = 3;
// The markers of a target's staging folder that stand for its areas on other disks.
constexpr const char* kMarkerPrefix = "area.";

/// Whether `a` and `b`, two looks at one open file, show it unchanged.
bool unchanged(const struct stat& a, const struct stat& b) {
    return a.st_uid == b.st_uid && a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void stranger(OwnStaging& read, Stranger found) {
    read.stranger = std::move(found);
    read.holds = OwnStagingHolds::Stranger;
}

/// `found` (whose, and why) of what lies at `place` in the staging folder `name`.
Stranger placed(Stranger found, std::string place, const std::string& name) {
    found.place = std::move(place);
    found.folder = name;
    return found;
}

/// Whether the staging folder open at `folder` holds a marker of an area on another disk.
bool marksOtherAreas(int folder) {
    FolderListing listing(heldCopy(folder));
    bool failed = false;
    while (const dirent* entry = listing.isOpen() ? listing.next(failed) : nullptr) {
        if (std::strncmp(entry->d_name, kMarkerPrefix, std::strlen(kMarkerPrefix)) == 0) return true;
    }
    return false;
}

/// A record that cannot be read: damaged, or of a version this build does not read.
void damaged(OwnStaging& read) {
    read.otherDisks = marksOtherAreas(read.folder.get());
    read.holds = OwnStagingHolds::Damaged;
}

/// Whether a bucket folder the record of `read` uses is not followed (staging_owner.h), noted in
/// `read`; each looked at as opened, without following a link.
bool strangeBucket(OwnStaging& read, const std::string& name) {
    for (const uint32_t bucket : bucketsIn(read.journal, 0)) {
        const UniqueFd item(::openat(read.folder.get(), bucketName(bucket).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        Stranger found;
        if (item.valid() && !followedIn(item.get(), found)) {
            stranger(read, placed(found, pathIn(name, bucketName(bucket)), name));
            return true;
        }
    }
    return false;
}

/// Reads the record of the staging folder open in `read` (named `name`), through the very file
/// judged followed, and looks at the bucket folders it uses: each followed only by
/// staging_owner.h's rule.
void readRecord(OwnStaging& read, const std::string& name, const std::string& target) {
    const std::string place = pathIn(name, kInstallRecordName);
    for (int attempt = 0; attempt < kRecordReads; ++attempt) {
        UniqueFd file;
        Stranger found;
        found.record = true;
        switch (openFollowedFile(read.folder.get(), kInstallRecordName, file, found)) {
            case FileOpened::Open: break;
            case FileOpened::Missing: read.holds = OwnStagingHolds::NoRecord; return;
            case FileOpened::NotFollowed: return stranger(read, placed(found, place, name));
            // Anything but a file is no record: it cannot be read.
            case FileOpened::Failed: return damaged(read);
        }
        struct stat before {}, after {};
        InstallJournal journal;
        const bool whole = ::fstat(file.get(), &before) == 0 && readInstallRecord(file.get(), journal);
        if (::fstat(file.get(), &after) != 0 || !unchanged(before, after)) continue;
        if (!whole || !resolveJournal(journal, target)) return damaged(read);
        read.journal = std::move(journal);
        if (!strangeBucket(read, name)) read.holds = OwnStagingHolds::Record;
        return;
    }
    damaged(read);
}

/// Reads into `read` what the staging folder `name` in `targetFd` holds: judged as opened,
/// without following a link.
void readStaging(OwnStaging& read, int targetFd, const std::string& name, const std::string& target) {
    read.folder.reset(openFolderIn(targetFd, name));
    if (!read.folder.valid()) {
        const int reason = errno;
        // Looked at only to say whose it is, when it may not be opened.
        struct stat status {};
        if (::fstatat(targetFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
            strangerForReason(reason, status.st_uid)) {
            return stranger(read, Stranger{name, status.st_uid, true, Unfollowed::Unreadable, 1, name});
        }
        read.holds = reason == ENOENT                       ? OwnStagingHolds::Nothing
                     : reason == ENOTDIR || reason == ELOOP ? OwnStagingHolds::NotAFolder
                                                            : OwnStagingHolds::Unopened;
        return;
    }
    struct stat status {};
    if (::fstat(read.folder.get(), &status) != 0) {
        // A drive through FUSE may open a folder removed a moment ago by a name it still knows.
        read.holds = errno == ENOENT ? OwnStagingHolds::Nothing : OwnStagingHolds::Unopened;
        read.folder.reset();
        return;
    }
    read.listStands = installListStands(read.folder.get());
    Unfollowed why = Unfollowed::Owner;
    if (!followedItem(status, keepsModes(read.folder.get()), why)) {
        return stranger(read, Stranger{name, status.st_uid, true, why, status.st_nlink, name});
    }
    readRecord(read, name, target);
}

}  // namespace

bool installListStands(int stagingFd) {
    struct stat status {};
    return ::fstatat(stagingFd, kInstallListName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

OwnStaging readOwnStaging(int targetFd, const std::string& name, const std::string& target) {
    OwnStaging read;
    readStaging(read, targetFd, name, target);
    return read;
}

}  // namespace varnu::assets
