#pragma once

// Writes and reads WOB building files (the layout is in wob_building.h). Every operation on one
// file takes its path without the extension (the base path) and appends ".wob" itself.

#include <cstdint>
#include <string>
#include <vector>

#include "openformats/wob_building.h"

namespace varnu {

class WOBLoader {
public:
    /// Writes `building` to basePath + ".wob", capped to the format's limits and with NaN or
    /// infinite values replaced (the building itself is not changed). The file appears whole or
    /// not at all: false when it could not be written in full, leaving any earlier file as it
    /// was. Logs "WOB saved: ..." at Info.
    static bool save(const WOBBuilding& building, const std::string& basePath);

    /// The building in basePath + ".wob". The empty building when the file cannot be read or is
    /// not a WOB file (nothing logged), or when it is refused: a count or length beyond the
    /// format's limits, or a file that ends inside a record (one Error line). Unsafe stored
    /// paths are kept as empty strings (one Warn line each).
    static WOBBuilding load(const std::string& basePath);

    /// Whether anything (a file or any other entry) exists at basePath + ".wob". A status query
    /// that fails for another reason than absence throws std::filesystem::filesystem_error.
    static bool exists(const std::string& basePath);

    /// The first building with at least one group found as root + name for each root in order
    /// (roots end with their separator), then under "custom_zones/buildings/" and
    /// "output/buildings/"; the name loses everything from its last dot on and has "\" turned
    /// into "/". The empty building when none is found.
    static WOBBuilding find(const std::string& name, const std::vector<std::string>& roots);
};

/// What WOBLoader::load makes of a file's bytes; `basePath` only names the file in log lines.
WOBBuilding parseWOB(const std::vector<uint8_t>& bytes, const std::string& basePath);

}  // namespace varnu
