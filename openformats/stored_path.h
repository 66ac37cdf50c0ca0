#pragma once

// Paths stored in the client's own files (texture names in WOM, texture and doodad names in WOB)
// come from outside: a file may have been written by anyone. A path that could climb out of the
// folder it is joined to, or that names an absolute location, must never be used.

#include <string>

namespace varnu {

/// True for a stored path that contains two dots in a row, begins with "/" or "\", or has ":" as
/// its second character (a drive letter). Such a path is kept as an empty string, so that the
/// positions of the other entries keep their meaning.
inline bool isUnsafeStoredPath(const std::string& path) {
    if (path.find("..") != std::string::npos) return true;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    return path.size() >= 2 && path[1] == ':';
}

}  // namespace varnu
