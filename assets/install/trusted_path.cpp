// Walks a path one name at a time, following only the links an install follows, each judged on
// the link itself; and the sentence that says which link stopped it.

#include "assets/install/trusted_path.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/folder_lock.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_journal.h"
#include "assets/install/staging_owner.h"
#include "core/unique_fd.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

struct Walk {
    int linksLeft = kMostLinksFollowed;
    UnfollowedLink& unfollowed;
};

int failWith(int reason) {
    errno = reason;
    return -1;
}

int walkFrom(int from, const std::string& path, Walk& walk);

/// The text of the link open at `link` (O_PATH | O_NOFOLLOW); false with errno when it cannot be
/// read, or is longer than a path may be.
bool linkText(int link, std::string& text) {
    text.assign(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link, "", text.data(), text.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) == text.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    text.resize(static_cast<size_t>(length));
    return true;
}

/// The folder that the entry `name` of the open folder `folder` is, or leads to when it is a link
/// the install follows; O_PATH, or -1 with errno.
int stepInto(int folder, const std::string& name, Walk& walk) {
    // ".." is no link: it leads to the folder that holds this one, as the system's walk goes.
    if (name == "..") return ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    UniqueFd entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!entry.valid() || ::fstat(entry.get(), &status) != 0) return -1;
    if (S_ISDIR(status.st_mode)) return entry.release();
    if (!S_ISLNK(status.st_mode)) return failWith(ENOTDIR);
    if (!followedOwner(status.st_uid)) {
        const std::string holder = openFolderPath(folder);
        walk.unfollowed = {holder.empty() ? name : pathIn(holder, name), status.st_uid};
        return failWith(kLinkNotFollowed);
    }
    if (--walk.linksLeft < 0) return failWith(ELOOP);
    std::string text;
    if (!linkText(entry.get(), text)) return -1;
    return walkFrom(folder, text, walk);
}

/// The folder `path` leads to from the open folder `from`, O_PATH; -1 with errno.
int walkFrom(int from, const std::string& path, Walk& walk) {
    if (path.empty()) return failWith(ENOENT);
    const bool absolute = path[0] == '/';
    UniqueFd folder(::openat(absolute ? AT_FDCWD : from, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t start = 0; folder.valid() && start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        const int next = stepInto(folder.get(), name, walk);
        const int reason = errno;
        folder.reset(next);
        errno = reason;
    }
    return folder.release();
}

}  // namespace

int openFollowingOwnLinks(int start, const std::string& path, int access, UnfollowedLink& unfollowed) {
    Walk walk{kMostLinksFollowed, unfollowed};
    UniqueFd folder(walkFrom(start, path, walk));
    if (!folder.valid() || access == O_PATH) return folder.release();
    // Opened again from itself, no name is looked up anew.
    return ::openat(folder.get(), ".", access | O_DIRECTORY | O_CLOEXEC);
}

std::string unfollowedLinkMessage(const UnfollowedLink& link) {
    const std::string maker = userCalled(link.owner);
    const std::string opening = tools::printableName(link.path) + " is a link that " + maker + " made, and ";
    if (::geteuid() == 0) {
        return opening + "an install run by root follows only links that root made, so nothing was changed or "
                         "installed: run the install as " + maker + ".";
    }
    return opening + "an install follows only links that the user running it or root made, so nothing was changed or "
                     "installed: reach the folder it leads to by that folder's own path, or have the link removed.";
}

}  // namespace varnu::assets
