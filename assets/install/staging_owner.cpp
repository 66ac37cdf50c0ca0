// Whose staging an install follows, and how a message names a user.

#include "assets/install/staging_owner.h"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnu::assets {

namespace {

// Room for one entry of the user database when the system does not say how much it needs, and the
// most it is given: an entry larger than that names nobody.
constexpr size_t kFallbackUserEntryBytes = 16384;
constexpr size_t kMostUserEntryBytes = 1 << 20;

}  // namespace

bool ownerFollowed(uid_t owner, uid_t folderOwner) {
    return owner == ::geteuid() || owner == 0 || owner == folderOwner;
}

bool followedIn(int fd, int folderFd, uid_t& owner) {
    struct stat item {}, folder {};
    if (::fstat(fd, &item) != 0 || ::fstat(folderFd, &folder) != 0) {
        owner = ::geteuid();
        return false;
    }
    owner = item.st_uid;
    return ownerFollowed(item.st_uid, folder.st_uid);
}

std::string userCalled(uid_t uid) {
    const long asked = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(asked > 0 ? static_cast<size_t>(asked) : kFallbackUserEntryBytes);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < kMostUserEntryBytes) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return std::string("the user ") + found->pw_name;
    }
    return "the user of id " + std::to_string(uid);
}

bool strangerForReason(int reason, uid_t owner) {
    return (reason == EACCES || reason == EPERM) && owner != ::geteuid() && owner != 0;
}

}  // namespace varnu::assets
