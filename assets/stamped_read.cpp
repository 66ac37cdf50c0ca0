#include "assets/stamped_read.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

/// The stamp of an open regular file; false, with errno set, for anything else or when it
/// cannot be told.
bool stampOf(int fd, FileStamp& stamp) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    stamp = fileStampOf(status);
    return true;
}

/// Reads exactly `size` bytes at `offset`; false, with errno set, when a read fails or the file
/// ends first.
bool readFully(int fd, uint64_t offset, uint8_t* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FileStamp fileStampOf(const struct stat& status) {
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(status.st_dev);
    stamp.inode = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.changedSeconds = static_cast<int64_t>(status.st_ctim.tv_sec);
    stamp.changedNanoseconds = static_cast<int64_t>(status.st_ctim.tv_nsec);
    stamp.modifiedSeconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
    return stamp;
}

StampedRead readStamped(const std::string& path, uint64_t expectedSize, uint64_t offset, uint8_t* into, size_t size,
                        FileStamp& stamp) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid() || !stampOf(file.get(), stamp)) return StampedRead::Unreadable;
    if (stamp.size != expectedSize) return StampedRead::Changed;
    const bool read = readFully(file.get(), offset, into, size);
    const int reason = errno;
    FileStamp after;
    if (!stampOf(file.get(), after)) return StampedRead::Unreadable;
    // A file cut short during the read is a change, not a fault of the disk.
    if (after != stamp) return StampedRead::Changed;
    errno = reason;
    return read ? StampedRead::Done : StampedRead::Unreadable;
}

}  // namespace varnu::assets
