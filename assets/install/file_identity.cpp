// Reads a file's identity off the system (statx, else the inode's generation, asked once per
// file system that keeps none; whether its inode number may change, as its drive's traits say),
// and tells whether two identities are one file.

#include "assets/install/file_identity.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/drive_traits.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

// FS_IOC_GETVERSION is declared with a long, and FUSE hands back as many bytes as the declaration
// says (even with a failure), where ext4 writes an int: read into a long, the int lands in its
// low half only on a little-endian system.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the generation is read from the low half of a long");

// A mount's id that no later mount is given (Linux 6.8), where the system's headers are older;
// an older system ignores the question and tells the id it may hand out again.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

/// One mounted file system, and whether a folder or a file is asked: FUSE hands the question on
/// to its program for both, but by two requests, which the program may answer differently.
using AskedOn = std::tuple<uint64_t, uint64_t, bool>;

/// What file systems answered once, so that it is not asked of each file again. Identities are
/// read on several threads at once.
template <typename Where>
class Learnt {
public:
    /// The answer learnt for `where`; none before it is.
    std::optional<bool> answer(const Where& where) {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto known = answers_.find(where);
        if (known == answers_.end()) return std::nullopt;
        return known->second;
    }
    void learn(const Where& where, bool answer) {
        std::lock_guard<std::mutex> hold(mutex_);
        answers_.emplace(where, answer);
    }

private:
    std::mutex mutex_;
    std::map<Where, bool> answers_;
};

/// The file systems that answered that they keep no generation (true): not asked there again.
Learnt<AskedOn>& withoutGeneration() {
    static Learnt<AskedOn> answers;
    return answers;
}

/// The answers that mean the file system keeps no generation at all, as its kind tells it
/// (tmpfs, ramfs, an overlay, a FUSE program without the question: ENOTTY; ntfs-3g: EINVAL).
bool keepsNone(int error) { return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS; }

/// The inode's generation, for a file system that keeps no birth time: only a file or a folder
/// can be opened to ask, and only when what opens is still the inode looked at. `mount` is the
/// mount's id (0 where the system does not tell it).
bool readGeneration(int folderFd, const std::string& name, uint64_t mount, FileIdentity& identity) {
    if (identity.type != FileType::File && identity.type != FileType::Folder) return false;
    const AskedOn where{identity.device, mount, identity.type == FileType::Folder};
    if (withoutGeneration().answer(where).value_or(false)) return false;
    UniqueFd owned;
    int fd = folderFd;
    if (!name.empty()) {
        owned.reset(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        fd = owned.get();
    }
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || uint64_t(opened.st_ino) != identity.inode) return false;
    long generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) {
        if (keepsNone(errno)) withoutGeneration().learn(where, true);
        return false;
    }
    identity.stampKind = IdentityStamp::Generation;
    identity.stamp = static_cast<uint32_t>(generation);
    return true;
}

/// Whether the stamps of two identities with stamps of one kind agree.
bool stampsAgree(const FileIdentity& a, const FileIdentity& b) {
    return a.stamp == b.stamp && a.stampFraction == b.stampFraction;
}

/// Read back from a record, on a drive whose inode numbers may change, where both reads tell a
/// stamp of one kind: the number proves nothing either way. A birth time survives a remount and
/// an eviction: one that differs proves another file or folder; where it agrees, a folder on the
/// drive `recordsDevice` (where the install's record was found) is the folder, and any other
/// file is when what it holds and when that last changed agree too. A folder elsewhere cannot be
/// told. A generation may go with the number.
Sameness sameAcrossRenumbering(const FileIdentity& known, const FileIdentity& standing, uint64_t recordsDevice) {
    if (standing.stampKind == IdentityStamp::Generation) {
        return standing.inode == known.inode && stampsAgree(known, standing) ? Sameness::Same : Sameness::Unproved;
    }
    if (!stampsAgree(known, standing)) return Sameness::Other;
    if (known.type == FileType::Folder) {
        return recordsDevice != 0 && standing.device == recordsDevice ? Sameness::Same : Sameness::Unproved;
    }
    const bool held = known.size == standing.size && known.modified == standing.modified &&
                      known.modifiedFraction == standing.modifiedFraction;
    return held ? Sameness::Same : Sameness::Other;
}

