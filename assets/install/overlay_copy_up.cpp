#include "assets/install/overlay_copy_up.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/unique_fd.h"

namespace varnu::assets {

void copyUpForMove(int folderFd, const std::string& name) {
    // Only a regular file: opening anything else for writing can act (a pipe's reader sees it end).
    struct stat status {};
    if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return;
    // Opened for writing without truncating, nothing written, closed: the copy-up is all it does.
    const UniqueFd opened(::openat(folderFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace varnu::assets
