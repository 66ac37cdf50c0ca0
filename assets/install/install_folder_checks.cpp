// The plan's looks at the folders files will go to: standing or to be made, writable, on which
// file system, with which limits and traits, and whether that is an overlay.

#include "assets/install/install_folder_checks.h"

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/install_failure.h"

namespace varnu::assets {

namespace {

/// A limit fpathconf tells for the open folder `fd`: `fallback` when it cannot be told, no limit
/// when there is none.
size_t limitAt(int fd, int name, size_t fallback) {
    errno = 0;
    const long limit = ::fpathconf(fd, name);
    if (limit >= 0) return static_cast<size_t>(limit);
    return errno == 0 ? SIZE_MAX : fallback;
}

FolderChecks::Verdict refused(FolderChecks::State state, int reason, std::string blocker = {}) {
    FolderChecks::Verdict v;
    v.state = state;
    v.reason = reason;
    v.blocker = std::move(blocker);
    return v;
}

/// The verdict on a standing folder, open at `fd`: its own, whatever its parent's. One that cannot
/// be written is still told in full, as the folders below it and a staging area's place are found
/// through it.
FolderChecks::Verdict standingFolder(int fd, const std::string& relative, NameQuestions& questions) {
    FolderChecks::Verdict v;
    if (::faccessat(fd, ".", W_OK | X_OK, 0) != 0) {
        v.state = FolderChecks::State::Unwritable;
        v.reason = errno;
    }
    v.exists = true;
    v.standing = relative;
    v.fileSystem = fileSystemOfOpen(fd);
    v.nameMax = limitAt(fd, _PC_NAME_MAX, NAME_MAX);
    v.pathMax = limitAt(fd, _PC_PATH_MAX, PATH_MAX);
    v.drive = driveTraitsOf(fd, [&] { return questions.caseBlind(fd); });
    return v;
}

std::string parentOf(const std::string& relative) { return splitRelative(relative).first; }

}  // namespace

const FolderChecks::Verdict& FolderChecks::verdict(const std::string& relative) {
    const auto known = known_.find(relative);
    if (known != known_.end()) return known->second;
    Verdict v = look(relative);
    sawCaseBlind_ = sawCaseBlind_ || v.drive.caseBlind;
    // A map's elements stay where they are as it grows: the reference outlives later looks.
    return known_.emplace(relative, std::move(v)).first->second;
}

FolderChecks::Verdict FolderChecks::look(const std::string& relative) {
    if (relative.empty()) return standingFolder(opener_.open(""), "", questions_);
    // Below a folder that stands, each folder is judged by itself: a user may own a folder in one
    // that only others may write. Below one that does not, nothing stands, and what must be made
    // there takes the verdict of the folder it is made in.
    Verdict parent = verdict(parentOf(relative));
    if (!parent.exists) return parent;
    const int parentFd = opener_.open(parentOf(relative));
    if (parentFd < 0) return refused(State::Unwritable, errno);
    const std::string name = splitRelative(relative).second;
    struct stat status {};
    if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // Missing (a name too long to look up, or that the drive cannot turn into its own form of
        // names, is missing too: the plan's name checks say why it cannot be made): made in its
        // parent.
        if (errno != ENOENT && errno != ENAMETOOLONG && errno != EILSEQ) return refused(State::Unwritable, errno);
        parent.exists = false;
        return parent;
    }
    // A file: no folder can be made there.
    if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) return refused(State::Blocked, ENOTDIR, relative);
    const int fd = opener_.open(relative);
    if (fd >= 0) return standingFolder(fd, relative, questions_);
    if (errno == kLinkNotFollowed) {
        Verdict v = refused(State::Unwritable, kLinkNotFollowed);
        v.unfollowed = opener_.unfollowed();
        return v;
    }
    // A link that leads nowhere, or to a file: no folder can be made there.
    if (S_ISLNK(status.st_mode) && (errno == ENOENT || errno == ENOTDIR)) {
        return refused(State::Blocked, ENOTDIR, relative);
    }
    return refused(State::Unwritable, errno);
}

}  // namespace varnu::assets
