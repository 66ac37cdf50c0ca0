// Reads a file's identity off the system (statx, else the inode's generation, asked once per
// file system that keeps none), and tells whether two identities are one file.

#include "assets/install/file_identity.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

// FS_IOC_GETVERSION is declared with a long, and FUSE hands back as many bytes as the declaration
// says (even with a failure), where ext4 writes an int: read into a long, the int lands in its
// low half only on a little-endian system.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the generation is read from the low half of a long");

FileType typeOf(uint16_t mode) {
    if (S_ISREG(mode)) return FileType::File;
    if (S_ISLNK(mode)) return FileType::Link;
    if (S_ISDIR(mode)) return FileType::Folder;
    return FileType::Other;
}

/// One mounted file system, and whether a folder or a file is asked: FUSE hands the question on
/// to its program for both, but by two requests, which the program may answer differently.
using AskedOn = std::tuple<uint64_t, uint64_t, bool>;

/// The file systems that answered that they keep no generation: the question is not asked there
/// again. Identities are read on several threads at once.
class NoGeneration {
public:
    bool known(const AskedOn& where) {
        std::lock_guard<std::mutex> hold(mutex_);
        return known_.count(where) != 0;
    }
    void learn(const AskedOn& where) {
        std::lock_guard<std::mutex> hold(mutex_);
        known_.insert(where);
    }

private:
    std::mutex mutex_;
    std::set<AskedOn> known_;
};

NoGeneration& withoutGeneration() {
    static NoGeneration answers;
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
    if (withoutGeneration().known(where)) return false;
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
        if (keepsNone(errno)) withoutGeneration().learn(where);
        return false;
    }
    identity.stampKind = IdentityStamp::Generation;
    identity.stamp = static_cast<uint32_t>(generation);
    return true;
}

}  // namespace

bool readIdentity(int folderFd, const std::string& name, FileIdentity& identity) {
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
    const unsigned wanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_MNT_ID;
    if (::statx(folderFd, name.c_str(), flags, wanted, &status) != 0) {
        // A file where a folder on the path should be: nothing can stand at the path either.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        identity = FileIdentity{};
        return true;
    }
    FileIdentity read;
    read.device = (uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
    read.inode = status.stx_ino;
    read.type = typeOf(status.stx_mode);
    read.size = status.stx_size;
    read.modified = static_cast<uint64_t>(status.stx_mtime.tv_sec);
    read.modifiedFraction = status.stx_mtime.tv_nsec;
    if (status.stx_mask & STATX_BTIME) {
        read.stampKind = IdentityStamp::Birth;
        read.stamp = static_cast<uint64_t>(status.stx_btime.tv_sec);
        read.stampFraction = status.stx_btime.tv_nsec;
    } else {
        readGeneration(folderFd, name, (status.stx_mask & STATX_MNT_ID) ? status.stx_mnt_id : 0, read);
    }
    identity = read;
    return true;
}

Sameness compareIdentity(const FileIdentity& known, const FileIdentity& standing, bool knownThisRun) {
    if (!standing.exists() || standing.type != known.type) return Sameness::Other;
    const bool stamped = known.stampKind != IdentityStamp::None && known.stampKind == standing.stampKind;
    const bool stampsAgree = known.stamp == standing.stamp && known.stampFraction == standing.stampFraction;
    if (knownThisRun) {
        if (standing.device != known.device || standing.inode != known.inode) return Sameness::Other;
        return !stamped || stampsAgree ? Sameness::Same : Sameness::Other;
    }
    // Without a stamp of the kind `standing` has, even another inode number proves nothing: a
    // file system through FUSE numbers its files anew each time it is mounted. (A stamp of
    // another kind is no proof either: the same file read where a generation could not be asked
    // for has none.)
    if (!stamped) return Sameness::Unproved;
    return standing.inode == known.inode && stampsAgree ? Sameness::Same : Sameness::Other;
}

}  // namespace varnu::assets
