#pragma once

// Whether one folder lies inside another, asked where nothing may be written into an
// installation. Folder texts are compared as the folders they name: relative texts are taken
// from the working folder, "." and ".." removed and links resolved where they exist, so two
// spellings of one folder compare equal whether or not it has been made yet.

#include <filesystem>
#include <string>

namespace varnu {

/// `text` as an absolute path with its links resolved as far as the folders exist. Never
/// throws: when resolving fails the absolute, lexically normal form is returned. An empty text
/// gives an empty path; what an empty text means is the caller's to decide.
std::filesystem::path resolvedFolder(const std::string& text);

/// True when `path` is `folder` or lies below it, compared name by name (so "legion2" is not
/// inside "legion"); the empty last name of a folder written with a trailing separator is
/// ignored. Both are expected in the same form, as resolvedFolder gives them.
bool isSameOrInside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace varnu
