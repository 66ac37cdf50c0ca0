// Names a case-blind drive refuses, their length as such a drive measures it, and paths taken in
// the case the drive stores.

#include "assets/install/drive_names.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/drive_traits.h"
#include "assets/install/name_fold.h"
#include "assets/install/name_questions.h"
#include "assets/install/staging_owner.h"
#include "assets/install/trusted_path.h"
#include "core/folder_listing.h"
#include "core/unique_fd.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

/// Whether the entry `entry` of the open folder `folderFd` is what the drive found at the name
/// whose status is `found`, told by identity where the drive keeps its inode numbers; else asked
/// of the drive (name_questions.h).
bool isFoundEntry(int folderFd, const std::string& entry, const std::string& name, const struct stat& found) {
    if (!driveTraitsOf(folderFd).inodeMayChange) {
        struct stat status {};
        return ::fstatat(folderFd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               status.st_dev == found.st_dev && status.st_ino == found.st_ino;
    }
    return oneNameAskedIn(folderFd, entry, name).value_or(false);
}

/// The entry of the open folder `folderFd` that a case-blind drive takes `name` for: `name`
/// itself when an entry has it as typed, or nothing stands there, or the folder cannot be read,
/// or the drive does not say which entry it found.
std::string storedNameIn(int folderFd, const std::string& name) {
    struct stat found {};
    if (::fstatat(folderFd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return name;
    // The walk stops at a link it does not follow: no scratch folder is made to ask about it.
    if (S_ISLNK(found.st_mode) && !followedOwner(found.st_uid)) return name;
    FolderListing listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isOpen()) return name;
    const std::string folded = driveFoldedName(name);
    std::vector<std::string> joined;  // the entries the broad fold joins with it
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        if (name == entry->d_name) return name;
        if (driveFoldedName(entry->d_name) == folded) joined.emplace_back(entry->d_name);
    }
    if (failed || joined.empty()) return name;
    // The drive found one of them: where the fold joins it with one alone, that one.
    if (joined.size() == 1) return joined.front();
    for (const std::string& entry : joined) {
        if (isFoundEntry(folderFd, entry, name, found)) return entry;
    }
    return name;
}

/// The folder `name` in the open folder `folder`, opened at once where a folder stands there; a
/// link is followed as an install follows links (trusted_path.h). -1 with errno.
int openFolderStep(int folder, const std::string& name, UnfollowedLink& unfollowed) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link or a file stands there: ENOTDIR, or ELOOP where the system tells a link so.
    if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) return fd;
    return openFollowingOwnLinks(folder, name, O_RDONLY, unfollowed);
}

}  // namespace

std::string windowsNameProblem(const std::string& name, bool asciiOnly) {
    constexpr std::string_view kRefused = "\"*:<>?\\|";
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return "that drive takes no name with a control character in it";
        if (asciiOnly && static_cast<unsigned char>(c) >= 0x80) {
            return "that drive takes no name with a character past ASCII in it";
        }
        if (kRefused.find(c) != std::string_view::npos) {
            return std::string("that drive takes no name with ") + c + " in it";
        }
    }
    return {};
}

std::optional<size_t> utf16Length(const std::string& name) {
    size_t units = 0;
    for (size_t at = 0; at < name.size();) {
        uint32_t c = 0;
        const size_t length = tools::utf8SequenceAt(name, at, c);
        if (length == 0) return std::nullopt;
        units += c > 0xFFFF ? 2 : 1;
        at += length;
    }
    return units;
}

std::string storedCasePath(const std::string& path) {
    if (path.empty()) return path;
    const bool absolute = path[0] == '/';
    UniqueFd folder(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UnfollowedLink unfollowed;
    std::string stored;
    stored.reserve(path.size());
    size_t start = 0;
    while (start < path.size() && folder.valid()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != "." && name != ".." && driveTraitsOf(folder.get()).caseBlind) {
            name = storedNameIn(folder.get(), name);
        }
        if (!name.empty() && name != ".") folder.reset(openFolderStep(folder.get(), name, unfollowed));
        stored += name;
        if (end < path.size()) stored += '/';
        start = end + 1;
    }
    // From the first name that does not stand as a folder, as typed.
    if (start < path.size()) stored += path.substr(start);
    return stored;
}

}  // namespace varnu::assets
