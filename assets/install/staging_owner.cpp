// Whose staging an install follows, and how a message names a user.

#include "assets/install/staging_owner.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "assets/install/install_journal.h"

#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif

namespace varnu::assets {

namespace {

// Room for one entry of the user database when the system does not say how much it needs, and the
// most it is given: an entry larger than that names nobody.
constexpr size_t kFallbackUserEntryBytes = 16384;
constexpr size_t kMostUserEntryBytes = 1 << 20;

// The magic numbers of the kernel's NTFS drivers, the old one and ntfs3, which give every file the
// modes the drive was mounted with.
constexpr uint64_t kNtfsMagic = 0x5346544E;
constexpr uint64_t kNtfs3Magic = 0x7366746E;

}  // namespace

bool keepsModes(int fd) {
    struct statfs drive {};
    if (::fstatfs(fd, &drive) != 0) return true;
    switch (static_cast<uint64_t>(drive.f_type) & 0xFFFFFFFFull) {
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case kNtfsMagic:
        case kNtfs3Magic:
        case FUSE_SUPER_MAGIC: return false;
        default: return true;
    }
}

bool followedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool followedItem(const struct stat& item, bool modesKept, Unfollowed& why) {
    if (!followedOwner(item.st_uid)) {
        why = Unfollowed::Owner;
    } else if (modesKept && !S_ISLNK(item.st_mode) && (item.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = Unfollowed::OthersMayWrite;
    } else if (S_ISREG(item.st_mode) && item.st_nlink != 1) {
        why = Unfollowed::OtherNames;
    } else {
        return true;
    }
    return false;
}

bool followedIn(int fd, Stranger& stranger) {
    struct stat item {};
    if (::fstat(fd, &item) != 0) {
        stranger.owner = ::geteuid();
        stranger.why = Unfollowed::Unreadable;
        return false;
    }
    stranger.owner = item.st_uid;
    stranger.names = item.st_nlink;
    return followedItem(item, keepsModes(fd), stranger.why);
}

FileOpened openFollowedFile(int folderFd, const char* name, UniqueFd& fd, Stranger& stranger) {
    fd.reset(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid()) {
        if (followedIn(fd.get(), stranger)) return FileOpened::Open;
        fd.reset();
        return FileOpened::NotFollowed;
    }
    const int reason = errno;
    if (reason == ENOENT) return FileOpened::Missing;
    // What cannot be opened for reading (a link, another user's file) is looked at only to say
    // whose it is: nothing is read through this.
    struct stat status {};
    if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        stranger.owner = status.st_uid;
        stranger.names = status.st_nlink;
        if (!followedItem(status, keepsModes(folderFd), stranger.why)) return FileOpened::NotFollowed;
    }
    errno = reason;
    return FileOpened::Failed;
}

Stranger strangerIn(Stranger stranger, const std::string& holder) {
    stranger.place = pathIn(holder, stranger.place);
    stranger.folder = pathIn(holder, stranger.folder);
    return stranger;
}

std::string userCalled(uid_t uid) {
    const long asked = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(asked > 0 ? static_cast<size_t>(asked) : kFallbackUserEntryBytes);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < kMostUserEntryBytes) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return std::string("the user ") + found->pw_name;
    }
    return "the user of id " + std::to_string(uid);
}

bool strangerForReason(int reason, uid_t owner) {
    return (reason == EACCES || reason == EPERM) && owner != ::geteuid() && owner != 0;
}

}  // namespace varnu::assets
