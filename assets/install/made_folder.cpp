// Proves a folder just made by the install its own before anything is written into it.

#include "assets/install/made_folder.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_failure.h"
#include "assets/install/staging_owner.h"
#include "core/folder_listing.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

/// Whether the folder open at `fd` holds nothing; false when that cannot be told. Read through
/// `fd` itself: each descriptor opened is a trip to a FUSE drive's program.
bool holdsNothing(int fd) {
    FolderBatches batches(fd);
    bool any = false;
    for (;;) {
        switch (batches.next([&](const char*, unsigned char) { any = true; })) {
            case FolderBatches::Read::Batch:
                if (any) return false;
                break;
            case FolderBatches::Read::End: return true;
            case FolderBatches::Read::Failed: return false;
        }
    }
}

/// Whether `made`, open at `fd`, is as this process made it in the folder with the status
/// `holder`: on that folder's drive, and where the drive keeps modes, its user's and private. A
/// drive that keeps none shows every file as the user it was mounted for, with the same modes,
/// which tells nothing of who made it (staging_owner.h).
bool asMade(int fd, const struct stat& made, const struct stat& holder) {
    if (made.st_dev != holder.st_dev) return false;
    if (!keepsModes(fd)) return true;
    const mode_t allowed = kPrivateFolderMode | (holder.st_mode & S_ISGID);
    return made.st_uid == ::geteuid() && (made.st_mode & 07777 & ~allowed) == 0;
}

int notTheMadeFolder() {
    errno = kNotTheMadeFolder;
    return -1;
}

}  // namespace

int openMadeFolder(int holderFd, const std::string& name, const IdentityReader& identities) {
    FileIdentity atName;
    if (!identities(holderFd, name, atName)) return -1;
    UniqueFd folder(openFolderIn(holderFd, name));
    if (!folder.valid()) {
        // A link or a file in its place, or nothing at all: it was moved away.
        if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return notTheMadeFolder();
        return -1;
    }
    FileIdentity opened;
    struct stat made {}, holder {};
    if (!identities(folder.get(), "", opened) || ::fstat(folder.get(), &made) != 0 || ::fstat(holderFd, &holder) != 0) {
        return -1;
    }
    if (compareIdentity(atName, opened, true) != Sameness::Same || !asMade(folder.get(), made, holder) ||
        !holdsNothing(folder.get())) {
        return notTheMadeFolder();
    }
    return folder.release();
}

}  // namespace varnu::assets
