#pragma once

// A small Wrath of the Lich King installation of real MPQ archives, written by MpqBuilder:
//
//   <root>/Data/common.mpq                base files
//   <root>/Data/enUS/locale-enUS.MPQ      data tables and a stray .dbc elsewhere
//   <root>/Data/patch.mpq                 a patched copy of a base file, spelled
//                                         "world/maps/..." against the base's "World\Maps\...",
//                                         and a zero-byte copy of a base icon
//   <root>/Data/enUS/patch-enUS.MPQ       a patched data table and three hostile names
//
// Load order (lowest priority first): common, locale-enUS, patch, patch-enUS. The expected
// extraction below is what these archives must give: the patch's copies win, the zero-byte icon
// is skipped, and the hostile names are never written.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnu::test {

struct MpqGameFolder {
    std::string root;      // the installation: holds Data
    std::string dataDir;   // root/Data
    std::vector<std::string> archives;  // full paths in load order

    /// Output-relative path -> content of every file an extraction writes.
    std::map<std::string, std::vector<uint8_t>> expectedFiles;
    /// Output-relative path -> archive key, for the same files.
    std::map<std::string, std::string> expectedKeys;
    /// Names, as the archives list them, of files that are skipped (zero bytes at the top).
    std::vector<std::string> skippedNames;
    /// Names whose output path is absolute or climbs out with "..": never written. The rooted
    /// one points below /tmp ("/tmp/varnu-hostile-rooted.txt"); the two climbing ones leave
    /// an output folder three levels below a test folder by three and by four levels.
    std::vector<std::string> hostileNames;
    /// Every name an enumeration of the whole set gives, in no particular order.
    std::vector<std::string> enumeratedNames;
};

/// Writes the installation below `root` (created when missing) and describes it.
MpqGameFolder writeWotlkGameFolder(const std::string& root);

}  // namespace varnu::test
