#include "app/model_file_count.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/folder_listing.h"

namespace varnu::assets {

namespace {

bool endsWithM2(const char* name) {
    const size_t length = std::strlen(name);
    if (length <= 3) return false;
    const char* tail = name + length - 3;
    return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && tail[2] == '2';
}

/// What an entry is, as far as the walk cares: links followed, except that a folder reached
/// through a link is not walked into.
enum class Kind { File, Folder, Other };

Kind kindOf(int parentFd, const dirent& entry) {
    struct stat status {};
    bool link = entry.d_type == DT_LNK;
    if (entry.d_type == DT_UNKNOWN) {
        // Untyped by the listing (some file systems): ask what the entry itself is, so that a
        // link to a folder is told from a folder, which the walk would fail to open as one.
        if (::fstatat(parentFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
        if (S_ISREG(status.st_mode)) return Kind::File;
        if (S_ISDIR(status.st_mode)) return Kind::Folder;
        link = S_ISLNK(status.st_mode);
    } else if (entry.d_type == DT_REG) {
        return Kind::File;
    } else if (entry.d_type == DT_DIR) {
        return Kind::Folder;
    }
    if (!link) return Kind::Other;
    // A link counts as the file it leads to.
    if (::fstatat(parentFd, entry.d_name, &status, 0) != 0) return Kind::Other;
    return S_ISREG(status.st_mode) ? Kind::File : Kind::Other;
}

/// Counts below the open folder `folderFd` (taken over); false when the walk must end.
bool countIn(int folderFd, uint64_t& count) {
    FolderListing listing(folderFd);
    if (!listing.isOpen()) return false;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        const Kind kind = kindOf(listing.fd(), *entry);
        if (kind == Kind::File) {
            if (endsWithM2(entry->d_name)) ++count;
        } else if (kind == Kind::Folder) {
            const int child = ::openat(listing.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !countIn(child, count)) return false;
        }
    }
    return !failed;
}

}  // namespace

uint64_t countModelFiles(const std::string& folder) {
    uint64_t count = 0;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) countIn(fd, count);
    return count;
}

}  // namespace varnu::assets