/// Within one run, on a drive whose inode numbers may change: a folder is told by its drive and
/// type alone, anything else by what it holds and when that last changed, and its birth time
/// where both reads tell one.
Sameness sameByWhatItHolds(const FileIdentity& known, const FileIdentity& standing) {
    if (known.type == FileType::Folder) return Sameness::Same;
    const bool bothBorn = known.stampKind == IdentityStamp::Birth && standing.stampKind == IdentityStamp::Birth;
    const bool held = known.size == standing.size && known.modified == standing.modified &&
                      known.modifiedFraction == standing.modifiedFraction;
    return held && (!bothBorn || stampsAgree(known, standing)) ? Sameness::Same : Sameness::Other;
}

}  // namespace

FileType fileTypeOf(uint32_t mode) {
    if (S_ISREG(mode)) return FileType::File;
    if (S_ISLNK(mode)) return FileType::Link;
    if (S_ISDIR(mode)) return FileType::Folder;
    return FileType::Other;
}

bool readIdentity(int folderFd, const std::string& name, FileIdentity& identity) {
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
    const unsigned wanted =
        STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_MNT_ID | STATX_MNT_ID_UNIQUE;
    if (::statx(folderFd, name.c_str(), flags, wanted, &status) != 0) {
        // A file where a folder on the path should be: nothing can stand at the path either.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        identity = FileIdentity{};
        return true;
    }
    FileIdentity read;
    read.device = (uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
    read.inode = status.stx_ino;
    read.type = fileTypeOf(status.stx_mode);
    read.size = status.stx_size;
    read.modified = static_cast<uint64_t>(status.stx_mtime.tv_sec);
    read.modifiedFraction = status.stx_mtime.tv_nsec;
    const DriveId drive = driveIdOf(status.stx_dev_major, status.stx_dev_minor, status.stx_mnt_id, status.stx_mask);
    read.inodeMayChange = inodeMayChangeOn(drive, folderFd, name, read.type == FileType::Folder);
    const uint64_t mount = drive.mount;
    if (status.stx_mask & STATX_BTIME) {
        read.stampKind = IdentityStamp::Birth;
        read.stamp = static_cast<uint64_t>(status.stx_btime.tv_sec);
        read.stampFraction = status.stx_btime.tv_nsec;
    } else {
        readGeneration(folderFd, name, mount, read);
    }
    identity = read;
    return true;
}

FileSystemId fileSystemOfOpen(int fd) {
    struct statx status {};
    FileSystemId id;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0) return id;
    id.device = (uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
    if (status.stx_mask & STATX_MNT_ID) id.mount = status.stx_mnt_id;
    return id;
}

Sameness compareIdentity(const FileIdentity& known, const FileIdentity& standing, bool knownThisRun,
                         uint64_t recordsDevice) {
    if (!standing.exists() || standing.type != known.type) return Sameness::Other;
    const bool stamped = known.stampKind != IdentityStamp::None && known.stampKind == standing.stampKind;
    if (knownThisRun) {
        if (standing.device != known.device) return Sameness::Other;
        if (known.inodeMayChange || standing.inodeMayChange) return sameByWhatItHolds(known, standing);
        if (standing.inode != known.inode) return Sameness::Other;
        return !stamped || stampsAgree(known, standing) ? Sameness::Same : Sameness::Other;
    }
    // Without a stamp of the kind `standing` has, even another inode number proves nothing: a
    // file system through FUSE numbers its files anew each time it is mounted. (A stamp of
    // another kind is no proof either: the same file read where a generation could not be asked
    // for has none.)
    if (!stamped) return Sameness::Unproved;
    if (standing.inodeMayChange) return sameAcrossRenumbering(known, standing, recordsDevice);
    return standing.inode == known.inode && stampsAgree(known, standing) ? Sameness::Same : Sameness::Other;
}

}  // namespace varnu::assets
