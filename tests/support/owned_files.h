#pragma once

// Files, folders and links that another user made, for the cases where whose something is
// decides what an install does with it. Made by root (the tests that use them run as root) and
// given to that user, as if the user had made them. Each throws when it cannot be made.

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace varnu::test {

/// Gives `path` (a link itself, not what it leads to) to `owner` and `group`.
void giveTo(const std::string& path, uid_t owner, gid_t group);

/// A link at `at` to `leadsTo`, made by `owner`.
void linkOf(uid_t owner, const std::string& leadsTo, const std::string& at);

/// A folder at `path` (with its parents), of `owner` with `mode`; returns `path`.
std::string folderOf(uid_t owner, const std::string& path, std::filesystem::perms mode);

/// A file at `path` of `owner`, holding `text`.
void fileOf(uid_t owner, const std::string& path, const std::string& text);

}  // namespace varnu::test
