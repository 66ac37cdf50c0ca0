// Copies a file in an overlay's lower layer up before an install reads its identity.

#include "assets/install/overlay_copy_up.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/unique_fd.h"

namespace varnu::assets {

void copyUpForMove(int folderFd, const std::string& name) {
    // Only a regular file: opening anything else for writing can act (a pipe's reader sees it end).
    struct stat status {};
    if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    {
        // Opened for writing without truncating, nothing written, closed: the copy-up is all it does.
        const UniqueFd opened(::openat(folderFd, name.c_str(), O_WRONLY | flags));
        if (opened.valid() || errno != EACCES) return;
    }
    // A read-only file of the user's own: its mode set again, through the file opened, so that it
    // is the file looked at. Not with a set-group-ID bit, which its owner's chmod drops outside
    // the file's group.
    const UniqueFd opened(::openat(folderFd, name.c_str(), O_RDONLY | flags));
    struct stat file {};
    if (!opened.valid() || ::fstat(opened.get(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid() ||
        (file.st_mode & S_ISGID) != 0) {
        return;
    }
    ::fchmod(opened.get(), file.st_mode & 07777);
}

}  // namespace varnu::assets
