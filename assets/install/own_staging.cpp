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

/// Whether `a` and `b` are one file, unchanged.
bool unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void stranger(OwnStaging& read, std::string place, uid_t owner, bool staging, bool unreadable) {
    read.stranger = Stranger{std::move(place), owner, staging, unreadable};
    read.holds = OwnStagingHolds::Stranger;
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

/// A record that cannot be read: another user's that this process may not read, or damaged.
void unreadRecord(OwnStaging& read, const std::string& place, uid_t owner) {
    if (::faccessat(read.folder.get(), kInstallRecordName, R_OK, AT_EACCESS) != 0 && strangerForReason(errno, owner)) {
        stranger(read, place, owner, false, true);
        return;
    }
    read.otherDisks = marksOtherAreas(read.folder.get());
    read.holds = OwnStagingHolds::Damaged;
}

/// Whether a bucket folder the record of `read` uses is another user's, noted in `read`.
bool strangeBucket(OwnStaging& read, const std::string& name, uid_t folderOwner) {
    for (const uint32_t bucket : bucketsIn(read.journal, 0)) {
        struct stat status {};
        if (::fstatat(read.folder.get(), bucketName(bucket).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!ownerFollowed(status.st_uid, folderOwner)) {
            stranger(read, pathIn(name, bucketName(bucket)), status.st_uid, false, false);
            return true;
        }
    }
    return false;
}

/// Reads the record of the staging folder open in `read` (named `name`, owned by `folderOwner`),
/// and looks at the owners of the bucket folders it uses.
void readRecord(OwnStaging& read, const std::string& name, uid_t folderOwner, const std::string& target) {
    const int folder = read.folder.get();
    const std::string place = pathIn(name, kInstallRecordName);
    for (int attempt = 0; attempt < kRecordReads; ++attempt) {
        struct stat before {}, after {};
        if (::fstatat(folder, kInstallRecordName, &before, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                read.holds = OwnStagingHolds::NoRecord;
            } else {
                unreadRecord(read, place, folderOwner);
            }
            return;
        }
        if (!ownerFollowed(before.st_uid, folderOwner)) return stranger(read, place, before.st_uid, false, false);
        InstallJournal journal;
        const RecordRead got = readInstallRecord(folder, journal);
        if (::fstatat(folder, kInstallRecordName, &after, AT_SYMLINK_NOFOLLOW) != 0 || !unchanged(before, after)) {
            continue;
        }
        if (got == RecordRead::Missing) {
            read.holds = OwnStagingHolds::NoRecord;
        } else if (got == RecordRead::Damaged || !resolveJournal(journal, target)) {
            unreadRecord(read, place, before.st_uid);
        } else {
            read.journal = std::move(journal);
            if (!strangeBucket(read, name, folderOwner)) read.holds = OwnStagingHolds::Record;
        }
        return;
    }
    unreadRecord(read, place, folderOwner);
}

/// Reads into `read` what the staging folder `name` in `targetFd` holds.
void readStaging(OwnStaging& read, int targetFd, const std::string& name, const std::string& target) {
    struct stat status {};
    if (::fstatat(targetFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        read.holds = errno == ENOENT ? OwnStagingHolds::Nothing : OwnStagingHolds::Unopened;
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        read.holds = OwnStagingHolds::NotAFolder;
        return;
    }
    read.folder.reset(openFolderIn(targetFd, name));
    if (!read.folder.valid()) {
        const int reason = errno;
        if (strangerForReason(reason, status.st_uid)) return stranger(read, name, status.st_uid, true, true);
        read.holds = reason == ENOENT                       ? OwnStagingHolds::Nothing
                     : reason == ENOTDIR || reason == ELOOP ? OwnStagingHolds::NotAFolder
                                                            : OwnStagingHolds::Unopened;
        return;
    }
    struct stat opened {}, holder {};
    if (::fstat(read.folder.get(), &opened) != 0 || ::fstat(targetFd, &holder) != 0) {
        read.folder.reset();
        read.holds = OwnStagingHolds::Unopened;
        return;
    }
    if (!ownerFollowed(opened.st_uid, holder.st_uid)) return stranger(read, name, opened.st_uid, true, false);
    readRecord(read, name, opened.st_uid, target);
}

}  // namespace

OwnStaging readOwnStaging(int targetFd, const std::string& name, const std::string& target) {
    OwnStaging read;
    readStaging(read, targetFd, name, target);
    return read;
}

}  // namespace varnu::assets
