/*
 * Creates symlinks, folders and files and hands each to a given user, and to the group of the same
 * number, with lchown. Each helper creates the entry first and gives it away last. On failure it
 * throws a filesystem_error carrying errno.
 */
#include "tests/support/owned_files.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "core/file_bytes.h"

namespace fs = std::filesystem;

namespace varnu::test {

void giveTo(const std::string& path, uid_t owner, gid_t group) {
    // lchown changes the entry itself, so a symlink is given away rather than its target.
    if (::lchown(path.c_str(), owner, group) != 0) {
        throw fs::filesystem_error("cannot give away", path, std::error_code(errno, std::generic_category()));
    }
}

void linkOf(uid_t owner, const std::string& leadsTo, const std::string& at) {
    fs::create_symlink(leadsTo, at);
    giveTo(at, owner, owner);
}

std::string folderOf(uid_t owner, const std::string& path, fs::perms mode) {
    fs::create_directories(path);
    // The mode is set before the owner changes.
    fs::permissions(path, mode);
    giveTo(path, owner, owner);
    return path;
}

void fileOf(uid_t owner, const std::string& path, const std::string& text) {
    if (!writeFileBytes(path, text.data(), text.size())) {
        throw fs::filesystem_error("cannot write", path, std::error_code(errno, std::generic_category()));
    }
    giveTo(path, owner, owner);
}

}  // namespace varnu::test
