#pragma once

// Reads part of a file and tells whether the file changed while it was read: its identity, size
// and change time are taken before and after the read. A writer moves at least one of them, as
// finely as the file system's clock tells time, so pieces of one file read at different times
// belong to one version of it exactly when all their stamps agree.

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace varnu::assets {

/// Which file stands at a path, how large it is and when it last changed (its inode, and what it
/// holds).
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && changedSeconds == o.changedSeconds &&
               changedNanoseconds == o.changedNanoseconds && modifiedSeconds == o.modifiedSeconds &&
               modifiedNanoseconds == o.modifiedNanoseconds;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

/// The stamp of a file whose status the system gave as `status`.
FileStamp fileStampOf(const struct stat& status);

enum class StampedRead { Done, Unreadable, Changed };

/// Reads `size` bytes at `offset` of the file at `path` (a link is followed) into `into`, and
/// the file's stamp from before the read into `stamp`. Unreadable, with errno saying why, when it
/// will not open, is no regular file, or a read fails or ends early; Changed when its size is not
/// `expectedSize` or its stamp after the read differs from the one before.
StampedRead readStamped(const std::string& path, uint64_t expectedSize, uint64_t offset, uint8_t* into, size_t size,
                        FileStamp& stamp);

}  // namespace varnu::assets
