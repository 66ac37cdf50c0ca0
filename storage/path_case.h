#pragma once

// Matching names without regard to letter case. Game installations come from Windows and Mac
// machines, where Data, data and DATA are the same folder; on Linux they are not, so every name
// the tool looks for on disk is compared lower-cased, and the name found is used as it stands.
// Only ASCII letters are folded: bytes from 0x80 up are parts of UTF-8 names and stay as they are.

#include <string>
#include <unordered_set>

#include "core/ascii_case.h"  // toLower

namespace varnu {

/// The key form of an archive file name: every "/" turned into "\" (the archives' separator)
/// and every ASCII capital letter into its small letter.
std::string normalizeArchivePath(const std::string& path);

/// The name, as on disk, of the first subfolder of `folder` (in listing order; a link to a folder
/// counts) whose lower-cased name equals the lower-cased `name`. Empty when there is none, or
/// `folder` is missing or not a folder. Throws std::filesystem::filesystem_error when `folder`
/// exists but cannot be listed.
std::string findSubfolderNoCase(const std::string& folder, const std::string& name);

/// True when `folder` holds a regular file (a link to one counts) whose lower-cased name equals
/// the lower-cased `name`. False when the folder is missing, not a folder, cannot be listed, or
/// an error comes up while walking it. Never throws a file-system error.
bool hasFileNoCase(const std::string& folder, const std::string& name);

/// The lower-cased names of the regular files of `folder` (links to files count), for asking
/// hasFileNoCase's question of many names with one listing. Empty in the cases where
/// hasFileNoCase is false for every name.
std::unordered_set<std::string> regularFileNamesNoCase(const std::string& folder);

}  // namespace varnu
