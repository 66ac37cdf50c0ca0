#include "assets/install/folder_lock.h"

#include <cerrno>

#include <sys/file.h>

namespace varnu::assets {

FolderLockResult tryLockFolder(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? FolderLockResult::Busy : FolderLockResult::Failed;
    }
    return FolderLockResult::Taken;
}

}  // namespace varnu::assets
