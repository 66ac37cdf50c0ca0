#include "assets/install/file_identity.h"

#include <cerrno>

#include <sys/stat.h>

namespace varnu::assets {

FileIdentity identityOf(const struct stat& status) {
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    if (S_ISREG(status.st_mode)) identity.type = FileType::File;
    else if (S_ISLNK(status.st_mode)) identity.type = FileType::Link;
    else if (S_ISDIR(status.st_mode)) identity.type = FileType::Folder;
    else identity.type = FileType::Other;
    return identity;
}

bool identityAt(const std::string& path, FileIdentity& identity) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        identity = identityOf(status);
        return true;
    }
    // A file where a folder on the path should be: nothing can stand at the path either.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    identity = FileIdentity{};
    return true;
}

}  // namespace varnu::assets
