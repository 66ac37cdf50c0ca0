#pragma once

// The build config of a later client's storage: a text file somewhere under data/config (in
// hash-named subfolders) whose lines read "key = token token ...". It names the root table by
// content key ("root = <key>") and the encoding table by content and encoding key
// ("encoding = <content key> <encoding key>").

#include <map>
#include <string>
#include <vector>

namespace varnu {

using CascBuildConfig = std::map<std::string, std::vector<std::string>>;

/// Build configs are a few dozen KiB; a larger file under data/config is something else and is
/// passed over unread.
constexpr size_t kMaxBuildConfigBytes = size_t(16) << 20;

/// Splits the text into lines at "\n" and each "key = value" line into the value's tokens (split
/// at single blanks, empty tokens dropped, a carriage return at a token's end removed). Lines of
/// 2 characters or fewer, lines starting with "#" and lines without " = " are skipped; a later
/// line replaces an earlier one with the same key.
CascBuildConfig parseBuildConfig(const std::string& text);

/// Walks `configDir` recursively (following no folder links) for the first regular file, not
/// named "._*", that holds both "root = " and "encoding = ". True with its text in `text`.
bool findBuildConfig(const std::string& configDir, std::string& text);

}  // namespace varnu
