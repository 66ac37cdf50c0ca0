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

void stranger(OwnStaging& read, Stranger found) {
    read.stranger = std::move(found);
    read.holds = OwnStagingHolds::Stranger;
}

/// What of the staging folder `name`, at `place` below the target with the status `status`, is
/// not followed, and why.
Stranger notFollowed(std::string place, const std::string& name, const struct stat& status, Unfollowed why,
                     bool staging = false) {
    return Stranger{std::move(place), status.st_uid, staging, why, status.st_nlink, name};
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
void unreadRecord(OwnStaging& read, const std::string& place, const std::string& name, uid_t owner) {
    if (::faccessat(read.folder.get(), kInstallRecordName, R_OK, AT_EACCESS) != 0 && strangerForReason(errno, owner)) {
        stranger(read, Stranger{place, owner, false, Unfollowed::Unreadable, 1, name});
        return;
    }
    read.otherDisks = marksOtherAreas(read.folder.get());
    read.holds = OwnStagingHolds::Damaged;
}

/// Whether a bucket folder the record of `read` uses is not followed (staging_owner.h), noted in
/// `read`; `staging` is the status of the staging folder `name` holding it.
bool strangeBucket(OwnStaging& read, const std::string& name, const struct stat& staging) {
    for (const uint32_t bucket : bucketsIn(read.journal, 0)) {
        struct stat status {};
        if (::fstatat(read.folder.get(), bucketName(bucket).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        Unfollowed why = Unfollowed::Owner;
        if (!followedItem(status, staging, keepsModes(read.folder.get()), why)) {
            stranger(read, notFollowed(pathIn(name, bucketName(bucket)), name, status, why));
            return true;
        }
    }
    return false;
}

/// Reads the record of the staging folder open in `read` (named `name`, with the status
/// `staging`), and looks at the bucket folders it uses: each followed only by staging_owner.h's
/// rule.
void readRecord(OwnStaging& read, const std::string& name, const struct stat& staging, const std::string& target) {
    const int folder = read.folder.get();
    const std::string place = pathIn(name, kInstallRecordName);
    for (int attempt = 0; attempt < kRecordReads; ++attempt) {
        struct stat before {}, after {};
        if (::fstatat(folder, kInstallRecordName, &before, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                read.holds = OwnStagingHolds::NoRecord;
            } else {
                unreadRecord(read, place, name, staging.st_uid);
            }
            return;
        }
        // Anything but a file is no record: it cannot be read.
        Unfollowed why = Unfollowed::Owner;
        if (S_ISREG(before.st_mode) && !followedItem(before, staging, keepsModes(folder), why)) {
            return stranger(read, notFollowed(place, name, before, why));
        }
        InstallJournal journal;
        const RecordRead got = readInstallRecord(folder, journal);
        if (::fstatat(folder, kInstallRecordName, &after, AT_SYMLINK_NOFOLLOW) != 0 || !unchanged(before, after)) {
            continue;
        }
        if (got == RecordRead::Missing) {
            read.holds = OwnStagingHolds::NoRecord;
        } else if (got == RecordRead::Damaged || !resolveJournal(journal, target)) {
            unreadRecord(read, place, name, before.st_uid);
        } else {
            read.journal = std::move(journal);
            if (!strangeBucket(read, name, staging)) read.holds = OwnStagingHolds::Record;
        }
        return;
    }
    unreadRecord(read, place, name, staging.st_uid);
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
        if (strangerForReason(reason, status.st_uid)) {
            return stranger(read, notFollowed(name, name, status, Unfollowed::Unreadable, true));
        }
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
    Unfollowed why = Unfollowed::Owner;
    if (!followedItem(opened, holder, keepsModes(read.folder.get()), why)) {
        return stranger(read, notFollowed(name, name, opened, why, true));
    }
    readRecord(read, name, opened, target);
}

}  // namespace

OwnStaging readOwnStaging(int targetFd, const std::string& name, const std::string& target) {
    OwnStaging read;
    readStaging(read, targetFd, name, target);
    return read;
}

}  // namespace varnu::assets
