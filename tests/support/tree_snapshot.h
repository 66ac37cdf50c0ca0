#pragma once

// What a folder holds, for tests that must prove a run left a folder as it was (the game
// installation) or wrote exactly the files it should (an extraction).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnu::test {

/// Path below `folder` ("/" separators) -> content, for every regular file below it; a link is
/// recorded as "-> " and its target, an empty folder as "<folder>". Comparing two snapshots of
/// one folder shows every file that was added, removed or changed.
std::map<std::string, std::vector<uint8_t>> treeSnapshot(const std::string& folder);

}  // namespace varnu::test
