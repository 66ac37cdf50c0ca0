#pragma once

// Side files take the place of the game files they were converted from: a building names its
// textures and models by the game's paths, and the converted building names the side files
// (".png", ".wom") that lie beside those.

#include <string>

namespace varnu {

/// `path` with everything from its last dot on replaced by `extension` (which brings its own
/// dot); a path without a dot is returned as it is. The last dot may stand in a folder part
/// ("A.B\C" gives "A.png"); case and separators are kept.
inline std::string withExtension(const std::string& path, const std::string& extension) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return path;
    return path.substr(0, dot) + extension;
}

}  // namespace varnu
