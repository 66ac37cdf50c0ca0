#pragma once

// The client looks its model and building files up by the game's names: the name loses its
// extension (from its last dot, even one in a folder part) and its backslashes, and is tried under
// the caller's folders first, then under fixed folders of the working folder.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace varnu {

/// The paths, without extension, to try for `name` in order: each root followed directly by the
/// normalised name (roots end in "/"), then each of `fixedFolders` followed by it.
inline std::vector<std::string> lookupCandidates(std::string name, const std::vector<std::string>& roots,
                                                 std::initializer_list<const char*> fixedFolders) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::vector<std::string> candidates;
    for (const std::string& root : roots) candidates.push_back(root + name);
    for (const char* folder : fixedFolders) candidates.push_back(folder + name);
    return candidates;
}

}  // namespace varnu
